// harness.cpp
#include "harness.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <tuple>

#include "sample_scan.h"

namespace dorsk_test {

// Wine maps the root of the Unix file system as drive Z: by default, so "/home/x/a.txt" becomes
// "Z:\home\x\a.txt". The path must be absolute and in UTF-8.
std::wstring WinePath(const std::string &unixPath)
{
    std::wstring path = L"Z:" + FromUtf8(unixPath);
    for (auto &wch : path)
        if (wch == L'/')
            wch = L'\\';
    return path;
}

// The relative part may be written with either slash, as both end up as backslashes.
// DORSK_SOURCE_DIR is a Unix path and goes through WinePath first.
std::wstring SourcePath(const std::wstring &relative)
{
    std::wstring path = WinePath(DORSK_SOURCE_DIR) + L"\\" + relative;
    for (auto &wch : path)
        if (wch == L'/')
            wch = L'\\';
    return path;
}

// The folder must end with a backslash, as the "*" is put straight behind it. A folder that cannot
// be searched gives an empty list, just as an empty one does. The names are sorted so that the
// result does not depend on the order of the file system.
std::vector<std::wstring> NamesIn(const std::wstring &folder, bool bFilesOnly)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW((folder + L"*").c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = fd.cFileName;
        bool bFolder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // "." and ".." must never get into the list: EmptyFolder recurses into the folders it
        // finds here, and ".." would lead it out of its own folder.
        if (name != L"." && name != L".." && !(bFilesOnly && bFolder))
            names.push_back(name);
    } while (FindNextFileW(hFind, &fd));
    FindClose(hFind);
    std::sort(names.begin(), names.end());
    return names;
}

// Works depth first, because RemoveDirectoryW takes only an empty directory. The folder itself
// stays. The names are all gathered before the first deletion, so no search is running while its
// folder changes. The path must end with a backslash.
static void EmptyFolder(const std::wstring &folder)
{
    for (const std::wstring &name : NamesIn(folder)) {
        std::wstring path = folder + name;
        if (IsFolder(path)) {
            EmptyFolder(path + L"\\");
            RemoveDirectoryW(path.c_str());
        } else {
            RemoveFile(path);
        }
    }
}

// The folder is named after the running program, so "C:\bin\log_test.exe" works in
// "C:\dorsk-tests\log_test\" and programs of other names do not touch its files.
std::wstring WorkDir()
{
    // The static runs the lambda once per process: the first call makes and empties the folder,
    // later ones only return its path. What a test leaves there stays until the program next
    // starts. A child started from the same program finds the same folder and empties it at its
    // own first call.
    static std::wstring dir = [] {
        wchar_t wszExe[MAX_PATH];
        GetModuleFileNameW(NULL, wszExe, MAX_PATH);
        std::wstring name = wszExe;
        name = name.substr(name.find_last_of(L'\\') + 1);
        name = name.substr(0, name.find_last_of(L'.'));
        CreateDirectoryW(L"C:\\dorsk-tests", NULL);
        std::wstring folder = L"C:\\dorsk-tests\\" + name + L"\\";
        CreateDirectoryW(folder.c_str(), NULL);
        EmptyFolder(folder);
        return folder;
    }();
    return dir;
}

std::wstring WorkPath(const std::wstring &name)
{
    return WorkDir() + name;
}

// True for a folder as well, since attributes of either kind will do; IsFolder tells the two
// apart.
bool FileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::wstring &path)
{
    DWORD dwAttributes = GetFileAttributesW(path.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CopyToWork(const std::wstring &from, const std::wstring &name)
{
    return CopyFileW(from.c_str(), WorkPath(name).c_str(), FALSE) != 0;
}

// Asks only for the attributes and shares everything, so the count can be had while other handles
// to the file are open. An existing file has at least one link, so 0 means that the file could not
// be opened or queried.
DWORD LinkCount(const std::wstring &path)
{
    const DWORD dwShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE hFile = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, dwShareAll, NULL, OPEN_EXISTING, 0, NULL);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (hFile == INVALID_HANDLE_VALUE)
        return 0;
    GetFileInformationByHandle(hFile, &info);
    CloseHandle(hFile);
    return info.nNumberOfLinks;
}

// The attributes are reset first because DeleteFileW refuses a read-only file. Both results are
// ignored, so a missing file is no error here, and a caller that must know has to look afterwards.
void RemoveFile(const std::wstring &path)
{
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

// 32768 characters hold the longest value Windows allows, with its terminator. A returned length
// not below the buffer size is the size needed, not a text, and counts as no value. An unset
// variable and an empty one both give "".
std::wstring Env(const wchar_t *pwszName)
{
    std::vector<wchar_t> buffer(32768);
    DWORD cch = GetEnvironmentVariableW(pwszName, buffer.data(), (DWORD)buffer.size());
    return std::wstring(buffer.data(), cch < buffer.size() ? cch : 0);
}

// A text with n separators gives n + 1 lines, so "a\r\nb\r\n" split at "\r\n" gives "a", "b" and
// "", and an empty text gives one empty line. Join with the same separator restores the text
// exactly. The separator must not be empty, or the search would never move on.
std::vector<std::string> SplitLines(const std::string &text, const std::string &separator)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    for (;;) {
        size_t next = text.find(separator, pos);
        if (next == std::string::npos) {
            lines.push_back(text.substr(pos));
            return lines;
        }
        lines.push_back(text.substr(pos, next - pos));
        pos = next + separator.size();
    }
}

// The first cMax lines where two texts differ: number, expected and got,
// each quoted or "(no line)"; the two line counts.
struct LineDifferences {
    std::vector<std::tuple<size_t, std::string, std::string>> lines;
    size_t cExpected, cGot;
};

// Lines are compared by position, without any alignment: a line inserted near the top makes the
// ones after it differ too, until cMax of them are collected.
static LineDifferences DifferingLines(const std::string &expected, const std::string &got, size_t cMax,
                                      const std::string &separator)
{
    std::vector<std::string> e = SplitLines(expected, separator), g = SplitLines(got, separator);
    LineDifferences d = { {}, e.size(), g.size() };
    for (size_t i = 0; i < std::max(e.size(), g.size()) && d.lines.size() < cMax; i++) {
        // The quotes keep an empty line ("" in quotes) apart from a line that is not there, and a
        // line whose text happens to be (no line) apart from both.
        std::string el = i < e.size() ? "\"" + e[i] + "\"" : "(no line)";
        std::string gl = i < g.size() ? "\"" + g[i] + "\"" : "(no line)";
        if (el != gl)
            d.lines.emplace_back(i + 1, el, gl);
    }
    return d;
}

// An empty result means that the texts are equal. Otherwise only the first differing line is told,
// with both line counts, which show whether one text is simply longer.
std::string DiffLines(const std::string &expected, const std::string &got, const std::string &separator)
{
    if (expected == got)
        return std::string();
    LineDifferences d = DifferingLines(expected, got, 1, separator);
    if (d.lines.empty())
        return "texts differ in their line separators";
    std::ostringstream os;
    os << "line " << std::get<0>(d.lines[0]) << ": expected " << std::get<1>(d.lines[0]) << ", got "
       << std::get<2>(d.lines[0]) << " (" << d.cExpected << " lines expected, " << d.cGot << " got)";
    return os.str();
}

std::string ReportText(const std::wstring &path)
{
    return Utf16leToUtf8(ReadBytes(path));
}

// Checks the layout and the spelling of the names, not the calendar: the weekday is not held
// against the date, and "39 February" would pass. The match covers the whole line, so nothing may
// stand before or after the date.
bool IsDateLine(const std::string &line)
{
    static const std::regex date(
        "(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), [0-3][0-9] "
        "(January|February|March|April|May|June|July|August|September|October|November|December), "
        "[0-9]{4}, Time [0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
    return std::regex_match(line, date);
}

// The second line is replaced whatever it holds, so a wrong date is not noticed here; IsDateLine
// is the check for that. A text without any CR LF comes back unchanged.
std::string MaskDate(const std::string &report)
{
    size_t first = report.find("\r\n");
    if (first == std::string::npos)
        return report;
    // The search starts behind the first CR LF. When no other follows, the second line runs to the
    // end of the text and is masked up to there.
    size_t second = report.find("\r\n", first + 2);
    if (second == std::string::npos)
        second = report.size();
    return report.substr(0, first + 2) + "<DATE>" + report.substr(second);
}

// Either the variable, set to exactly "1", or the argument --rewrite turns the checks of the
// expected files into writes. It is looked up anew at each call, so a change of the variable takes
// effect at once.
bool RewriteExpected()
{
    if (Env(L"DORSK_REWRITE_EXPECTED") == L"1")
        return true;
    for (const std::string &arg : ::testing::internal::GetArgvs())
        if (arg == "--rewrite")
            return true;
    return false;
}

std::wstring ExpectedPath(const std::string &name)
{
    return SourcePath(L"tests\\expected\\" + FromUtf8(name));
}

// Lists up to cMax differing lines; the counts at the end show when one text has more lines than
// the other, even if the list stopped before that point. Equal texts give "".
std::string FirstDifferences(const std::string &expected, const std::string &got, int cMax,
                             const std::string &separator)
{
    if (expected == got)
        return std::string();
    LineDifferences d = DifferingLines(expected, got, (size_t)cMax, separator);
    std::ostringstream os;
    for (const auto &line : d.lines)
        os << "  line " << std::get<0>(line) << "\n    expected: " << std::get<1>(line) << "\n    got:      "
           << std::get<2>(line) << "\n";
    if (d.lines.empty())
        os << "  the texts differ in their line separators\n";
    os << "  (" << d.cExpected << " lines expected, " << d.cGot << " got)";
    return os.str();
}

// A text as an expected file holds it: lines ended by LF. A CR or LF that
// ends no line of the text could not be told apart there: it is an error.
static bool ToFileLines(const std::string &got, const std::string &lineEnd, std::string *pFile, std::string *pProblem)
{
    std::vector<std::string> lines = SplitLines(got, lineEnd);
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find_first_of("\r\n") != std::string::npos) {
            *pProblem = "line " + std::to_string(i + 1) + " holds a CR or LF of its own: \"" + lines[i] + "\"";
            return false;
        }
    }
    *pFile = Join(lines, "\n");
    return true;
}

