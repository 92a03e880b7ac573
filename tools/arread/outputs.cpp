// outputs.cpp - the reader's outputs. Each writes as the report is read,
// so none holds more than one object (the comparison holds the keys).
#include "outputs.h"

#include <string.h>

#include "../../text/text_escape.h"

namespace arread {

namespace {

void Put(FILE *pOut, const std::string &text)
{
    fwrite(text.data(), 1, text.size(), pOut);
}

std::string Time(const unsigned long parts[3])
{
    return ToUtf8(Render(u"%02u:%02u:%02u", {}, { parts[0], parts[1], parts[2] }));
}

const char *const kStatusNames[] = { "", "complete", "incomplete", "interrupted" };
const char *const kCounterNames[] = { "total_files_scanned", "hidden_files", "hidden_processes",
                                      "hidden_registry_items" };
const char *const kListNames[] = { "registry", "files", "processes" };

// A value as the description takes it back: a file's or a process's path
// that still ends in a backslash lost one to the writer, which drops one.
Units ForRecords(Units units, bool bPath)
{
    if (bPath && !units.empty() && units.back() == u'\\')
        units += u'\\';
    return units;
}

// A shown file name that the path's value does not end in: the shortening
// of the path cut it away.
bool LostName(const ReportObject &object)
{
    if (object.kind != 1 || !object.path.bShortened)
        return false;
    Units path = Unescape(object.path.start) + u"..." + Unescape(object.path.end);
    size_t slash = path.rfind(u'\\');
    return (slash == Units::npos ? path : path.substr(slash + 1)) != Unescape(object.name.written);
}

} // namespace

void AppendJsonText(std::string &out, const Units &text)
{
    const char16_t *units = text.data();
    const size_t count = text.size();
    // Written straight into the string, in one pass: no unit takes more than
    // six bytes (\\uXXXX), a pair four. This is the reader's hottest loop.
    static const char hex[] = "0123456789ABCDEF";
    size_t at = out.size();
    out.resize(at + 2 + 6 * count);
    char *d = &out[at];
    *d++ = '"';
    for (size_t i = 0; i < count; i++) {
        unsigned unit = units[i];
        if (unit >= 0x20 && unit < 0x7F) {
            if (unit == u'"' || unit == u'\\')
                *d++ = '\\';
            *d++ = (char)unit;
        } else if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF) ||
                   (unit >= 0xD800 && unit <= 0xDBFF &&
                    !(i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF))) {
            // what UTF-8 cannot hold (a 0, a lone surrogate): the text as the list of its code units
            out.resize(at);
            out += '[';
            for (size_t k = 0; k < count; k++) {
                if (k)
                    out += ", ";
                out += std::to_string((unsigned)units[k]);
            }
            out += ']';
            return;
        } else if (ArIsEscapedUnit((wchar_t)unit) || unit == 0x2028 || unit == 0x2029) {
            // What the report escapes stays a visible \\u escape here too: the same
            // code unit for a JSON reader, no reversed or broken line for the eye.
            *d++ = '\\';
            *d++ = 'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                *d++ = hex[(unit >> shift) & 0xF];
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {   // a pair: a lone one went above
            unsigned long cp = 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00);
            *d++ = (char)(0xF0 | (cp >> 18));
            *d++ = (char)(0x80 | ((cp >> 12) & 0x3F));
            *d++ = (char)(0x80 | ((cp >> 6) & 0x3F));
            *d++ = (char)(0x80 | (cp & 0x3F));
        } else if (unit < 0x800) {
            *d++ = (char)(0xC0 | (unit >> 6));
            *d++ = (char)(0x80 | (unit & 0x3F));
        } else {
            *d++ = (char)(0xE0 | (unit >> 12));
            *d++ = (char)(0x80 | ((unit >> 6) & 0x3F));
            *d++ = (char)(0x80 | (unit & 0x3F));
        }
    }
    *d++ = '"';
    out.resize((size_t)(d - out.data()));
}

std::string JsonText(const Units &units)
{
    std::string out;
    AppendJsonText(out, units);
    return out;
}

// ---- JSON --------------------------------------------------------------------

void JsonSink::Emit(const std::string &text)
{
    if (m_pText != nullptr)
        *m_pText += text;
    else
        Put(m_pOut, text);
}

