// arread - the support engineer's reader of dorsk.dll's reports and logs,
// on any machine: decodes, checks, gives the scan as data, compares two
// reports, shows one as a page. kHelp below is the manual.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "outputs.h"
#include "reader.h"
#include "texts.h"

using namespace arread;

namespace {

const int EXIT_OK = 0;
const int EXIT_PROBLEM = 1;     // --check: not whole; --diff: the reports differ; --log: lines that are no log lines
const int EXIT_USAGE = 2;
const int EXIT_IO = 3;
const int EXIT_NOT_A_REPORT = 4;

const char kHelp[] =
    "usage: arread [--crlf] [--out FILE|-] REPORT|-            the report as UTF-8 text\n"
    "       arread --check [TEXTS] REPORT|-                    is it whole and well-formed?\n"
    "       arread --json [--keep-escapes] [TEXTS] [--out FILE|-] REPORT|-\n"
    "       arread --csv [TEXTS] [--out FILE|-] REPORT|-\n"
    "       arread --html [TEXTS] [--out FILE|-] REPORT|-\n"
    "       arread --diff [TEXTS] OLD NEW                      what changed between two scans\n"
    "       arread --log [--json] [--crlf] [--out FILE|-] LOG...   velmo.log and velmo.bak\n"
    "\n"
    "Reads a report of dorsk.dll (UTF-16LE, CR LF between lines) by the\n"
    "report's own table of lines and texts. - is standard input.\n"
    "\n"
    "  --check          exit 0 for a whole, well-formed report; 1 with the first\n"
    "                   problem and its line (cut short, a bare CR or LF, a\n"
    "                   byte-order mark, an odd byte count, a line no text\n"
    "                   explains, blocks out of order, a line break after the\n"
    "                   last line). Counters that disagree with the objects\n"
    "                   listed are a note, not a problem.\n"
    "  --json           the scan description arreport reads (docs/arreport.md),\n"
    "                   with the date line as written and the report's header\n"
    "                   under \"report\"; escapes decoded (a lone surrogate as the\n"
    "                   list of its code units); a shortened value as\n"
    "                   {\"shortened\": true, \"start\": ..., \"end\": ...}\n"
    "  --keep-escapes   with --json: the values as written, escapes kept\n"
    "  --csv            one row per object: kind, name, path, pid, status (as written)\n"
    "  --html           one self-contained page: escapes and shortened values marked\n"
    "  --diff OLD NEW   the objects that appeared (+) and disappeared (-), the\n"
    "                   settings, status and counters that changed; line 2 and\n"
    "                   the times are not compared\n"
    "  --log            the log's lines as UTF-8, --json one object per line\n"
    "                   (file, line, time, thread, module, function, message);\n"
    "                   velmo.bak is read before velmo.log; a line that is no\n"
    "                   log line is named on stderr and kept\n"
    "  --crlf           keep CR LF line ends (the default is LF)\n"
    "  --out FILE       write to FILE instead of standard output (never an input)\n"
    "\n"
    "TEXTS, the language the report was written in (default: try each known):\n"
    "  --language CODE  a language this build knows: @CODES@\n"
    "  --library FILE   a report-string library, its .rc source or the built DLL\n"
    "\n"
    "Exit codes:\n"
    "  0  done (--check: the report is whole; --diff: nothing differs)\n"
    "  1  --check: the report has a problem; --diff: the reports differ;\n"
    "     --log: a line is no log line\n"
    "  2  bad command line\n"
    "  3  a file cannot be read or written\n"
    "  4  the input is not a report that can be read (the problem is named\n"
    "     with its file, line and column)\n";

struct Options {
    std::string mode = "text";   // text, check, json, csv, html, diff, log
    bool bCrLf = false, bKeepEscapes = false, bLogJson = false;
    std::string out;
    std::vector<std::string> texts;   // --language / --library choices
    std::vector<std::string> inputs;
};

int Usage(const std::string &problem)
{
    fprintf(stderr, "arread: %s\nTry 'arread --help' for the options.\n", problem.c_str());
    return EXIT_USAGE;
}

std::string Codes()
{
    std::string codes;
    for (const Language &l : KnownLanguages())
        codes += (codes.empty() ? "" : ", ") + l.code;
    return codes + " (none: the built-in texts)";
}

std::string Parse(int argc, char **argv, Options &o, bool &bHelp)
{
    bool bEnd = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (!bEnd && arg == "--") {
            bEnd = true;
            continue;
        }
        if (bEnd || arg == "-" || arg.empty() || arg[0] != '-') {
            o.inputs.push_back(arg);
            continue;
        }
        std::string name = arg.substr(0, arg.find('=')), value;
        bool bValue = arg.find('=') != std::string::npos;
        if (bValue)
            value = arg.substr(arg.find('=') + 1);
        auto take = [&](const char *what) {
            if (!bValue) {
                if (i + 1 >= argc)
                    return name + ": missing value (" + what + ")";
                value = argv[++i];
            }
            return value.empty() ? name + ": empty value (" + what + ")" : std::string();
        };
        std::string problem;
        if (name == "--help" || name == "-h")
            bHelp = true;
        else if (name == "--check" || name == "--json" || name == "--csv" || name == "--html" || name == "--diff" ||
                 name == "--log") {
            std::string mode = name.substr(2);
            if (o.mode == "log" && mode == "json")
                o.bLogJson = true;
            else if (mode == "log" && o.mode == "json")
                o.mode = "log", o.bLogJson = true;
            else if (o.mode != "text" && o.mode != mode)
                return "--" + o.mode + " and " + name + " do not go together";
            else
                o.mode = mode;
        } else if (name == "--crlf")
            o.bCrLf = true;
        else if (name == "--keep-escapes")
            o.bKeepEscapes = true;
        else if (name == "--out")
            problem = take("a file, or - for standard output"), o.out = value;
        else if (name == "--language")
            problem = take("a language code"), o.texts.push_back(value);
        else if (name == "--library")
            problem = take("a .rc file or a library DLL"), o.texts.push_back(value);
        else
            return "unknown option " + name;
        if (!problem.empty())
            return problem;
        if (bValue && (name == "--crlf" || name == "--keep-escapes" || name == "--check" || name == "--json" ||
                       name == "--csv" || name == "--html" || name == "--diff" || name == "--log"))
            return name + " takes no value (got " + arg + ")";
    }
    size_t want = o.mode == "diff" ? 2 : 1;
    if (o.mode == "log" ? o.inputs.empty() : o.inputs.size() != want)
        return o.mode == "diff" ? "--diff takes two reports, OLD and NEW" : o.mode == "log" ? "--log takes a log file"
                                                                                            : "one report, please";
    if (o.bKeepEscapes && o.mode != "json")
        return "--keep-escapes goes with --json";
    return "";
}