// The reverse of ToFileLines. It is exact because that function lets no text through whose lines
// hold a CR or LF of their own.
static std::string FromFileLines(const std::string &file, const std::string &lineEnd)
{
    return Join(SplitLines(file, "\n"), lineEnd);
}

// A file's text without its last LF.
static std::string ReadExpectedFile(const std::string &name, bool *pbFound)
{
    std::string text;
    *pbFound = ReadBytes(ExpectedPath(name), text);
    // Only one LF is taken off, the one WriteExpectedFile puts on. A text that itself ends with a
    // line end so survives: "a\n" is stored as "a\n\n" and read back as "a\n".
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Several test programs check the same file and may rewrite it at once (the
// suite runs them side by side): a file with the same text is left alone,
// and a new text is written beside it and moved over it, so that no reader
// ever sees a file half written.
static std::string WriteExpectedFile(const std::string &name, const std::string &text)
{
    // An empty result means that the file now holds the text, whether or not it had to be written.
    // Anything else is the message for the failure.
    std::string old;
    std::wstring path = ExpectedPath(name);
    if (ReadBytes(path, old) && old == text + "\n")
        return std::string();
    // The process id keeps two programs that rewrite the same file from sharing the temporary one.
    // It lies in the same folder as its target, so the move is a rename within one volume and not
    // a copy.
    std::wstring fresh = path + L".new-" + std::to_wstring(GetCurrentProcessId());
    if (!WriteBytes(fresh, text + "\n") || !MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Reached when the write or the move failed; the temporary file must not stay behind among
        // the expected ones.
        DeleteFileW(fresh.c_str());
        return "cannot write tests/expected/" + name;
    }
    printf("[ rewrote  ] tests/expected/%s\n", name.c_str());
    return std::string();
}

// Returns "" when all is well, else the text for the test's failure message. In a rewrite nothing
// is compared: the new text becomes the expected one, and only a text that cannot be stored or a
// failed write is reported.
std::string CheckExpected(const std::string &name, const std::string &got, const std::string &lineEnd)
{
    std::string file, problem;
    // This comes before the rewrite, so a text that could not be read back the same never gets
    // into a file.
    if (!ToFileLines(got, lineEnd, &file, &problem))
        return "tests/expected/" + name + ": " + problem;
    if (RewriteExpected())
        return WriteExpectedFile(name, file);
    bool bFound = false;
    std::string expected = ReadExpectedFile(name, &bFound);
    // A missing file is told apart from an empty one by the flag, since both are read as an empty
    // text.
    if (!bFound)
        return "no file tests/expected/" + name + " (DORSK_REWRITE_EXPECTED=1 writes it)";
    if (expected == file)
        return std::string();
    return "differs from tests/expected/" + name + " (DORSK_REWRITE_EXPECTED=1 rewrites it):\n" +
           FirstDifferences(expected, file);
}

// Gives the stored report with the CR LF line ends of a real one. A missing file is not reported
// here: it gives an empty text, which will then differ from the report it is compared with.
std::string ExpectedReport(const std::string &name)
{
    bool bFound = false;
    return FromFileLines(ReadExpectedFile(name, &bFound), "\r\n");
}

// "== name ==": the line that starts a case.
static bool IsCaseLine(const std::string &line, std::string *pName)
{
    // The six characters are the opening "== " and the closing " ==". Without the length test the
    // five of "== ==" would pass, their one space counted for both ends. A line of exactly six has
    // an empty name.
    if (line.size() < 6 || line.compare(0, 3, "== ") != 0 || line.compare(line.size() - 3, 3, " ==") != 0)
        return false;
    if (pName)
        *pName = line.substr(3, line.size() - 6);
    return true;
}

// A file of cases: its comment, then each case's text under its "== name ==".
static std::string CasesText(std::string comment, const std::vector<std::pair<std::string, std::string>> &cases)
{
    if (!comment.empty() && comment.back() != '\n')
        comment += "\n";
    // The LF stands between cases but not after the last, because WriteExpectedFile adds the one
    // that ends the file. An LF more here would come back as an empty line at the end of the last
    // case.
    for (size_t i = 0; i < cases.size(); i++)
        comment += "== " + cases[i].first + " ==\n" + cases[i].second + (i + 1 < cases.size() ? "\n" : "");
    return comment;
}

// Reads the file once and keeps its cases in file order, with LF between their lines. Lines above
// the first case line are the file's comment and are skipped. A missing file leaves the list
// empty, so outside a rewrite each Check then answers that there is no such case.
ExpectedCases::ExpectedCases(const std::string &name, const std::string &comment, const std::string &lineEnd)
    : m_name(name), m_comment(comment), m_lineEnd(lineEnd)
{
    bool bFound = false;
    std::string text = ReadExpectedFile(name, &bFound);
    if (!bFound)
        return;
    std::vector<std::string> lines = SplitLines(text, "\n");
    std::string caseName;
    std::vector<std::string> body;
    bool bInCase = false;
    // Stores the case collected so far. A case ends only where the next begins or the file does,
    // so this runs at each case line and once more after the loop; without the last call the final
    // case would be lost. bInCase keeps the text above the first case from being stored.
    auto flush = [&]() {
        if (bInCase)
            m_file.push_back({ caseName, Join(body, "\n") });
        body.clear();
    };
    for (const std::string &line : lines) {
        std::string next;
        if (IsCaseLine(line, &next)) {
            flush();
            caseName = next;
            bInCase = true;
        } else if (bInCase) {
            body.push_back(line);
        }
    }
    flush();
}

// The work on the file as a whole happens here, once all calls of Check are done. In a rewrite the
// collected texts are written in the order they were checked; otherwise cases of the file that
// nobody checked are reported. The object must therefore end within the test it belongs to.
ExpectedCases::~ExpectedCases()
{
    if (RewriteExpected()) {
        // A test that failed may have stopped before its later cases, and writing what was
        // collected until then would drop those from the file. It is left as it was.
        if (::testing::Test::HasFailure()) {
            printf("[ not rewritten ] tests/expected/%s: the test failed\n", m_name.c_str());
            return;
        }
        std::string problem = WriteExpectedFile(m_name, CasesText(m_comment, m_got));
        if (!problem.empty())
            ADD_FAILURE() << problem;
        return;
    }
    if (::testing::Test::HasFatalFailure())
        return;   // the test stopped early: its later cases were not reached
    // A case whose check was removed or renamed would otherwise stay in the file unnoticed, so
    // each one left over fails the test.
    for (const auto &c : m_file)
        if (std::find(m_checked.begin(), m_checked.end(), c.first) == m_checked.end())
            ADD_FAILURE() << "tests/expected/" << m_name << ": case \"" << c.first
                          << "\" was not checked (DORSK_REWRITE_EXPECTED=1 drops it)";
}

// Returns "" or a failure message, as CheckExpected does, but for one case of the file. The name
// and the text are tested in a rewrite too, so that what is written can be read back as the same
// cases.
std::string ExpectedCases::Check(const std::string &caseName, const std::string &got)
{
    std::string where = "tests/expected/" + m_name + ", case \"" + caseName + "\"";
    // A second check under the same name is refused: a rewrite would store two cases of one name,
    // and the lookup below would only ever find the first.
    if (std::find(m_checked.begin(), m_checked.end(), caseName) != m_checked.end())
        return where + ": checked twice";
    m_checked.push_back(caseName);
    // A line feed in the name would split the case line in two when the file is read back.
    if (IsCaseLine("== " + caseName + " ==", nullptr) == false || caseName.find('\n') != std::string::npos)
        return where + ": not a case name";
    std::string file, problem;
    if (!ToFileLines(got, m_lineEnd, &file, &problem))
        return where + ": " + problem;
    // A line such as "== x ==" inside the text would start a new case on reading and cut this one
    // short.
    for (const std::string &line : SplitLines(file, "\n"))
        if (IsCaseLine(line, nullptr))
            return where + ": a line of the text reads like a case's first line: \"" + line + "\"";
    if (RewriteExpected()) {
        // Only kept for now; the destructor writes all cases together, because the file is
        // replaced as a whole.
        m_got.push_back({ caseName, file });
        return std::string();
    }
    for (const auto &c : m_file)
        if (c.first == caseName)
            return c.second == file ? std::string()
                                    : where + " differs (DORSK_REWRITE_EXPECTED=1 rewrites it):\n" +
                                          FirstDifferences(c.second, file);
    return where + ": no such case (DORSK_REWRITE_EXPECTED=1 writes it)";
}

// The names come from the file as it was read at construction, in its order. Calls of Check do not
// change them, not even in a rewrite.
std::vector<std::string> ExpectedCases::Cases() const
{
    std::vector<std::string> names;
    for (const auto &c : m_file)
        names.push_back(c.first);
    return names;
}

// The text comes back with the line ends given to the constructor. When there is no such case,
// *pText is left as it was. Reading a case here does not count as checking it.
bool ExpectedCases::Text(const std::string &caseName, std::string *pText) const
{
    for (const auto &c : m_file) {
        if (c.first == caseName) {
            *pText = FromFileLines(c.second, m_lineEnd);
            return true;
        }
    }
    return false;
}

// ---- the detected objects --------------------------------------------------

// The marker objects object_blocks.txt is held to: the i-th object of a kind (i = 1, 2) has these values.
static std::string MarkName(int i) { return "nameMark" + std::to_string(i); }
// For i = 1 this is "C:\dirMark1\nameMark1". The last part is the same text as MarkName(i), so a
// file's or a process's name and path agree.
static std::string MarkPath(int i) { return "C:\\dirMark" + std::to_string(i) + "\\" + MarkName(i); }
static DWORD MarkPid(int i) { return i == 1 ? 1234567891u : 1987654321u; }

// The file kinds known to ObjectKinds, AddMarkObject and MarkBlock, which all walk this table. A
// kind added here also needs its case in object_blocks.txt, named as FileKind names it: 3 is "file
// kind 3", the last one "file kind 4294967295".
static const DWORD s_adwFileKinds[] = { 0u, 1u, 2u, 3u, 4u, 5u, 6u, 0xFFFFFFFFu };

static std::vector<std::wstring> FillTemplate(const std::vector<std::string> &lines, const std::wstring &name,
                                              const std::wstring &path, const std::wstring &pid);
static std::vector<std::string> Narrow(const std::vector<std::wstring> &lines);

// Gives ten names: the registry, the eight file kinds and the process. They are at once the names
// of the cases in object_blocks.txt and the kinds that AddMarkObject and MarkBlock take.
const std::vector<std::string> &ObjectKinds()
{
    static const std::vector<std::string> kinds = [] {
        std::vector<std::string> names = { "registry" };
        for (DWORD dwKind : s_adwFileKinds)
            names.push_back(FileKind(dwKind));
        names.push_back("process");
        return names;
    }();
    return kinds;
}

// Adds the object whose report lines MarkBlock gives for the same kind and i. Both take their
// values from MarkPath, MarkName and MarkPid and must stay in step. An unknown kind leaves the
// scan alone and returns false.
bool AddMarkObject(Scan &scan, const std::string &kind, int i)
{
    if (kind == "registry") {
        scan.AddRegistry(FromUtf8(MarkPath(i)));
        return true;
    }
    if (kind == "process") {
        scan.AddProcess(MarkPid(i), FromUtf8(MarkName(i)), FromUtf8(MarkPath(i)));
        return true;
    }
    for (DWORD dwKind : s_adwFileKinds) {
        if (kind == FileKind(dwKind)) {
            scan.AddFile(FromUtf8(MarkPath(i)), dwKind);
            return true;
        }
    }
    return false;
}

// The lines come from the block in object_blocks.txt with the marker's values put in, not from a
// report. An unknown kind fails the running test and gives no lines.
std::vector<std::string> MarkBlock(const std::string &kind, int i)
{
    if (kind == "registry")
        return RegistryBlock(MarkPath(i));
    if (kind == "process")
        return ProcessBlock(MarkPid(i), MarkName(i), MarkPath(i));
    for (DWORD dwKind : s_adwFileKinds)
        if (kind == FileKind(dwKind))
            return FileBlock(dwKind, MarkName(i), MarkPath(i));
    ADD_FAILURE() << "no marker object of the kind \"" << kind << "\"";
    return {};
}

// The body of a case of a cases file's lines: [*piFirst, *piEnd).
static bool CaseLines(const std::vector<std::string> &lines, const std::string &caseName, size_t *piFirst,
                      size_t *piEnd)
{
    // A case without lines gives *piFirst equal to *piEnd. The range excludes the case line itself
    // and ends before the next one or at the end of the file. When the case is not found, neither
    // index is set.
    for (size_t i = 0; i < lines.size(); i++) {
        std::string name;
        if (IsCaseLine(lines[i], &name) && name == caseName) {
            size_t iEnd = i + 1;
            while (iEnd < lines.size() && !IsCaseLine(lines[iEnd], nullptr))
                iEnd++;
            *piFirst = i + 1;
            *piEnd = iEnd;
            return true;
        }
    }
    return false;
}

// The frame of object_blocks.txt made anew from the report of one registry
// marker: the report without the registry block's lines (its path put in),
// "{objects}" in their place. The rest of the file stays as it is: the blocks
// are written by hand, and are what finds the objects in the report.
static std::string RewriteFrame()
{
    const std::string name = "object_blocks.txt";
    bool bFound = false;
    // The file is read directly and not through BlockTemplate: this runs while the static in
    // ObjectBlocks is being initialised, and BlockTemplate would enter that initialisation again.
    std::vector<std::string> file = SplitLines(ReadExpectedFile(name, &bFound), "\n");
    size_t iFrame = 0, iFrameEnd = 0, iBlock = 0, iBlockEnd = 0;
    if (!bFound || !CaseLines(file, "frame", &iFrame, &iFrameEnd) || !CaseLines(file, "registry", &iBlock, &iBlockEnd))
        return "no case \"frame\" or \"registry\" to make the frame from";
    // The block with marker 1's path put in is exactly what the report of that one registry item
    // has to hold, so it can be searched for line by line.
    std::vector<std::string> block = Narrow(FillTemplate(
        std::vector<std::string>(file.begin() + iBlock, file.begin() + iBlockEnd), L"", FromUtf8(MarkPath(1)), L""));

    // The log is left alone: a test may take the blocks between its call and its look at the log.
    const std::wstring path = WorkPath(L"blocks1.txt");
    Scan scan;
    scan.AddRegistry(FromUtf8(MarkPath(1)));
    bool bWritten = scan.Write(path, 0);
    // The date is masked so that the frame holds "<DATE>" and not the time at which it was
    // rewritten.
    std::vector<std::string> report = SplitLines(MaskDate(ReportText(path)));
    RemoveFile(path);
    if (!bWritten)
        return "the report of one registry item was not written";
    auto at = std::search(report.begin(), report.end(), block.begin(), block.end());
    // The block must be there exactly once, or it is unclear which lines are the object's. An
    // empty block is ruled out because std::search finds it anywhere. The second search starts one
    // line further on, so an overlapping match counts too.
    if (block.empty() || at == report.end() ||
        std::search(at + 1, report.end(), block.begin(), block.end()) != report.end()) {
        std::string problem = "the frame is not rewritten: the report of one registry item does not hold the block ";
        problem += "\"registry\", its {path} " + MarkPath(1) + ", once; the blocks are not rewritten, a changed ";
        problem += "object line is a hand edit of its block.\nThe block:\n" + Join(block);
        return problem + "\nThe report:\n" + Join(report);
    }
    // A report of the lines T, <DATE>, B1, B2, E with the block B1, B2 gives the frame T, <DATE>,
    // {objects}, E.
    std::vector<std::string> frame(report.begin(), at);
    frame.push_back("{objects}");
    frame.insert(frame.end(), at + block.size(), report.end());
    // Erasing moves only what lies behind iFrame, so the index is still right for the insertion.
    // The indexes of the registry block may no longer be right after this and must not be used
    // again.
    file.erase(file.begin() + iFrame, file.begin() + iFrameEnd);
    file.insert(file.begin() + iFrame, frame.begin(), frame.end());
    return WriteExpectedFile(name, Join(file, "\n"));
}

// tests/expected/object_blocks.txt, read once; its frame made anew first in a rewrite.
static const ExpectedCases &ObjectBlocks()
{
    // The static makes the rewrite and the reading happen once per process, at the first use. A
    // failed rewrite is reported in whichever test comes first, and the file is then read as it
    // stands.
    static const ExpectedCases *pBlocks = [] {
        if (RewriteExpected()) {
            std::string problem = RewriteFrame();
            if (!problem.empty())
                ADD_FAILURE() << "tests/expected/object_blocks.txt: " << problem;
        }
        // Never deleted, on purpose of its use: this object is only read, so its destructor would
        // report the cases as unchecked, and in a rewrite replace the file by one without cases.
        return new ExpectedCases("object_blocks.txt", "", "\n");
    }();
    return *pBlocks;
}

std::vector<std::string> ObjectBlockCases()
{
    return ObjectBlocks().Cases();
}

// The lines come with {name}, {path} and {pid} still in them. Besides the kinds of objects,
// "frame" is a valid name here. A missing case fails the running test and gives an empty list, not
// a list of one empty line.
std::vector<std::string> BlockTemplate(const std::string &kind)
{
    std::string text;
    if (!ObjectBlocks().Text(kind, &text)) {
        ADD_FAILURE() << "tests/expected/object_blocks.txt has no case \"" << kind << "\"";
        return {};
    }
    return SplitLines(text, "\n");
}

std::string FileKind(DWORD dwKind)
{
    return "file kind " + std::to_string(dwKind);
}

// Works from the number of lines alone: what the frame has before and after its {objects} line is
// taken off, and the rest are objects. With 10 lines before and 4 after, a report of 20 lines has
// its objects at index 10, 6 lines long. Whether the outer lines match the frame is not looked at.
bool ObjectsRange(size_t cLines, size_t *piFirst, size_t *pcObjects)
{
    std::vector<std::string> frame = BlockTemplate("frame");
    auto mark = std::find(frame.begin(), frame.end(), "{objects}");
    if (mark == frame.end()) {
        ADD_FAILURE() << "tests/expected/object_blocks.txt: the frame has no line {objects}";
        return false;
    }
    // The 1 is the {objects} line itself, which stands for the objects and has no line of its own
    // in a report.
    size_t cBefore = mark - frame.begin(), cAfter = frame.end() - mark - 1;
    // Without this test a report shorter than the frame would make the unsigned subtraction below
    // wrap to a huge count. A report of just the frame's length passes and has no objects.
    if (cLines < cBefore + cAfter)
        return false;
    *piFirst = cBefore;
    *pcObjects = cLines - cBefore - cAfter;
    return true;
}

// The three parts join without gap or overlap into the lines given. When the lines are too few for
// the frame, *pParts is left as it was.
bool SplitReport(const std::vector<std::string> &lines, ReportParts *pParts)
{
    size_t iFirst = 0, cObjects = 0;
    if (!ObjectsRange(lines.size(), &iFirst, &cObjects))
        return false;
    pParts->before.assign(lines.begin(), lines.begin() + iFirst);
    pParts->objects.assign(lines.begin() + iFirst, lines.begin() + iFirst + cObjects);
    pParts->after.assign(lines.begin() + iFirst + cObjects, lines.end());
    return true;
}

// Puts one {objects} line in the place of whatever objects the report has, so reports with
// different objects can be compared by their frames. A report too short for a frame is returned
// whole, which lets a comparison show it as it is.
std::string ReportFrame(const std::string &report)
{
    ReportParts parts;
    if (!SplitReport(SplitLines(report), &parts))
        return report;
    std::vector<std::string> lines = parts.before;
    lines.push_back("{objects}");
    lines.insert(lines.end(), parts.after.begin(), parts.after.end());
    return Join(lines, "\r\n");
}

// A template's lines with its values put in, each placeholder once: a value
// is never read for placeholders itself.
static std::vector<std::wstring> FillTemplate(const std::vector<std::string> &lines, const std::wstring &name,
                                              const std::wstring &path, const std::wstring &pid)
{
    // The table is static and holds only indexes, since the values are different at each call;
    // they are looked up in apValues, whose order must match.
    static const std::pair<const wchar_t *, int> aPlaceholders[] = { { L"{name}", 0 }, { L"{path}", 1 },
                                                                     { L"{pid}", 2 } };
    const std::wstring *apValues[] = { &name, &path, &pid };
    std::vector<std::wstring> filled;
    for (const std::string &line : lines) {
        std::wstring in = FromUtf8(line), out;
        size_t pos = 0;
        // Only the template is scanned, and pos moves only in it. A path that itself holds "{pid}"
        // is therefore copied as it is and not filled a second time. A placeholder that occurs
        // several times in a line is filled at each place.
        while (pos < in.size()) {
            bool bFilled = false;
            for (const auto &p : aPlaceholders) {
                size_t cch = wcslen(p.first);
                // Near the end of the line compare takes just the characters that are left, so a
                // cut-off placeholder does not match and is copied as plain text.
                if (in.compare(pos, cch, p.first) == 0) {
                    out += *apValues[p.second];
                    pos += cch;
                    bFilled = true;
                    break;
                }
            }
            if (!bFilled)
                out += in[pos++];
        }
        filled.push_back(out);
    }
    return filled;
}

static std::vector<std::wstring> FillBlock(const std::string &kind, const std::wstring &name, const std::wstring &path,
                                           const std::wstring &pid)
{
    return FillTemplate(BlockTemplate(kind), name, path, pid);
}

static std::vector<std::string> Narrow(const std::vector<std::wstring> &lines)
{
    std::vector<std::string> out;
    for (const std::wstring &line : lines)
        out.push_back(ToUtf8(line));
    return out;
}

// The registry block has a path only: a {name} or {pid} written into its template would be
// replaced by nothing.
std::vector<std::wstring> RegistryBlockW(const std::wstring &path)
{
    return FillBlock("registry", L"", path, L"");
}

std::vector<std::wstring> FileBlockW(DWORD dwKind, const std::wstring &name, const std::wstring &path)
{
    return FillBlock(FileKind(dwKind), name, path, L"");
}

// The process id is put in as an unsigned decimal number, so the largest one reads 4294967295.
std::vector<std::wstring> ProcessBlockW(DWORD dwPid, const std::wstring &name, const std::wstring &path)
{
    return FillBlock("process", name, path, std::to_wstring(dwPid));
}

// The narrow versions take and give UTF-8 and go through the wide ones, so there is one place
// where templates are filled.
std::vector<std::string> RegistryBlock(const std::string &path)
{
    return Narrow(RegistryBlockW(FromUtf8(path)));
}

std::vector<std::string> FileBlock(DWORD dwKind, const std::string &name, const std::string &path)
{
    return Narrow(FileBlockW(dwKind, FromUtf8(name), FromUtf8(path)));
}

std::vector<std::string> ProcessBlock(DWORD dwPid, const std::string &name, const std::string &path)
{
    return Narrow(ProcessBlockW(dwPid, FromUtf8(name), FromUtf8(path)));
}

// FixtureText('A', 13) builds "A" and two runs of digits, 21 characters, and cuts them to
// "A012345678901". The first character tells texts of one length apart, and the digits show where
// a text was cut. A length of 0 gives "".
std::string FixtureText(char chFirst, size_t n)
{
    std::string text(1, chFirst);
    while (text.size() < n)
        text += "0123456789";
    return text.substr(0, n);
}

// The names come from fixed tables and not from the system's locale, so the text is the same on
// every machine.
std::string EnglishDate(const SYSTEMTIME &st)
{
    static const char *const apszDays[] = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                                            "Saturday" };
    static const char *const apszMonths[] = { "January", "February", "March", "April", "May", "June", "July",
                                              "August", "September", "October", "November", "December" };
    char sz[96];
    // The remainders keep both indexes inside their tables whatever the time holds. January is
    // month 1, so (1 + 11) % 12 gives index 0; a month of 0 gives index 11 and so reads as
    // December.
    snprintf(sz, sizeof(sz), "%s, %02u %s, %04u, Time %02u:%02u:%02u", apszDays[st.wDayOfWeek % 7], st.wDay,
             apszMonths[(st.wMonth + 11) % 12], st.wYear, st.wHour, st.wMinute, st.wSecond);
    return sz;
}

const std::vector<ClockCase> &ClockCases()
{
    // A SYSTEMTIME lists year, month, weekday, day and then the time, so { 2015, 1, 1, 5, ... } is
    // Monday, 5 January. The cases take in each month, each weekday and two leap days, and the
    // ones with 999 milliseconds show that these are neither printed nor rounded up. The texts are
    // typed out, not made with EnglishDate.
    static const std::vector<ClockCase> cases = {
        { { 2015, 1, 1, 5, 14, 3, 9, 0 }, "Monday, 05 January, 2015, Time 14:03:09" },
        { { 2024, 2, 4, 29, 0, 0, 0, 0 }, "Thursday, 29 February, 2024, Time 00:00:00" },
        { { 2012, 2, 3, 29, 0, 0, 0, 0 }, "Wednesday, 29 February, 2012, Time 00:00:00" },
        { { 2023, 3, 5, 17, 23, 59, 59, 999 }, "Friday, 17 March, 2023, Time 23:59:59" },
        { { 2024, 3, 5, 8, 17, 30, 0, 0 }, "Friday, 08 March, 2024, Time 17:30:00" },
        { { 2022, 4, 6, 2, 1, 2, 3, 0 }, "Saturday, 02 April, 2022, Time 01:02:03" },
        { { 2021, 5, 0, 16, 12, 0, 0, 0 }, "Sunday, 16 May, 2021, Time 12:00:00" },
        { { 2020, 6, 2, 30, 6, 30, 0, 0 }, "Tuesday, 30 June, 2020, Time 06:30:00" },
        { { 2019, 7, 3, 31, 17, 45, 1, 0 }, "Wednesday, 31 July, 2019, Time 17:45:01" },
        { { 1999, 7, 6, 1, 9, 5, 3, 0 }, "Saturday, 01 July, 1999, Time 09:05:03" },
        { { 2018, 8, 3, 15, 9, 9, 9, 0 }, "Wednesday, 15 August, 2018, Time 09:09:09" },
        { { 2017, 9, 5, 1, 10, 0, 0, 0 }, "Friday, 01 September, 2017, Time 10:00:00" },
        { { 2001, 9, 2, 11, 8, 46, 30, 0 }, "Tuesday, 11 September, 2001, Time 08:46:30" },
        { { 2016, 10, 1, 31, 20, 20, 20, 0 }, "Monday, 31 October, 2016, Time 20:20:20" },
        { { 2014, 11, 0, 30, 8, 0, 0, 0 }, "Sunday, 30 November, 2014, Time 08:00:00" },
        { { 2030, 11, 4, 14, 12, 0, 1, 0 }, "Thursday, 14 November, 2030, Time 12:00:01" },
        { { 2013, 12, 2, 31, 23, 0, 0, 0 }, "Tuesday, 31 December, 2013, Time 23:00:00" },
        { { 2023, 12, 0, 31, 23, 59, 59, 999 }, "Sunday, 31 December, 2023, Time 23:59:59" },
    };
    return cases;
}

// Held outside any object because FixedLocalTime must have the signature of GetLocalTime, which
// leaves no room to pass the time in.
static SYSTEMTIME g_stClock;

static void WINAPI FixedLocalTime(LPSYSTEMTIME pTime)
{
    *pTime = g_stClock;
}

// Replaces the report code's clock in the table of system calls, so the time stays fixed until
// that entry is set again. The time is stored before the function that hands it out is put in. A
// second call simply moves the clock.
void FixClock(const SYSTEMTIME &st)
{
    g_stClock = st;
    TestApi()->pReportOs->pfnGetLocalTime = FixedLocalTime;
}

BOOLEAN Scan::Write(const std::wstring &reportPath, DWORD dwEnableLog, PFN_WRITE_RAW pfn)
{
    // Without a function the shipped export is called; a given one gets exactly the same
    // arguments.
    if (pfn == nullptr)
        pfn = ShippedExport();
    return pfn(&Result, &ModuleInfo, &Settings, &StartTime, &FinishTime, &bStatus, reportPath.c_str(), &iReserved,
               dwEnableLog);
}

void ExampleScan(Scan &scan)
{
    // The sample scan's records; its module table (the English library) is not taken.
    ScanRecords sample;
    // There is no result through which a caller could learn of a failure, and tests on a
    // half-filled scan would mislead, so a sample that cannot be read ends the whole program.
    std::string problem = ReadSampleScan(LibraryPlace{ ExeDir() }, sample);
    if (!problem.empty()) {
        fprintf(stderr, "the sample scan: %s\n", problem.c_str());
        abort();
    }
    // The objects are added one by one in the sample's order and come behind any that the scan
    // already has.
    for (const AR_REGISTRY_OBJECT &node : sample.Registry)
        scan.AddRegistry(node.wszPath);
    for (const AR_FILE_OBJECT &node : sample.Files)
        scan.AddFile(node.wszPath, node.dwObjectType);
    for (const AR_PROCESS_OBJECT &node : sample.Processes)
        scan.AddProcess(node.dwProcessId, node.wszName, node.wszPath);
    scan.Settings = sample.Settings;
    scan.bStatus = sample.bStatus;
    scan.StartTime = sample.StartTime;
    scan.FinishTime = sample.FinishTime;
    // The counters are the sample's own numbers and are not worked out from the lists, so they
    // need not agree with them.
    scan.Counters(sample.Result.dwTotalFilesScanned, sample.Result.dwHiddenFiles, sample.Result.dwHiddenProcesses,
                  sample.Result.dwHiddenRegistryItems);
}

// Fills all three lists with awkward values: the file types 0 to 5, paths with and without a last
// backslash, streams, and letters beyond ASCII. The counters match the lists, with 7 files, 2
// processes and 2 registry items, so an object added here needs its counter raised as well.
void EveryKindScan(Scan &scan)
{
    scan.AddRegistry(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Hx");
    scan.AddRegistry(L"HKEY_CURRENT_USER\\Software\\Hx\\Run\\");
    scan.AddFile(L"C:\\hx\\drivers", 0);
    scan.AddFile(L"C:\\hx\\Bericht für Jörg.txt", 1);
    scan.AddFile(L"C:\\hx\\cache\\", 2);
    scan.AddFile(L"C:\\hx\\readme.txt:hidden", 3);
    scan.AddFile(L"C:\\hx:stream", 4);
    scan.AddFile(L"C:\\hx\\boot.ini", 5);
    scan.AddFile(L"C:\\hx\\数据\\", 1);
    scan.AddProcess(0, L"idle.exe", L"C:\\Windows\\idle.exe");
    // The id is the largest a DWORD can hold, against 0 in the line above. The sign U+1F600 lies
    // outside the basic plane and takes two UTF-16 units, so code that counts or cuts by units
    // meets a surrogate pair.
    scan.AddProcess(4294967295u, L"hx\U0001F600.exe", L"C:\\Program Files\\Hx\\");
    scan.Type(AR_SCAN_TYPE_CUSTOM).Flags(0xF).Status(AR_STATUS_INCOMPLETE).Times(7, 0, 0, 8, 30, 59)
        .Counters(1000000, 7, 2, 2);
}

void EveryKindScanOfIds(Scan &scan)
{
    EveryKindScan(scan);
    scan.Library(ExeDir(), L"res_ids.dll");
}

// One object in each list, with counters of 1 each to match.
void OneOfEachListScan(Scan &scan)
{
    scan.AddRegistry(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Hx\\Run");
    scan.AddFile(L"C:\\hx\\drv.sys", AR_OBJECT_FILE);
    scan.AddProcess(4242, L"hxsvc.exe", L"C:\\hx\\hxsvc.exe");
    scan.Times(9, 5, 3, 10, 0, 59).Counters(48213, 1, 1, 1);
}

// Like OneOfEachListScan, but with three files of different types and all four low flag bits set.
// The counter of hidden files is 3 to match the list.
void EveryAreaScan(Scan &scan)
{
    scan.AddRegistry(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Hx\\Run");
    scan.AddFile(L"C:\\hx\\drv.sys", AR_OBJECT_FILE);
    scan.AddFile(L"C:\\hx\\notes.txt:payload", AR_OBJECT_ADS);
    scan.AddFile(L"C:\\hx\\cache\\", 0);
    scan.AddProcess(4242, L"hxsvc.exe", L"C:\\hx\\hxsvc.exe");
    scan.Times(9, 5, 3, 10, 0, 59).Counters(48213, 3, 1, 1).Flags(0xF);
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

// The ticks are turned into a double before the division, so parts of a millisecond are kept:
// 25000 ticks at 10000000 per second are 2.5.
double MillisSince(const LARGE_INTEGER &start)
{
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    return (double)(now.QuadPart - start.QuadPart) * 1000.0 / (double)freq.QuadPart;
}

std::wstring LogPath() { return L"C:\\velmo.log"; }
std::wstring BackupPath() { return L"C:\\velmo.bak"; }

BOOLEAN WriteLog(DWORD dwLevel, LPCWSTR pwszFunction, LPCWSTR pwszMessage)
{
    return TestApi()->pfnWriteDebugLog(TestApi()->pLogState->wszLogFilePath, dwLevel, L"dorsk.dll", pwszFunction,
                                       pwszMessage);
}

// The backup goes too, so that neither file can show lines from an earlier call.
void ResetLog()
{
    RemoveFile(LogPath());
    RemoveFile(BackupPath());
}

bool WriteLogBytes(const std::wstring &path, const std::string &bytes)
{
    PSECURITY_DESCRIPTOR pSd = NULL;
    // The descriptor allows full access to the system and the administrators only, and its P keeps
    // out entries inherited from the folder.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &pSd,
                                                              NULL))
        return false;
    SECURITY_ATTRIBUTES sa = { sizeof(sa), pSd, FALSE };
    DeleteFileW(path.c_str());   // a file that is there keeps its own descriptor
    HANDLE hFile = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    // Freed only after CreateFileW, which reads the descriptor through sa.
    LocalFree(pSd);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    DWORD cbWritten = 0;
    // An empty text needs no write, as CREATE_ALWAYS has already left an empty file. A write that
    // took fewer bytes than asked counts as failed.
    bool bWritten = bytes.empty() || (WriteFile(hFile, bytes.data(), (DWORD)bytes.size(), &cbWritten, NULL) &&
                                      cbWritten == bytes.size());
    // CloseHandle stands first because && would skip it after a failed write and leave the handle
    // open.
    return CloseHandle(hFile) && bWritten;
}

std::vector<LogLine> ParseLog(const std::string &bytes)
{
    // The parts are the time, eight hex digits for the thread, the module padded on the left, the
    // function and the message. Only the message may hold spaces.
    static const std::regex layout("([0-2][0-9]:[0-5][0-9]:[0-6][0-9]):([0-9A-F]{8}) ( *[^ ]+) ([^ ]+) (.*)");
    std::vector<LogLine> lines;
    std::string text = Utf16leToUtf8(bytes);
    std::vector<std::string> raw = SplitLines(text);
    // The last line ends with a separator, which SplitLines turns into one empty line more. It is
    // dropped, so an empty log gives no lines at all.
    if (!raw.empty() && raw.back().empty())
        raw.pop_back();
    for (const auto &r : raw) {
        LogLine line;
        line.raw = r;
        std::smatch m;
        if (std::regex_match(r, m, layout)) {
            line.time = m[1];
            line.thread = m[2];
            std::string module = m[3];
            // The module is set to the right in 12 columns: "dorsk.dll" has 9 characters and needs
            // 3 spaces before it. A longer name fills the field by itself and may then have no
            // padding.
            line.wellFormed = module.size() >= 12 && (module.size() == 12 || module[0] != ' ');
            line.module = module.substr(module.find_first_not_of(' '));
            line.function = m[4];
            line.message = m[5];
        }
        // A line that does not fit the layout is kept with its raw text, so it still counts and
        // can be shown.
        lines.push_back(line);
    }
    return lines;
}

std::vector<LogLine> ReadLog()
{
    return ParseLog(ReadBytes(LogPath()));
}

// Leaves out the time and the thread, which change from run to run, and the module, so that logs
// can be compared as plain text. A line of the wrong form is marked and given whole, so it cannot
// pass for a good entry.
std::vector<std::string> LogEntriesOf(const std::string &bytes)
{
    std::vector<std::string> entries;
    for (const LogLine &line : ParseLog(bytes))
        entries.push_back(line.wellFormed ? line.function + " " + line.message : "<malformed> " + line.raw);
    return entries;
}

std::vector<std::string> LogEntries()
{
    return LogEntriesOf(ReadBytes(LogPath()));
}

// Separators go between the lines only. An empty list and a list of one empty line both give "".
std::string Join(const std::vector<std::string> &lines, const std::string &separator)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); i++)
        out += (i ? separator : "") + lines[i];
    return out;
}

