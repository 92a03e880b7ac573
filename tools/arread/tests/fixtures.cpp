// fixtures.cpp - the faults of the broken-report fixtures, each applied to
// the golden report it names. A fault finds the lines it acts on by what
// they say, so a line added anywhere else leaves it as it is.
#include "fixtures.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "texts.h"

namespace arread_tests {

const char kDate[] = "Monday, 05 January, 2015, Time 14:03:09";

namespace {

const char kCrLf[] = "\r\n";

size_t Length(const std::string &utf8)
{
    return arread::FromUtf8(utf8).size();
}

// A report on its way to a fixture: its lines (UTF-8), the break after each
// and the bytes around them.
struct Draft {
    std::vector<std::string> lines, breaks;
    std::string before, after;   // a byte-order mark, a stray byte
    unsigned long line = 0, column = 0;

    explicit Draft(std::string text)
    {
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        for (size_t at; (at = text.find("<DATE>")) != std::string::npos;)
            text.replace(at, 6, kDate);
        std::istringstream in(text);
        for (std::string one; std::getline(in, one);)
            lines.push_back(one), breaks.push_back(kCrLf);
        if (!breaks.empty())
            breaks.back() = "";
    }

    // The first line at or after from that starts with start.
    size_t Find(const std::string &start, size_t from = 0) const
    {
        for (size_t i = from; i < lines.size(); i++)
            if (lines[i].compare(0, start.size(), start) == 0)
                return i;
        throw std::runtime_error("no line starting with \"" + start + "\"");
    }

    // The first line at or after from that is text.
    size_t Line(const std::string &text, size_t from = 0) const
    {
        for (size_t i = from; i < lines.size(); i++)
            if (lines[i] == text)
                return i;
        throw std::runtime_error("no line \"" + text + "\"");
    }

    // The fault: at unit at (from 0) of line i (from 0), or after the line.
    void At(size_t i, size_t at) { line = i + 1, column = at + 1; }
    void AfterLine(size_t i) { At(i, Length(lines[i])); }