bool SameFile(const std::string &a, const std::string &b)
{
#ifdef _WIN32
    // no inode numbers: the full paths, case-insensitively
    char fullA[4096], fullB[4096];
    return a != "-" && b != "-" && _fullpath(fullA, a.c_str(), sizeof(fullA)) != nullptr &&
           _fullpath(fullB, b.c_str(), sizeof(fullB)) != nullptr && _stricmp(fullA, fullB) == 0;
#else
    struct stat sa, sb;
    return a != "-" && b != "-" && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
#endif
}

FILE *OpenInput(const std::string &path)
{
    return path == "-" ? stdin : fopen(path.c_str(), "rb");
}

// The plain decode: UTF-16LE to UTF-8, CR LF to LF unless kept.
int Decode(FILE *pIn, FILE *pOut, const std::string &name, bool bCrLf)
{
    unsigned char buf[65536];
    size_t cbKept = 0, cb;
    Units pending;
    bool bCr = false, bNoted = false;
    unsigned long line = 1;
    auto emit = [&](Units &units) {
        for (size_t i = 0; i < units.size(); i++)
            if (!bNoted && units[i] >= 0xD800 && units[i] <= 0xDFFF &&
                !(units[i] <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) &&
                !(units[i] >= 0xDC00 && i > 0 && units[i - 1] >= 0xD800 && units[i - 1] <= 0xDBFF)) {
                fprintf(stderr, "arread: %s:%lu: a lone surrogate, shown as U+FFFD\n", name.c_str(), line);
                bNoted = true;
            }
        std::string text = ToUtf8(units);
        fwrite(text.data(), 1, text.size(), pOut);
        units.clear();
    };
    while ((cb = fread(buf + cbKept, 1, sizeof(buf) - cbKept, pIn)) > 0) {
        cb += cbKept;
        size_t i = 0;
        for (; i + 1 < cb; i += 2) {
            char16_t unit = (char16_t)(buf[i] | (buf[i + 1] << 8));
            if (bCr) {
                bCr = false;
                if (unit == u'\n') {
                    pending += bCrLf ? u"\r\n" : u"\n";
                    line++;
                    continue;
                }
                pending += u'\r';
            }
            if (unit == u'\r')
                bCr = true;
            else
                pending += unit;
            // a pair is never split between two writes
            if (pending.size() > 4096 && !(pending.back() >= 0xD800 && pending.back() <= 0xDBFF))
                emit(pending);
        }
        cbKept = cb - i;
        if (cbKept)
            buf[0] = buf[i];
    }
    if (bCr)
        pending += u'\r';
    emit(pending);
    if (cbKept)
        fprintf(stderr, "arread: %s: an odd number of bytes: the last byte is no character and is left out\n",
                name.c_str());
    return ferror(pIn) ? EXIT_IO : EXIT_OK;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    Options o;
    bool bHelp = false;
    std::string problem = Parse(argc, argv, o, bHelp);
    if (bHelp) {
        std::string help = kHelp;
        help.replace(help.find("@CODES@"), 7, Codes());
        fputs(help.c_str(), stdout);
        return EXIT_OK;
    }
    if (!problem.empty())
        return Usage(problem);

    std::vector<Language> languages;
    for (const std::string &choice : o.texts) {
        problem = ChooseLanguage(choice, languages);
        if (!problem.empty())
            return Usage(choice.find('.') == std::string::npos ? "--language " + problem : "--library " + problem);
    }
    if (languages.empty())
        languages = KnownLanguages();

    if (o.mode == "log") {
        // velmo.bak holds the older lines: the .bak inputs first, each group
        // in the order given (two passes: libstdc++'s std::stable_sort takes
        // the deprecated std::get_temporary_buffer)
        auto bak = [](const std::string &s) { return s.size() >= 4 && s.compare(s.size() - 4, 4, ".bak") == 0; };
        std::vector<std::string> ordered;
        for (bool older : { true, false })
            for (const std::string &input : o.inputs)
                if (bak(input) == older)
                    ordered.push_back(input);
        o.inputs.swap(ordered);
    }
    for (const std::string &input : o.inputs)
        if (!o.out.empty() && SameFile(input, o.out))
            return Usage("--out " + o.out + " is an input; arread never writes over its input");

    FILE *pOut = stdout;
    if (!o.out.empty() && o.out != "-") {
        pOut = fopen(o.out.c_str(), "wb");
        if (pOut == nullptr) {
            fprintf(stderr, "arread: %s: cannot be written: %s\n", o.out.c_str(), strerror(errno));
            return EXIT_IO;
        }
    }
    static char outBuffer[1 << 16];
    setvbuf(pOut, outBuffer, _IOFBF, sizeof(outBuffer));
    int status = EXIT_OK;
    auto finish = [&](int code) {
        if (pOut != stdout && fclose(pOut) != 0 && code == EXIT_OK) {
            fprintf(stderr, "arread: %s: cannot be written: %s\n", o.out.c_str(), strerror(errno));
            return EXIT_IO;
        }
        if (pOut == stdout && fflush(stdout) != 0)
            return EXIT_IO;
        return code;
    };

    if (o.mode == "log") {
        for (const std::string &input : o.inputs) {
            long cForeign = ReadLog(input, pOut, o.bLogJson, o.bCrLf);
            if (cForeign < 0) {
                fprintf(stderr, "arread: %s: cannot be read: %s\n", input.c_str(), strerror(errno));
                return finish(EXIT_IO);
            }
            if (cForeign > 0)
                status = EXIT_PROBLEM;
        }
        return finish(status);
    }

    std::vector<FILE *> files;
    for (const std::string &input : o.inputs) {
        FILE *pIn = OpenInput(input);
        if (pIn == nullptr) {
            fprintf(stderr, "arread: %s: cannot be read: %s\n", input.c_str(), strerror(errno));
            return finish(EXIT_IO);
        }
        files.push_back(pIn);
    }
    if (o.mode == "text")
        return finish(Decode(files[0], pOut, o.inputs[0], o.bCrLf));

    auto read = [&](size_t i, ReportSink &sink, bool bCheck) {
        Problem p;
        std::vector<std::string> notes;
        const Language *pMatched = nullptr;
        bool bWhole = ReadReport(files[i], languages, sink, p, notes, &pMatched);
        const std::string &name = o.inputs[i] == "-" ? std::string("(standard input)") : o.inputs[i];
        if (!bWhole) {
            fprintf(stderr, "arread: %s:%s%s %s\n", name.c_str(),
                    p.line ? (std::to_string(p.line) + ":").c_str() : "",
                    p.column ? (std::to_string(p.column) + ":").c_str() : "", p.message.c_str());
            return bCheck ? EXIT_PROBLEM : EXIT_NOT_A_REPORT;
        }
        for (const std::string &note : notes)
            fprintf(stderr, "arread: %s: note: %s\n", name.c_str(), note.c_str());
        if (bCheck)
            fprintf(pOut, "%s: a whole report (texts: %s)\n", name.c_str(),
                    pMatched->code.empty() ? pMatched->source.c_str() : pMatched->code.c_str());
        return EXIT_OK;
    };

    if (o.mode == "check") {
        ReportSink none;
        return finish(read(0, none, true));
    }
    if (o.mode == "json") {
        JsonSink sink(pOut, o.bKeepEscapes);
        return finish(read(0, sink, false));
    }
    if (o.mode == "csv") {
        CsvSink sink(pOut);
        return finish(read(0, sink, false));
    }
    if (o.mode == "html") {
        HtmlSink sink(pOut);
        return finish(read(0, sink, false));
    }
    SummarySink oldReport, newReport;
    if ((status = read(0, oldReport, false)) != EXIT_OK || (status = read(1, newReport, false)) != EXIT_OK)
        return finish(status);
    if (oldReport.times != newReport.times)
        fprintf(pOut, "times (not compared): %s -> %s\n", oldReport.times.c_str(), newReport.times.c_str());
    return finish(PrintDifferences(pOut, oldReport, newReport) ? EXIT_PROBLEM : EXIT_OK);
}