// Shared by the hook and the captures, since a function with the signature of the system call has
// no object to write to. There is one set for the whole program, so a new DiscardCapture also
// clears what an older one would show.
static int g_cDiscarded;
static std::string g_discardedText;

static std::string ReadByHandle(HANDLE hFile)
{
    std::string bytes;
    char buffer[4096];
    OVERLAPPED ov = {};
    DWORD cbRead = 0;
    // Positional reads: the report's own file position is not ours to move.
    while (ReadFile(hFile, buffer, sizeof(buffer), &cbRead, &ov) && cbRead > 0) {
        bytes.append(buffer, cbRead);
        // Each read starts where the last one ended. A read at the end of the file either fails or
        // gives 0 bytes, and both end the loop. Only the low half of the offset is moved, which is
        // enough for files below 4 GiB.
        ov.Offset += cbRead;
    }
    return bytes;
}

// Stands in for the system call in the report code. Only a request to delete counts as a discard;
// others just pass through. The real call is made in each case and its result returned, so the
// report code goes on as it would without the hook.
static BOOL WINAPI CapturingSetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS eClass, LPVOID pvInfo,
                                                       DWORD cbInfo)
{
    if (eClass == FileDispositionInfo && ((FILE_DISPOSITION_INFO *)pvInfo)->DeleteFile) {
        g_cDiscarded++;
        // The text is taken before the file is marked for deletion. Each discard replaces the text
        // of the one before, so Text gives the last, while Count gives them all.
        g_discardedText = Utf16leToUtf8(ReadByHandle(hFile));
    }
    return RealReportOs().pfnSetFileInformationByHandle(hFile, eClass, pvInfo, cbInfo);
}