void JsonSink::AppendValue(std::string &out, const Value &value, bool bPath) const
{
    auto text = [&](const Units &written, bool bEnd) {
        bool bAsWritten = m_bKeepEscapes || (written.find(u'<') == Units::npos &&
                                             !(bPath && bEnd && !written.empty() && written.back() == u'\\'));
        if (bAsWritten)
            AppendJsonText(out, written);
        else
            AppendJsonText(out, ForRecords(Unescape(written), bPath && bEnd));
    };
    if (!value.bShortened) {
        text(value.written, true);
        return;
    }
    out += "{ \"shortened\": true, \"start\": ";
    text(value.start, false);
    out += ", \"end\": ";
    text(value.end, true);
    // A '<' is escaped only before "U+": a start that ends in an escaped '<'
    // (or in one and a 'U') says how the middle the cut took began.
    auto endsIn = [&](const char16_t *tail) {
        Units t = tail;
        return value.start.size() >= t.size() && value.start.compare(value.start.size() - t.size(), t.size(), t) == 0;
    };
    if (!m_bKeepEscapes && (endsIn(u"<U+003C>") || endsIn(u"<U+003C>U")))
        out += endsIn(u"<U+003C>") ? ", \"middle\": \"U+\"" : ", \"middle\": \"+\"";
    out += " }";
}

void JsonSink::Head(const ReportHead &head, const Language &)
{
    m_head = head;
    Emit("{\n  \"date\": " + JsonText(head.date) + ",\n  \"settings\": { \"type\": \"" +
                    (head.scanType == 1 ? "auto" : "custom") + "\"");
    for (const auto &flag : head.flags)
        Emit(std::string(", \"") + SettingsKey(*flag.first) + "\": " + (flag.second ? "true" : "false"));
    Emit(" },\n");
}

void JsonSink::OpenList(int iList)
{
    while (m_iList < iList) {
        if (m_iList >= 0)
            Emit(m_bFirstInList ? "],\n" : "\n  ],\n");
        m_iList++;
        Emit(std::string("  \"") + kListNames[m_iList] + "\": [");
        m_bFirstInList = true;
    }
}

void JsonSink::Object(const ReportObject &object, const Language &)
{
    OpenList(object.section - AR_SECTION_REGISTRY);
    // One object, one write, into a buffer kept from object to object.
    std::string &item = m_item;
    item.assign(m_bFirstInList ? "\n    " : ",\n    ");
    if (object.section == AR_SECTION_REGISTRY) {
        AppendValue(item, object.path, false);
    } else if (object.section == AR_SECTION_FILE) {
        item += "{ \"path\": ";
        AppendValue(item, object.path, true);
        if (object.kind != 1) {
            item += ", \"kind\": ";
            item += std::to_string(object.kind);
        }
        if (LostName(object)) {
            item += ", \"name\": ";
            AppendValue(item, object.name, false);
        }
        item += " }";
    } else {
        item += "{ \"pid\": ";
        item += std::to_string(object.pid);
        item += ", \"name\": ";
        AppendValue(item, object.name, false);
        item += ", \"path\": ";
        AppendValue(item, object.path, true);
        item += " }";
    }
    Emit(item);
    m_bFirstInList = false;
}

void JsonSink::Tail(const ReportTail &tail, const Language &l)
{
    OpenList(2);
    Emit(m_bFirstInList ? "],\n" : "\n  ],\n");
    Emit(std::string("  \"status\": \"") + kStatusNames[tail.status] + "\",\n");
    Emit("  \"times\": { \"start\": \"" + Time(tail.start) + "\", \"finish\": \"" + Time(tail.finish) +
                    "\" },\n  \"counters\": { ");
    for (int i = 0; i < 4; i++)
        Emit(std::string(i ? ", \"" : "\"") + kCounterNames[i] + "\": " + std::to_string(tail.counters[i]));
    Emit(" },\n");
    if (!l.code.empty())
        Emit("  \"language\": \"" + l.code + "\",\n");
    Emit("  \"report\": { \"texts\": " + JsonText(FromUtf8(l.source)) + ", \"title\": " +
                    JsonText(m_head.title) + ", \"product\": " + JsonText(m_head.product) + ", \"version\": " +
                    JsonText(m_head.version) + ", \"company\": " + JsonText(m_head.company) + " }\n}\n");
}

// ---- CSV -------------------------------------------------------------------------

namespace {

std::string CsvField(const Units &units)
{
    std::string text = ToUtf8(units);
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char ch : text)
        out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
}