    std::string Bytes() const
    {
        std::u16string units;
        for (size_t i = 0; i < lines.size(); i++)
            units += arread::FromUtf8(lines[i] + breaks[i]);
        return before + std::string((const char *)units.data(), units.size() * 2) + after;
    }
};

// A later scan of the example's machine, interrupted: streams scanned too,
// the registry item gone and a file with an escaped name (U+202E) found in
// its place. Each line as the example has it, then as the later scan has
// it, in the report's order.
const char *const kLaterScan[][2] = {
    { kDate, "Tuesday, 06 January, 2015, Time 10:00:00" },
    { "Scan ADS: No.", "Scan ADS: Yes." },
    { "Object-Type:Registry", "Object-Type:File/Folder" },
    { "Object-Name: N/A", "Object-Name: <U+202E>gpj.exe" },
    { "Object-Path: HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hxdrv",
      "Object-Path: C:\\Users\\a\\<U+202E>gpj.exe" },
    { "Scan Status: Scan complete.", "Scan Status: Scanning interrupted by user." },
    { "Total Files Scanned: 48213", "Total Files Scanned: 50000" },
    { "Found hidden files: 0", "Found hidden files: 1" },
    { "Found hidden registry items: 1", "Found hidden registry items: 0" },
};

struct Fault {
    const char *name;     // the fixture's file name
    const char *golden;   // the report of tests/expected it breaks
    void (*apply)(Draft &);
};

const Fault kFaults[] = {
    // as dorsk.dll writes it
    { "whole.txt", "example.txt", [](Draft &) {} },
    // the file ends after the first process's path line
    { "cut_short.txt", "example.txt",
      [](Draft &d) {
          size_t path = d.Find("Object-Path:", d.Find("Object-Type:Process"));
          d.lines.resize(path + 1);
          d.breaks.resize(path + 1);
          d.breaks[path] = "";
          d.AfterLine(path);
      } },
    // the registry setting's line ends in a CR alone
    { "bare_cr.txt", "example.txt",
      [](Draft &d) {
          size_t registry = d.Find("Scan Registry:");
          d.breaks[registry] = "\r";
          d.AfterLine(registry);
      } },
    // the registry setting's line ends in an LF alone
    { "bare_lf.txt", "example.txt",
      [](Draft &d) {
          size_t registry = d.Find("Scan Registry:");
          d.breaks[registry] = "\n";
          d.AfterLine(registry);
      } },
    // FF FE before the first line
    { "byte_order_mark.txt", "example.txt",
      [](Draft &d) {
          d.before = "\xFF\xFE";
          d.At(0, 0);
      } },
    // one byte after the last line, half a character
    { "odd_byte_count.txt", "example.txt",
      [](Draft &d) {
          d.after = std::string(1, '\0');
          d.line = d.lines.size();
      } },
    // the first registry item's status is one no text has
    { "unexplained_line.txt", "example.txt",
      [](Draft &d) {
          const std::string label = "Status: ";
          size_t status = d.Find(label, d.Find("Object-Type:Registry"));
          d.lines[status] = label + "Verified safe";
          d.At(status, Length(label));
      } },
    // the second object block (up to its empty line) moved before the first
    { "blocks_out_of_order.txt", "example.txt",
      [](Draft &d) {
          size_t first = d.Find("Object-Type:"), second = d.Find("Object-Type:", first + 1);
          size_t end = d.Line("", second) + 1;
          std::rotate(d.lines.begin() + first, d.lines.begin() + second, d.lines.begin() + end);
          std::rotate(d.breaks.begin() + first, d.breaks.begin() + second, d.breaks.begin() + end);
          d.At(first + (end - second), 0);
      } },
    // CR LF after the last line too
    { "break_after_last_line.txt", "example.txt",
      [](Draft &d) {
          d.breaks.back() = kCrLf;
          d.AfterLine(d.lines.size() - 1);
      } },
    // the counter of hidden processes says 3
    { "counters_disagree.txt", "example.txt",
      [](Draft &d) {
          const std::string label = "Found hidden processes: ";
          std::string &counter = d.lines[d.Find(label)];
          counter.replace(label.size(), counter.find_first_not_of("0123456789", label.size()) - label.size(), "3");
      } },
    // a later scan of the same machine (kLaterScan)
    { "newer_scan.txt", "example.txt",
      [](Draft &d) {
          size_t from = 0;
          for (const auto &change : kLaterScan) {
              size_t i = d.Line(change[0], from);
              d.lines[i] = change[1];
              from = i + 1;
          }
      } },
};

} // namespace

std::string ReportBytes(std::string text)
{
    return Draft(std::move(text)).Bytes();
}

Fixture MakeFixture(const std::string &folder, const std::string &name)
{
    Fixture fixture;
    const Fault *fault =
        std::find_if(std::begin(kFaults), std::end(kFaults), [&](const Fault &f) { return name == f.name; });
    if (fault == std::end(kFaults)) {
        fixture.problem = "no such fixture";
        return fixture;
    }
    std::ifstream file(folder + "/" + fault->golden, std::ios::binary);
    if (!file) {
        fixture.problem = folder + "/" + fault->golden + ": cannot be read";
        return fixture;
    }
    std::stringstream text;
    text << file.rdbuf();
    Draft draft(text.str());
    if (draft.lines.empty()) {
        fixture.problem = std::string(fault->golden) + ": no lines";
        return fixture;
    }
    try {
        fault->apply(draft);
    } catch (const std::runtime_error &e) {
        fixture.problem = std::string(fault->golden) + ": " + e.what();
        return fixture;
    }
    fixture.bytes = draft.Bytes();
    fixture.line = draft.line;
    fixture.column = draft.column;
    return fixture;
}

} // namespace arread_tests