DiscardCapture::DiscardCapture()
{
    TestApi()->pReportOs->pfnSetFileInformationByHandle = CapturingSetFileInformationByHandle;
    g_cDiscarded = 0;
    g_discardedText.clear();
}

int DiscardCapture::Count() const { return g_cDiscarded; }
std::string DiscardCapture::Text() const { return g_discardedText; }

// Writes in chunks of 1 KiB until the disk is full (or 16 MiB, no small disk).
static DWORD FillUp(const std::wstring &path, DWORD *pdwError)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        *pdwError = GetLastError();
        return 0;
    }
    std::string chunk(1024, 'f');
    DWORD cbTotal = 0, cbWritten = 0;
    // A chunk that fits only in part ends the loop and is not counted, so the total is a multiple
    // of 1024. The limit of 16 MiB keeps a wrongly mapped drive from being filled up.
    while (cbTotal < 16 * 1024 * 1024 && WriteFile(h, chunk.data(), (DWORD)chunk.size(), &cbWritten, NULL) &&
           cbWritten == chunk.size())
        cbTotal += cbWritten;
    *pdwError = GetLastError();
    // The error is fetched before this, because closing the handle could replace it.
    CloseHandle(h);
    return cbTotal;
}

// Measures the disk by filling it, then fills it again up to cbLeft bytes. The result has a skip
// text when no small disk is on offer, a problem text when the disk is not as expected, and
// neither when it is ready; the filler file then stays on the disk.
SmallDisk FillSmallDisk(DWORD cbLeft)
{
    SmallDisk disk;
    std::wstring drive = Env(L"DORSK_DISKFULL");
    if (drive.empty()) {
        disk.skip = "run through fault_diskfull.sh, which maps a small tmpfs as a drive";
        return disk;
    }
    // 11 is the length of "unavailable"; the whole value is shown, so a reason given behind the
    // word gets into the skip text.
    if (drive.compare(0, 11, L"unavailable") == 0) {
        disk.skip = "no small disk to fill: " + ToUtf8(drive);
        return disk;
    }
    disk.root = drive + L"\\";
    disk.filler = disk.root + L"filler.bin";
    // First: a plain write there fails once the disk is full, so this is the small disk.
    disk.cbFree = FillUp(disk.filler, &disk.dwFullError);
    // The measuring file has to go first, or there would be no room for the second filler.
    DeleteFileW(disk.filler.c_str());
    // The order of these tests matters: cbFree must be known to be above cbLeft before the two are
    // subtracted, or the unsigned result would wrap. With 65536 bytes free and 4096 to leave, the
    // filler gets 61440 bytes.
    if (disk.cbFree == 0)
        disk.problem = "cannot create a file on " + ToUtf8(drive);
    else if (disk.cbFree >= 16u * 1024 * 1024 || disk.cbFree <= cbLeft)
        disk.problem = "the disk took " + std::to_string(disk.cbFree) + " bytes: not the small disk";
    else if (!WriteBytes(disk.filler, std::string(disk.cbFree - cbLeft, 'f')))
        disk.problem = "cannot fill the disk again";
    return disk;
}