const char *KindName(const ReportObject &object)
{
    if (object.section == AR_SECTION_REGISTRY)
        return "registry";
    if (object.section == AR_SECTION_PROCESS)
        return "process";
    return object.kind == 3 ? "stream" : "file";
}

} // namespace

CsvSink::CsvSink(FILE *pOut) : m_pOut(pOut)
{
    Put(m_pOut, "kind,name,path,pid,status\r\n");
}

void CsvSink::Object(const ReportObject &object, const Language &)
{
    Put(m_pOut, std::string(KindName(object)) + "," + (object.bNamed ? CsvField(object.name.written) : "") + "," +
                    CsvField(object.path.written) + "," +
                    (object.section == AR_SECTION_PROCESS ? std::to_string(object.pid) : "") + "," +
                    CsvField(object.status) + "\r\n");
}

// ---- HTML --------------------------------------------------------------------------

namespace {

std::string Html(const Units &units)
{
    std::string out;
    for (char ch : ToUtf8(units)) {
        switch (ch) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
    return out;
}

// A value with every escape and the shortening mark made to stand out.
std::string HtmlValue(const Value &value)
{
    std::string out;
    auto part = [&](const Units &written) {
        size_t plain = 0;
        for (size_t i = 0; i < written.size(); i++) {
            if (written.compare(i, 3, u"<U+") != 0)
                continue;
            size_t close = written.find(u'>', i);
            if (close == Units::npos || close - i > 9)
                continue;
            Units escape = written.substr(i, close - i + 1);
            if (Unescape(escape).size() == escape.size())
                continue;   // not an escape
            out += Html(written.substr(plain, i - plain));
            out += "<mark class=\"esc\" title=\"an escaped character: " + Html(escape.substr(1, escape.size() - 2)) +
                   "\">" + Html(escape) + "</mark>";
            i = close;
            plain = close + 1;
        }
        out += Html(written.substr(plain));
    };
    if (!value.bShortened) {
        part(value.written);
        return out;
    }
    part(value.start);
    out += "<mark class=\"cut\" title=\"shortened: the middle of the value is not in the report\">...</mark>";
    part(value.end);
    return out;
}

// A column's heading: a format's text before its value, without the colon.
std::string Heading(const Units &format)
{
    Units text = format.substr(0, format.find(u'%'));
    while (!text.empty() && (text.back() == u' ' || text.back() == u':'))
        text.pop_back();
    return Html(text);
}

} // namespace

void HtmlSink::Head(const ReportHead &head, const Language &l)
{
    std::string lang = l.code.empty() || l.code == "none" ? "en" : l.code;
    Put(m_pOut, "<!DOCTYPE html>\n<html lang=\"" + lang + "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    Html(head.title) + "</title>\n<style>\n"
                    "body { font-family: sans-serif; margin: 2em; color: #111; }\n"
                    "table { border-collapse: collapse; }\n"
                    "th, td { border: 1px solid #999; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }\n"
                    "td { font-family: monospace; word-break: break-all; }\n"
                    "mark.esc { background: #ffd400; color: #000; border: 2px solid #c00; font-weight: bold; }\n"
                    "mark.cut { background: #c00; color: #fff; font-weight: bold; padding: 0 0.3em; }\n"
                    ".lines p { margin: 0.1em 0; }\n"
                    ".statistics { margin-top: 1em; }\n"
                    "</style>\n</head>\n<body>\n<h1>" +
                    Html(head.title) + "</h1>\n<div class=\"lines\">\n<p>" + Html(head.date) + "</p>\n<p>" +
                    Html(head.version) + "</p>\n<p>" + Html(head.company) + "</p>\n</div>\n<h2>" + Html(head.heading) +
                    "</h2>\n<ul class=\"settings\">\n");
    for (const SettingsRow &row : g_settings) {
        AR_TEXT value = row.set;
        if (row.format == AR_TEXT_SCAN_TYPE_FORMAT)
            value = head.scanType == 1 ? row.set : row.clear;
        for (const auto &flag : head.flags)
            if (flag.first == &row)
                value = flag.second ? row.set : row.clear;
        Put(m_pOut, "<li>" + Html(Render(l.texts[row.format], { l.texts[value] }, {})) + "</li>\n");
    }
    Put(m_pOut, "</ul>\n");
}

void HtmlSink::OpenTable(const Language &l)
{
    if (m_bTable)
        return;
    m_bTable = true;
    Put(m_pOut, "<table class=\"objects\">\n<thead><tr><th>" + Heading(l.texts[AR_TEXT_TYPE_FORMAT]) + "</th><th>" +
                    Heading(l.texts[AR_TEXT_NAME_FORMAT]) + "</th><th>" + Heading(l.texts[AR_TEXT_PATH_FORMAT]) +
                    "</th><th>" + Heading(l.texts[AR_TEXT_PID_FORMAT]) + "</th><th>" +
                    Heading(l.texts[AR_TEXT_STATUS_FORMAT]) + "</th></tr></thead>\n<tbody>\n");
}

void HtmlSink::Object(const ReportObject &object, const Language &l)
{
    OpenTable(l);
    m_cRows++;
    Put(m_pOut, "<tr class=\"object\"><td>" + Html(object.type) + "</td><td>" +
                    (object.bNamed ? HtmlValue(object.name) : Html(l.texts[AR_TEXT_NO_NAME])) + "</td><td>" +
                    HtmlValue(object.path) + "</td><td>" +
                    (object.section == AR_SECTION_PROCESS ? std::to_string(object.pid) : "") + "</td><td>" +
                    Html(object.status) + "</td></tr>\n");
}

void HtmlSink::Tail(const ReportTail &tail, const Language &l)
{
    if (m_bTable)
        Put(m_pOut, "</tbody>\n</table>\n");
    else
        Put(m_pOut, "<p class=\"nothing\">" + Html(l.texts[AR_TEXT_NOTHING_FOUND]) + "</p>\n");
    const Units lines[] = {
        Render(l.texts[AR_TEXT_STARTED_FORMAT], {}, { tail.start[0], tail.start[1], tail.start[2] }),
        Render(l.texts[AR_TEXT_FINISHED_FORMAT], {}, { tail.finish[0], tail.finish[1], tail.finish[2] }),
        Render(l.texts[AR_TEXT_STATUS_LINE_FORMAT], { tail.statusWord }, {}),
        Render(l.texts[AR_TEXT_FILES_SCANNED_FORMAT], {}, { tail.counters[0] }),
        Render(l.texts[AR_TEXT_HIDDEN_FILES_FORMAT], {}, { tail.counters[1] }),
        Render(l.texts[AR_TEXT_HIDDEN_PROCESSES_FORMAT], {}, { tail.counters[2] }),
        Render(l.texts[AR_TEXT_HIDDEN_REGISTRY_FORMAT], {}, { tail.counters[3] }),
    };
    Put(m_pOut, "<div class=\"lines statistics\">\n");
    for (const Units &line : lines)
        Put(m_pOut, "<p>" + Html(line) + "</p>\n");
    Put(m_pOut, "</div>\n</body>\n</html>\n");
}

// ---- the comparison ----------------------------------------------------------------

void SummarySink::Head(const ReportHead &head, const Language &)
{
    fields.push_back({ "settings.type", head.scanType == 1 ? "auto" : "custom" });
    for (const auto &flag : head.flags)
        fields.push_back({ std::string("settings.") + SettingsKey(*flag.first), flag.second ? "true" : "false" });
}

void SummarySink::Object(const ReportObject &object, const Language &)
{
    std::string key = KindName(object);
    if (object.section == AR_SECTION_PROCESS)
        key += " pid " + std::to_string(object.pid) + " name " + ToUtf8(object.name.written);
    else if (object.bNamed)
        key += " name " + ToUtf8(object.name.written);
    key += " path " + ToUtf8(object.path.written);
    if (objects[key]++ == 0)
        order.push_back(key);
}

void SummarySink::Tail(const ReportTail &tail, const Language &)
{
    fields.push_back({ "status", kStatusNames[tail.status] });
    for (int i = 0; i < 4; i++)
        fields.push_back({ std::string("counters.") + kCounterNames[i], std::to_string(tail.counters[i]) });
    times = "started " + Time(tail.start) + ", finished " + Time(tail.finish);
}

bool PrintDifferences(FILE *pOut, const SummarySink &oldReport, const SummarySink &newReport)
{
    bool bDiffer = false;
    for (size_t i = 0; i < newReport.fields.size() && i < oldReport.fields.size(); i++) {
        if (oldReport.fields[i].second == newReport.fields[i].second)
            continue;
        Put(pOut, newReport.fields[i].first + ": " + oldReport.fields[i].second + " -> " +
                      newReport.fields[i].second + "\n");
        bDiffer = true;
    }
    auto list = [&](const SummarySink &from, const SummarySink &other, const char *mark) {
        for (const std::string &key : from.order) {
            unsigned long cFrom = from.objects.at(key);
            auto it = other.objects.find(key);
            unsigned long cOther = it == other.objects.end() ? 0 : it->second;
            for (unsigned long k = cOther; k < cFrom; k++) {
                Put(pOut, std::string(mark) + key + "\n");
                bDiffer = true;
            }
        }
    };
    list(oldReport, newReport, "- ");
    list(newReport, oldReport, "+ ");
    return bDiffer;
}

// ---- the log -------------------------------------------------------------------------

namespace {

bool IsDigit(char16_t ch) { return ch >= u'0' && ch <= u'9'; }
bool IsHex(char16_t ch) { return IsDigit(ch) || (ch >= u'A' && ch <= u'F'); }

// "HH:MM:SS:XXXXXXXX" then the module right-aligned in 12 columns, then
// the function and the message, one space each between.
bool SplitLogLine(const Units &line, Units parts[5])
{
    if (line.size() < 18)
        return false;
    for (size_t i = 0; i < 8; i++)
        if (i % 3 == 2 ? line[i] != u':' : !IsDigit(line[i]))
            return false;
    if (line[8] != u':' || line[17] != u' ')
        return false;
    for (size_t i = 9; i < 17; i++)
        if (!IsHex(line[i]))
            return false;
    size_t at = 18;
    size_t moduleAt = at;
    while (moduleAt < line.size() && line[moduleAt] == u' ')
        moduleAt++;
    size_t moduleEnd = line.find(u' ', moduleAt);
    if (moduleAt == line.size() || moduleEnd == Units::npos || moduleEnd - at < 12)
        return false;
    size_t functionEnd = line.find(u' ', moduleEnd + 1);
    if (functionEnd == Units::npos || functionEnd == moduleEnd + 1)
        return false;
    parts[0] = line.substr(0, 8);
    parts[1] = line.substr(9, 8);
    parts[2] = line.substr(moduleAt, moduleEnd - moduleAt);
    parts[3] = line.substr(moduleEnd + 1, functionEnd - moduleEnd - 1);
    parts[4] = line.substr(functionEnd + 1);
    return true;
}

} // namespace

long ReadLog(const std::string &path, FILE *pOut, bool bJson, bool bCrLf)
{
    FILE *pFile = fopen(path.c_str(), "rb");
    if (pFile == nullptr)
        return -1;
    long cForeign = 0;
    unsigned long lineNo = 0;
    Units line;
    auto flush = [&](bool bEnded) {
        lineNo++;
        Units parts[5];
        bool bGood = bEnded && SplitLogLine(line, parts);
        if (!bGood) {
            cForeign++;
            fprintf(stderr, "arread: %s:%lu: %s: %s\n", path.c_str(), lineNo,
                    bEnded ? "not a log line (torn or foreign)" : "the last line has no CR LF (torn)",
                    ToUtf8(line).c_str());
        }
        if (bJson) {
            std::string json = "{ \"file\": " + JsonText(FromUtf8(path)) + ", \"line\": " + std::to_string(lineNo);
            if (bGood) {
                static const char *names[] = { "time", "thread", "module", "function", "message" };
                for (int i = 0; i < 5; i++)
                    json += std::string(", \"") + names[i] + "\": " + JsonText(parts[i]);
            } else {
                json += ", \"torn\": true, \"text\": " + JsonText(line);
            }
            Put(pOut, json + " }\n");
        } else {
            Put(pOut, ToUtf8(line) + (bCrLf ? "\r\n" : "\n"));
        }
        line.clear();
    };
    unsigned char buf[65536];
    size_t cbKept = 0, cb;
    bool bCr = false;
    while ((cb = fread(buf + cbKept, 1, sizeof(buf) - cbKept, pFile)) > 0) {
        cb += cbKept;
        size_t i = 0;
        for (; i + 1 < cb; i += 2) {
            char16_t unit = (char16_t)(buf[i] | (buf[i + 1] << 8));
            if (bCr && unit == u'\n') {
                bCr = false;
                flush(true);
                continue;
            }
            if (bCr)
                line += u'\r';
            bCr = unit == u'\r';
            if (!bCr)
                line += unit;
        }
        cbKept = cb - i;
        if (cbKept)
            buf[0] = buf[i];
    }
    fclose(pFile);
    if (bCr)
        line += u'\r';
    if (!line.empty() || cbKept)
        flush(false);
    return cForeign;
}

} // namespace arread