void UseLibrary(Scan &scan, const wchar_t *pwszDll, const wchar_t *pwszName)
{
    // A failed ASSERT leaves only this function: the test that called it goes on unless it looks,
    // and the scan keeps the library it had.
    ASSERT_TRUE(CopyToWork(BinPath(pwszDll), pwszName)) << ToUtf8(pwszDll);
    scan.Library(WorkDir(), pwszName);
}

// Clears the log, makes the call with the log switched on, and only then reads the report and the
// log, so the entries belong to this one call. A file already at the path is not removed first, so
// bExists is true for an older one too. Without a file, bytes and text stay empty.
Outcome WriteReport(Scan &scan, const std::wstring &path, PFN_WRITE_RAW pfn)
{
    Outcome out;
    ResetLog();
    out.bResult = scan.Write(path, 1, pfn);
    out.bExists = FileExists(path);
    if (out.bExists) {
        out.bytes = ReadBytes(path);
        out.text = Utf16leToUtf8(out.bytes);
    }
    out.log = LogEntries();
    return out;
}

// The match is on the whole entry and the first one counts; it is part of the result. An empty
// list means that there is none.
std::vector<std::string> LogFrom(const std::vector<std::string> &log, const std::string &first)
{
    for (size_t i = 0; i < log.size(); i++)
        if (log[i] == first)
            return std::vector<std::string>(log.begin() + i, log.end());
    return {};
}

// A code that is not in the table is given as a decimal number, so the result is never empty.
// Success reads "0", the same as its number.
std::string ErrorName(DWORD dwError)
{
    static const std::pair<DWORD, const char *> names[] = {
        { ERROR_SUCCESS, "0" },
        { ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND" },
        { ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED" },
        { ERROR_INVALID_DATA, "ERROR_INVALID_DATA" },
        { ERROR_WRITE_FAULT, "ERROR_WRITE_FAULT" },
        { ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION" },
        { ERROR_LOCK_VIOLATION, "ERROR_LOCK_VIOLATION" },
        { ERROR_DISK_FULL, "ERROR_DISK_FULL" },
        { ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER" },
        { ERROR_INVALID_NAME, "ERROR_INVALID_NAME" },
        { ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS" },
        { ERROR_TOO_MANY_OPEN_FILES, "ERROR_TOO_MANY_OPEN_FILES" },
    };
    for (const auto &n : names)
        if (n.first == dwError)
            return n.second;
    return std::to_string(dwError);
}

std::vector<std::string> Tail(const std::vector<std::string> &lines, size_t n)
{
    // The smaller of the two counts is taken, as a step back beyond the first line would be
    // invalid. A list shorter than n comes back whole.
    return std::vector<std::string>(lines.end() - std::min(n, lines.size()), lines.end());
}

std::wstring QuoteArg(const std::wstring &arg)
{
    // An argument without blanks, tabs or quotes needs no quoting. An empty one does: without its
    // quotes it would vanish from the command line and the later arguments would move up.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    // The program must get each inner quote as a character and not as the end of the argument: say
    // "hi" becomes "say \"hi\"" on the command line.
    for (wchar_t ch : arg)
        out += ch == L'"' ? std::wstring(L"\\\"") : std::wstring(1, ch);
    return out + L"\"";
}

// Returns "" when the program runs, and the caller then owns the two handles in *pInfo; else it
// returns the reason. A NULL for hOutput or hError leaves the child with this program's own
// stream. Handles that are given must be inheritable.
std::string StartProgram(const std::wstring &exe, const std::vector<std::wstring> &args, const ProgramPlace &place,
                         HANDLE hOutput, HANDLE hError, PROCESS_INFORMATION *pInfo)
{
    // The TRUE makes the input file's handle inheritable; without it the child could not read from
    // it.
    SECURITY_ATTRIBUTES sa = { sizeof(sa), NULL, TRUE };
    HANDLE hInput = NULL;
    if (!place.input.empty()) {
        hInput = CreateFileW(place.input.c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, NULL);
        if (hInput == INVALID_HANDLE_VALUE)
            return "cannot open the input file (error " + std::to_string(GetLastError()) + ")";
    }
    std::wstring cmd = QuoteArg(exe);
    for (const auto &arg : args)
        cmd += L" " + QuoteArg(arg);
    // CreateProcessW may write into its command line, so it gets a buffer of its own and not the
    // string's constant text.
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(L'\0');
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    // STARTF_USESTDHANDLES applies to all three streams at once, so as soon as one is redirected
    // the others are filled with this program's own. Handles are inherited only in that case.
    BOOL bRedirect = hInput != NULL || hOutput != NULL || hError != NULL;
    if (bRedirect) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = hInput != NULL ? hInput : GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = hOutput != NULL ? hOutput : GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = hError != NULL ? hError : GetStdHandle(STD_ERROR_HANDLE);
    }
    memset(pInfo, 0, sizeof(*pInfo));
    BOOL bStarted = CreateProcessW(exe.c_str(), line.data(), NULL, NULL, bRedirect, 0, NULL,
                                   place.folder.empty() ? NULL : place.folder.c_str(), &si, pInfo);
    // Saved before CloseHandle, which could change it. The child has its own copy of the input
    // handle, so ours can be closed as soon as it has started.
    DWORD dwError = GetLastError();
    if (hInput != NULL)
        CloseHandle(hInput);
    return bStarted ? std::string() : "cannot start the program (error " + std::to_string(dwError) + ")";
}

// Ends when the last write end of the pipe is closed, because the read then fails. The caller must
// have closed its own write end before, or this would wait forever.
static std::string DrainPipe(HANDLE hRead)
{
    std::string text;
    char buf[4096];
    DWORD cb = 0;
    while (ReadFile(hRead, buf, sizeof(buf), &cb, NULL) && cb > 0)
        text.append(buf, cb);
    return text;
}

// Lets a second thread drain a pipe. The object belongs to the caller and must live until the
// thread has ended; only then may text be read.
struct PipeReader {
    HANDLE hRead;
    std::string text;
    static DWORD WINAPI Run(LPVOID pv)
    {
        PipeReader *pThis = (PipeReader *)pv;
        pThis->text = DrainPipe(pThis->hRead);
        return 0;
    }
};

ProgramRun RunProgram(const std::wstring &exe, const std::vector<std::wstring> &args, const ProgramPlace &place)
{
    ProgramRun run;
    SECURITY_ATTRIBUTES sa = { sizeof(sa), NULL, TRUE };
    HANDLE hOutRead, hOutWrite, hErrRead, hErrWrite;
    CreatePipe(&hOutRead, &hOutWrite, &sa, 0);
    CreatePipe(&hErrRead, &hErrWrite, &sa, 0);
    // Both ends were made inheritable, but the child needs only the write ends. The read ends stay
    // with this process alone.
    SetHandleInformation(hOutRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(hErrRead, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION pi;
    std::string problem = StartProgram(exe, args, place, hOutWrite, hErrWrite, &pi);
    // The child has its own copies by now. If ours stayed open, the pipes would never end and
    // DrainPipe would not return, even after the child is gone.
    CloseHandle(hOutWrite);
    CloseHandle(hErrWrite);
    if (problem.empty()) {
        // Both pipes at once: a child that fills one while we wait on the other would hang.
        PipeReader errReader = { hErrRead, std::string() };
        HANDLE hThread = CreateThread(NULL, 0, PipeReader::Run, &errReader, 0, NULL);
        run.out = DrainPipe(hOutRead);
        // errReader lies on this function's stack and the thread writes to it, so the thread must
        // be over before its text is taken.
        WaitForSingleObject(hThread, INFINITE);
        CloseHandle(hThread);
        run.err = errReader.text;
        // The pipes may end before the process does, as a program can close its streams early.
        // Only after this wait is the exit code final.
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &run.dwExitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    } else {
        // A program that did not start is told by the text in err; no exit code is set for it.
        run.err = problem;
    }
    CloseHandle(hOutRead);
    CloseHandle(hErrRead);
    return run;
}

bool IsTrap(const EXCEPTION_RECORD *pRecord)
{
    // GCC's checks trap with ud2 (0F 0B); clang's with ud1l <kind>(%eax),%eax
    // (0F B9 40 <kind>), the kind naming the check that failed
    const BYTE *pbCode = (const BYTE *)pRecord->ExceptionAddress;
    // The tests run from left to right, so the code bytes are read only for an illegal instruction
    // with an address that is not null.
    return pRecord->ExceptionCode == EXCEPTION_ILLEGAL_INSTRUCTION && pbCode != NULL && pbCode[0] == 0x0F &&
           (pbCode[1] == 0x0B || pbCode[1] == 0xB9);
}

// Writes "name+0xoffset" and the command that turns it into a source line. An address in no loaded
// module, such as a jump into data, is printed as a bare pointer.
void DescribeCodeAddress(const void *pvAddress, char *pszOut, size_t cbOut)
{
    HMODULE hModule = NULL;
    char szModule[MAX_PATH] = "?";
    // The first flag makes the second argument an address and not a module's name. The other
    // leaves the module's reference count alone, so there is nothing to release afterwards.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCSTR)pvAddress, &hModule)) {
        snprintf(pszOut, cbOut, "%p", pvAddress);
        return;
    }
    GetModuleFileNameA(hModule, szModule, MAX_PATH);
    const char *pszName = strrchr(szModule, '\\');
    pszName = pszName != NULL ? pszName + 1 : szModule;
    DWORD dwOffset = (DWORD)((const BYTE *)pvAddress - (const BYTE *)hModule);
    // A module handle is the address at which the module is loaded, and its headers lie there.
    const IMAGE_DOS_HEADER *pDos = (const IMAGE_DOS_HEADER *)hModule;
    const IMAGE_NT_HEADERS *pNt = (const IMAGE_NT_HEADERS *)((const BYTE *)hModule + pDos->e_lfanew);
    // addr2line wants addresses as the file has them, so the header's image base is added to the
    // offset: offset 0x1234 with the base 0x10000000 gives 0x10001234.
    snprintf(pszOut, cbOut, "%s+0x%lx (i686-w64-mingw32-addr2line -e bin/%s 0x%lx)", pszName, (unsigned long)dwOffset,
             pszName, (unsigned long)(pNt->OptionalHeader.ImageBase + dwOffset));
}

// Runs this same program again for one test only. Disabled tests are allowed, so a test meant only
// as a child can carry the DISABLED_ prefix and stay out of normal runs. With bQuiet all three
// streams go to NUL; else the child shares ours.
bool StartChildTest(const char *pszTest, PROCESS_INFORMATION *pInfo, bool bQuiet)
{
    wchar_t wszExe[MAX_PATH];
    GetModuleFileNameW(NULL, wszExe, MAX_PATH);
    ProgramPlace place;
    HANDLE hNul = NULL;
    if (bQuiet) {
        place.input = L"NUL";
        SECURITY_ATTRIBUTES sa = { sizeof(sa), NULL, TRUE };
        hNul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, NULL);
        if (hNul == INVALID_HANDLE_VALUE) {
            // A zeroed structure tells the caller that there is no process to wait for or to
            // close.
            memset(pInfo, 0, sizeof(*pInfo));
            return false;
        }
    }
    std::vector<std::wstring> args = { L"--gtest_filter=" + FromUtf8(pszTest), L"--gtest_also_run_disabled_tests" };
    bool bStarted = StartProgram(wszExe, args, place, hNul, hNul, pInfo).empty();
    if (hNul != NULL)
        CloseHandle(hNul);
    return bStarted;
}

// Returns true if the child ended by itself in time. In either case the child's handles are closed
// and *pInfo is zeroed, so it can be used only once per started child.
bool WaitForChild(PROCESS_INFORMATION *pInfo, DWORD dwMs, DWORD dwHungExit, DWORD *pdwExit)
{
    bool bEnded = WaitForSingleObject(pInfo->hProcess, dwMs) == WAIT_OBJECT_0;
    if (!bEnded) {
        TerminateProcess(pInfo->hProcess, dwHungExit);   // our own child, by its handle
        // TerminateProcess only begins the end of the process. The wait lets it finish, so that
        // the exit code read below is the final one.
        WaitForSingleObject(pInfo->hProcess, 5000);
    }
    *pdwExit = dwHungExit;
    GetExitCodeProcess(pInfo->hProcess, pdwExit);
    CloseHandle(pInfo->hThread);
    CloseHandle(pInfo->hProcess);
    // Keeps the closed handles from being used or closed a second time.
    memset(pInfo, 0, sizeof(*pInfo));
    return bEnded;
}

// The events of a part are named after the test program and the part, so
// that parts and test programs running at once never share them; the child
// learns the stem from DORSK_PART. Auto-reset: one set per step.
static const wchar_t g_wszPartVar[] = L"DORSK_PART";

// The parent creates the events, unset, and the child opens them by the same name. Opening fails
// with NULL in a process that no ChildPart has started. The child gets the rights to set and to
// wait, which are all it needs.
static HANDLE PartEvent(const std::wstring &stem, const wchar_t *pwszWhich, bool bCreate)
{
    std::wstring name = stem + pwszWhich;
    return bCreate ? CreateEventW(NULL, FALSE, FALSE, name.c_str())
                   : OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
}

ChildPart::ChildPart(const char *pszTest, const std::vector<std::pair<std::wstring, std::wstring>> &vars,
                     bool bQuiet)
{
    static LONG s_lParts;
    // The process id and a running number make a stem such as "Local\dorsk.part.1234.1", which no
    // other part alive at the time has.
    std::wstring stem = L"Local\\dorsk.part." + std::to_wstring(GetCurrentProcessId()) + L"." +
                        std::to_wstring(InterlockedIncrement(&s_lParts));
    // Both events exist before the child starts, so it can open them however fast it is.
    m_hReady = PartEvent(stem, L".ready", true);
    m_hGo = PartEvent(stem, L".go", true);
    if (m_hReady == NULL || m_hGo == NULL)
        return;
    // A child gets a copy of its parent's environment when it starts, so the variables are set
    // just for that moment. Afterwards they are removed, not put back to an earlier value, so vars
    // should name only variables this process does not use.
    SetEnvironmentVariableW(g_wszPartVar, stem.c_str());
    for (const auto &var : vars)
        SetEnvironmentVariableW(var.first.c_str(), var.second.c_str());
    if (!StartChildTest(pszTest, &m_pi, bQuiet))
        memset(&m_pi, 0, sizeof(m_pi));
    SetEnvironmentVariableW(g_wszPartVar, NULL);
    for (const auto &var : vars)
        SetEnvironmentVariableW(var.first.c_str(), NULL);
}

ChildPart::~ChildPart()
{
    // A child still running is told to go on and waited for, or ended after the time limit, so
    // none outlives its part. This comes before the events are closed.
    if (Started())
        Finish();
    if (m_hReady != NULL)
        CloseHandle(m_hReady);
    if (m_hGo != NULL)
        CloseHandle(m_hGo);
}

bool ChildPart::WaitReady(DWORD dwMs)
{
    if (!Started())
        return false;
    // The process is waited for as well, so a child that dies before it is ready ends the wait at
    // once instead of using up the time. If both are set, the lower index is reported and the
    // child counts as ready.
    HANDLE ah[2] = { m_hReady, m_pi.hProcess };
    return WaitForMultipleObjects(2, ah, FALSE, dwMs) == WAIT_OBJECT_0;
}

void ChildPart::Go()
{
    // The event stays set until a wait takes it, so the step is not lost when the child has not
    // yet come to its wait.
    if (m_hGo != NULL)
        SetEvent(m_hGo);
}

// Returns the child's exit code, or STILL_ACTIVE if it had to be ended. A further call finds no
// child and gives the same code again.
DWORD ChildPart::Finish(DWORD dwMs)
{
    if (!Started())
        return m_dwExit;
    // A child that still waits for its parent is let go first, or it would sit there until the
    // time is up.
    Go();
    // The code is set once more after a timeout, since the child may end by itself just before it
    // is stopped and leave a code of its own.
    if (!WaitForChild(&m_pi, dwMs, STILL_ACTIVE, &m_dwExit))
        m_dwExit = STILL_ACTIVE;
    return m_dwExit;
}

// Called in the child. False means that there is no event to set, as when the test is run by hand
// and not by a ChildPart.
bool TellParentReady()
{
    HANDLE hReady = PartEvent(Env(g_wszPartVar), L".ready", false);
    if (hReady == NULL)
        return false;
    bool bSet = SetEvent(hReady) != 0;
    CloseHandle(hReady);
    return bSet;
}

// False stands for both a missing event and a time that ran out. The wait takes the signal with
// it, so a second call needs another Go from the parent.
bool WaitForParentGo(DWORD dwMs)
{
    HANDLE hGo = PartEvent(Env(g_wszPartVar), L".go", false);
    if (hGo == NULL)
        return false;
    bool bGo = WaitForSingleObject(hGo, dwMs) == WAIT_OBJECT_0;
    CloseHandle(hGo);
    return bGo;
}

} // namespace dorsk_test
