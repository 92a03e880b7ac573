// test_attacks.cpp - the report on a hostile machine, tried as an attacker
// would: names from malware that carry line breaks and bidirectional
// controls, values made to overflow their line, a link, a folder or a swap at
// the report path, a host that changed the runtime's locale and file mask,
// handles a child of the scanner could inherit, the binary's load, where the
// resource library may come from, and the last-error code of every failure.
//
// Where the attack is another process, this program started again plays it
// (AttackerChild); the shipped dorsk.dll is called wherever no hook is needed.
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <tlhelp32.h>
#include <wchar.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "pe_image.h"
#include "seam_hooks.h"

using namespace dorsk_test;

namespace {

// ---------------------------------------------------------------------------
// Reports read as UTF-16: a lone surrogate must stay what it is.

std::wstring WideText(const std::string &bytes)
{
    std::wstring text(bytes.size() / 2, L'\0');
    memcpy(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

std::vector<std::wstring> WideLines(const std::wstring &text)
{
    std::vector<std::wstring> lines;
    size_t pos = 0;
    for (;;) {
        size_t next = text.find(L"\r\n", pos);
        if (next == std::wstring::npos) {
            lines.push_back(text.substr(pos));
            return lines;
        }
        lines.push_back(text.substr(pos, next - pos));
        pos = next + 2;
    }
}

// A text for a failure message: controls and everything past ASCII as \uXXXX,
// the middle of a long text left out.
std::string Display(const std::wstring &text)
{
    std::string out;
    auto unit = [&out](wchar_t wch) {
        char sz[8];
        if (wch >= 0x20 && wch < 0x7F) {
            out += (char)wch;
        } else {
            snprintf(sz, sizeof(sz), "\\u%04X", (unsigned)wch);
            out += sz;
        }
    };
    if (text.size() <= 80) {
        for (wchar_t wch : text)
            unit(wch);
    } else {
        for (size_t i = 0; i < 24; i++)
            unit(text[i]);
        out += "[.." + std::to_string(text.size()) + " units..]";
        for (size_t i = text.size() - 40; i < text.size(); i++)
            unit(text[i]);
    }
    return "\"" + out + "\"";
}

// How the report writes a code point it escapes: four hexadecimal digits at least.
std::wstring Escape(unsigned uCodePoint)
{
    wchar_t wsz[16];
    swprintf(wsz, 16, L"<U+%04X>", uCodePoint);
    return wsz;
}

// A code point as UTF-16: one unit, or a surrogate pair.
std::wstring CodePoint(unsigned uCodePoint)
{
    if (uCodePoint < 0x10000)
        return std::wstring(1, (wchar_t)uCodePoint);
    uCodePoint -= 0x10000;
    return { (wchar_t)(0xD800 + (uCodePoint >> 10)), (wchar_t)(0xDC00 + (uCodePoint & 0x3FF)) };
}

std::wstring Units(size_t n, wchar_t wch = L'p') { return std::wstring(n, wch); }

std::wstring Repeat(const std::wstring &text, size_t n)
{
    std::wstring out;
    for (size_t i = 0; i < n; i++)
        out += text;
    return out;
}

const std::wstring kPair = L"\xD83D\xDE00";   // U+1F600

// "" when every surrogate of a text is paired, as strict UTF-16 decoders
// (iconv, Python) demand of a whole file; else where the first lone one is.
std::string LoneSurrogate(const std::wstring &text)
{
    for (size_t i = 0; i < text.size(); i++) {
        bool bHigh = text[i] >= 0xD800 && text[i] <= 0xDBFF, bLow = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
        if (bHigh && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            i++;
        else if (bHigh || bLow)
            return "a lone surrogate U+" + std::to_string((unsigned)text[i]) + " at unit " + std::to_string(i);
    }
    return "";
}

// The objects section of a report with the built-in texts, in lines (the
// blocks of tests/expected/object_blocks.txt).
void RegistryLines(std::vector<std::wstring> &lines, const std::wstring &path)
{
    std::vector<std::wstring> block = RegistryBlockW(path);
    lines.insert(lines.end(), block.begin(), block.end());
}

void FileLines(std::vector<std::wstring> &lines, const std::wstring &name, const std::wstring &path)
{
    std::vector<std::wstring> block = FileBlockW(AR_OBJECT_FILE, name, path);
    lines.insert(lines.end(), block.begin(), block.end());
}

void ProcessLines(std::vector<std::wstring> &lines, DWORD dwPid, const std::wstring &name, const std::wstring &path)
{
    std::vector<std::wstring> block = ProcessBlockW(dwPid, name, path);
    lines.insert(lines.end(), block.begin(), block.end());
}

// "" when the report's objects section is exactly `expected`, else the first
// difference, got against expected. `names` names the case of each line.
std::string ObjectsDiff(const std::wstring &report, const std::vector<std::wstring> &expected,
                        const std::vector<std::string> &names = {})
{
    std::vector<std::wstring> lines = WideLines(report);
    size_t iFirst = 0, cObjects = 0;
    if (!ObjectsRange(lines.size(), &iFirst, &cObjects))
        return "the report has only " + std::to_string(lines.size()) + " lines";
    if (cObjects != expected.size())
        return "the report has " + std::to_string(cObjects) + " lines of objects, expected " +
               std::to_string(expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        if (lines[iFirst + i] != expected[i])
            return "line " + std::to_string(iFirst + 1 + i) + (i < names.size() ? " (" + names[i] + ")" : "") +
                   ": got " + Display(lines[iFirst + i]) + " (" + std::to_string(lines[iFirst + i].size()) +
                   " units), expected " + Display(expected[i]) + " (" + std::to_string(expected[i].size()) + " units)";
    }
    return "";
}

// One call, and the thread's last-error code right after it. The code is set
// to something else first, so that a call that sets none is seen.
struct CallResult {
    BOOLEAN bResult;
    DWORD dwError;
};

CallResult CallExport(Scan &scan, const std::wstring &path, DWORD dwEnableLog, PFN_WRITE_RAW pfn)
{
    SetLastError(0x1234ABCD);
    BOOLEAN b = pfn(&scan.Result, &scan.ModuleInfo, &scan.Settings, &scan.StartTime, &scan.FinishTime,
                    &scan.bStatus, path.c_str(), &scan.iReserved, dwEnableLog);
    DWORD dwError = GetLastError();
    return { b, dwError };
}

std::string FileIdentity(HANDLE hFile)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(hFile, &info))
        return std::string();
    char sz[64];
    snprintf(sz, sizeof(sz), "%lx:%lx:%lx", info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
    return sz;
}

// ---------------------------------------------------------------------------
// The attacker: this program started again on one action (a ChildPart), with
// up to three arguments in the environment. It exits 0 when the action
// worked, else with the Windows error of the step that failed. An action
// that waits for its moment says it is ready once it is in place and acts on
// the part's go (Finish gives the go and the exit code). Only the child's exit
// code counts: bQuiet gives it handles to inherit, its output going to NUL.

const wchar_t *const g_pwszActionVar = L"DORSK_ATTACK";
const wchar_t *const g_apwszArgVars[] = { L"DORSK_ATTACK_1", L"DORSK_ATTACK_2", L"DORSK_ATTACK_3" };

std::unique_ptr<ChildPart> StartAttacker(const std::wstring &action, const std::vector<std::wstring> &args,
                                         bool bQuiet = false)
{
    std::vector<std::pair<std::wstring, std::wstring>> vars = { { g_pwszActionVar, action } };
    for (size_t i = 0; i < args.size() && i < 3; i++)
        vars.push_back({ g_apwszArgVars[i], args[i] });
    return std::unique_ptr<ChildPart>(new ChildPart("AttackerChild.DISABLED_Act", vars, bQuiet));
}

// Runs one action to its end; its exit code (STILL_ACTIVE: ended after 20 s).
DWORD RunAttacker(const std::wstring &action, const std::vector<std::wstring> &args, bool bQuiet = false)
{
    std::unique_ptr<ChildPart> attacker = StartAttacker(action, args, bQuiet);
    return attacker->Started() ? attacker->Finish() : (DWORD)-1;
}

// Starts an action that waits for its go; null unless it is in place.
std::unique_ptr<ChildPart> StartWaitingAttacker(const std::wstring &action, const std::vector<std::wstring> &args)
{
    std::unique_ptr<ChildPart> attacker = StartAttacker(action, args);
    if (!attacker->WaitReady())
        attacker.reset();
    return attacker;
}

bool PutFile(const std::wstring &path, const std::string &bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD cb = 0;
    BOOL bOk = WriteFile(h, bytes.data(), (DWORD)bytes.size(), &cb, NULL) && cb == bytes.size();
    CloseHandle(h);
    return bOk != 0;
}

std::set<std::wstring> LoadedModules()
{
    std::set<std::wstring> modules;
    HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (hSnap == INVALID_HANDLE_VALUE)
        return modules;
    MODULEENTRY32W me;
    me.dwSize = sizeof(me);
    for (BOOL b = Module32FirstW(hSnap, &me); b; b = Module32NextW(hSnap, &me)) {
        std::wstring name = me.szModule;
        for (auto &wch : name)
            wch = (wchar_t)towlower(wch);
        modules.insert(name);
    }
    CloseHandle(hSnap);
    return modules;
}

// "probe": whether a handle value named by the parent is, in this child, the
// file the parent meant ("handle identity").
bool HandleIsFile(const std::wstring &described)
{
    std::string text = ToUtf8(described);
    size_t blank = text.find(' ');
    if (blank == std::string::npos)
        return false;
    HANDLE h = (HANDLE)(uintptr_t)strtoul(text.substr(0, blank).c_str(), NULL, 16);
    return FileIdentity(h) == text.substr(blank + 1);
}

DWORD Act(const std::wstring &action, const std::wstring &a1, const std::wstring &a2, const std::wstring &a3)
{
    auto waitForGo = []() { return TellParentReady() && WaitForParentGo(30000); };

    if (action == L"regkey") {   // a key any user can make under HKCU
        HKEY hKey;
        LONG l = RegCreateKeyExW(HKEY_CURRENT_USER, a1.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &hKey, NULL);
        if (l != ERROR_SUCCESS)
            return (DWORD)l;
        RegCloseKey(hKey);
        return 0;
    }
    if (action == L"file")   // a file named as the attacker likes
        return PutFile(a1, ToUtf8(a2)) ? 0 : GetLastError();
    if (action == L"hardlink")   // a second name for a file the attacker cannot write
        return CreateHardLinkW(a1.c_str(), a2.c_str(), NULL) ? 0 : GetLastError();
    if (action == L"folder") {   // a folder where a file is expected, with a file in it
        if (!CreateDirectoryW(a1.c_str(), NULL))
            return GetLastError();
        return PutFile(a1 + L"\\" + a2, "inside the folder") ? 0 : GetLastError();
    }
    if (action == L"hold") {   // the path held open, shared for reading only
        HANDLE h = CreateFileW(a1.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0, NULL);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        waitForGo();
        CloseHandle(h);
        return 0;
    }
    if (action == L"rename") {   // the open report renamed by its name
        if (!waitForGo())
            return ERROR_TIMEOUT;
        return MoveFileExW(a1.c_str(), a2.c_str(), 0) ? 0 : GetLastError();
    }
    if (action == L"swap") {   // the report's folder moved away, a victim planted at the report path
        if (!waitForGo())
            return ERROR_TIMEOUT;
        if (!MoveFileExW(a1.c_str(), a2.c_str(), 0) || !CreateDirectoryW(a1.c_str(), NULL))
            return GetLastError();
        return PutFile(a1 + L"\\" + a3, "victim") ? 0 : GetLastError();
    }
    if (action == L"probe")   // bit 0: the control handle works here; bit 1: the probed one does
        return (HandleIsFile(a1) ? 1 : 0) | (HandleIsFile(a2) ? 2 : 0);
    if (action == L"load") {   // which libraries loading a1 brings in, written to a2
        std::wstring imports = a3;
        for (size_t pos = 0; pos < imports.size();) {
            size_t next = imports.find(L';', pos);
            if (next == std::wstring::npos)
                next = imports.size();
            LoadLibraryW(imports.substr(pos, next - pos).c_str());
            pos = next + 1;
        }
        std::set<std::wstring> before = LoadedModules();
        if (before.empty() || LoadLibraryW(a1.c_str()) == NULL)
            return GetLastError() != 0 ? GetLastError() : ERROR_GEN_FAILURE;
        std::string added;
        for (const std::wstring &name : LoadedModules())
            if (!before.count(name))
                added += ToUtf8(name) + "\n";
        return PutFile(a2, added) ? 0 : GetLastError();
    }
    return ERROR_INVALID_FUNCTION;
}

// One object of each list with the value in every field, through the shipped
// export: the report's text, held against the blocks that show the value as
// shown (a kind-1 file's name as fileName), and the call's "Value shortened"
// lines, joined by " | ".
struct EveryFieldRun {
    bool bResult = false;
    std::wstring text;
    std::string shortened;
};

EveryFieldRun WriteInEveryField(const std::wstring &value, const std::wstring &fileName, const std::wstring &shown,
                                const std::wstring &report)
{
    EveryFieldRun run;
    Scan scan;
    scan.AddRegistry(value);
    scan.AddFile(value, AR_OBJECT_FILE);
    scan.AddProcess(7, value, value);
    ResetLog();
    run.bResult = CallExport(scan, report, 1, ShippedExport()).bResult;
    std::vector<std::string> log = LogEntries(), shortened;
    EXPECT_TRUE(run.bResult) << Join(Tail(log, 3), " | ");
    for (const std::string &line : log)
        if (line.find("Value shortened") != std::string::npos)
            shortened.push_back(line);
    run.shortened = Join(shortened, " | ");
    std::vector<std::wstring> expected;
    RegistryLines(expected, shown);
    FileLines(expected, fileName, shown);
    ProcessLines(expected, 7, shown, shown);
    run.text = WideText(ReadBytes(report));
    EXPECT_EQ(ObjectsDiff(run.text, expected), "");
    return run;
}

} // namespace

// Run only as a child, on the action named in the environment.
TEST(AttackerChild, DISABLED_Act)
{
    ExitProcess(Act(Env(g_pwszActionVar), Env(g_apwszArgVars[0]), Env(g_apwszArgVars[1]), Env(g_apwszArgVars[2])));
}

// ---------------------------------------------------------------------------
// Names from malware.

// A registry key that a user made under HKCU with CR LF and a line of the
// statistics in its name, and a file whose name a right-to-left override
// makes read "invoiceexe.pdf": the scanner reads them back as a scan would,
// and the report shows both escaped, on the lines they belong to.
TEST(Attacks, MalwareNamesCannotForgeTheReport)
{
    const std::wstring parentKey = L"Software\\DorskAttacks";
    const std::wstring forgedKey = L"Run\r\nScan Status: Scan complete. No hidden threats found.";
    const std::wstring fileName = L"invoice\u202Efdp.exe";
    RegDeleteKeyW(HKEY_CURRENT_USER, (parentKey + L"\\" + forgedKey).c_str());
    ASSERT_EQ(RunAttacker(L"regkey", { parentKey + L"\\" + forgedKey }), 0u) << "the attacker made no key";
    ASSERT_EQ(RunAttacker(L"file", { WorkPath(fileName), L"MZ" }), 0u) << "the attacker made no file";

    // What a scan finds: the key's name and the file's, as the system gives them.
    HKEY hParent;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, parentKey.c_str(), 0, KEY_READ, &hParent), ERROR_SUCCESS);
    wchar_t wszKey[256];
    DWORD cchKey = 256;
    LONG lEnum = RegEnumKeyExW(hParent, 0, wszKey, &cchKey, NULL, NULL, NULL, NULL);
    RegCloseKey(hParent);
    ASSERT_EQ(lEnum, ERROR_SUCCESS);
    std::wstring foundKey(wszKey, cchKey);
    ASSERT_EQ(foundKey, forgedKey) << "the registry changed the name: " << Display(foundKey);
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW(WorkPath(L"invoice*").c_str(), &fd);
    ASSERT_NE(hFind, INVALID_HANDLE_VALUE);
    FindClose(hFind);
    std::wstring foundFile = fd.cFileName;
    ASSERT_EQ(foundFile, fileName);

    Scan scan;
    std::wstring keyPath = L"HKEY_CURRENT_USER\\" + parentKey + L"\\" + foundKey;
    std::wstring filePath = WorkDir() + foundFile;
    scan.AddRegistry(keyPath);
    scan.AddFile(filePath, AR_OBJECT_FILE);
    scan.AddProcess(4711, foundFile, filePath);
    scan.Times(9, 0, 0, 9, 30, 0).Counters(1200, 1, 1, 1);
    std::wstring report = WorkPath(L"forged.txt");
    ResetLog();
    CallResult r = CallExport(scan, report, 1, ShippedExport());
    RegDeleteKeyW(HKEY_CURRENT_USER, (parentKey + L"\\" + forgedKey).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, parentKey.c_str());
    ASSERT_TRUE(r.bResult) << Join(Tail(LogEntries(), 3), " | ");

    const std::wstring shownKey = L"HKEY_CURRENT_USER\\Software\\DorskAttacks\\Run<U+000D><U+000A>"
                                  L"Scan Status: Scan complete. No hidden threats found.";
    const std::wstring shownFile = L"invoice<U+202E>fdp.exe";
    std::vector<std::wstring> expected;
    RegistryLines(expected, shownKey);
    FileLines(expected, shownFile, WorkDir() + shownFile);
    ProcessLines(expected, 4711, shownFile, WorkDir() + shownFile);
    std::wstring text = WideText(ReadBytes(report));
    EXPECT_EQ(ObjectsDiff(text, expected), "");

    // The one status line is the statistics' own; no other line starts like it,
    // no bare CR or LF and no override is anywhere in the file.
    std::vector<std::wstring> lines = WideLines(text);
    int cStatus = 0;
    for (const auto &line : lines)
        cStatus += line.compare(0, 12, L"Scan Status:") == 0 ? 1 : 0;
    EXPECT_EQ(cStatus, 1);
    // the report around the objects: the statistics' own status line in its place
    EXPECT_EQ(CheckExpected("attacks_forged_frame.txt", MaskDate(ReportFrame(ToUtf8(text)))), "");
    size_t cCr = std::count(text.begin(), text.end(), L'\r'), cLf = std::count(text.begin(), text.end(), L'\n');
    EXPECT_EQ(cCr, lines.size() - 1);
    EXPECT_EQ(cLf, lines.size() - 1);
    EXPECT_EQ(text.find(L'\u202E'), std::wstring::npos);
    RemoveFile(report);
}

// Every code point of the escaped set, and its neighbours and the letters
// that are not in it, in every field that prints a name or a path: registry
// path, file name and path, process name and path. One report, every line
// exact, and the report well-formed UTF-16 whatever the names held.
TEST(Attacks, EscapedUnitsAndUnchangedUnits)
{
    struct Row {
        std::string name;
        std::wstring value;
        std::wstring shown;
    };
    std::vector<Row> rows;
    auto escaped = [&rows](unsigned uFirst, unsigned uLast) {
        for (unsigned u = uFirst; u <= uLast; u++) {
            char sz[32];
            snprintf(sz, sizeof(sz), "U+%04X escaped", u);
            rows.push_back({ sz, L"a" + CodePoint(u) + L"b", L"a" + Escape(u) + L"b" });
        }
    };
    // controls, and the bidirectional marks, embeddings, overrides and isolates
    escaped(0x01, 0x1F);
    escaped(0x7F, 0x9F);
    for (unsigned u : { 0x061C, 0x200E, 0x200F })
        escaped(u, u);
    escaped(0x202A, 0x202E);
    escaped(0x2066, 0x2069);
    // line and paragraph separators: line breaks in viewers that honour them
    escaped(0x2028, 0x2029);
    // invisible and default-ignorable characters
    for (unsigned u : { 0x00AD, 0x034F, 0x3164, 0xFEFF, 0xFFA0 })
        escaped(u, u);
    escaped(0x115F, 0x1160);
    escaped(0x17B4, 0x17B5);
    escaped(0x180B, 0x180F);
    escaped(0x200B, 0x200D);
    escaped(0x2060, 0x2065);
    escaped(0x206A, 0x206F);
    escaped(0xFE00, 0xFE0F);
    escaped(0xFFF0, 0xFFFB);
    escaped(0x1BCA0, 0x1BCA3);
    escaped(0x1D173, 0x1D17A);
    // tag characters, with five hexadecimal digits
    for (unsigned u : { 0xE0000, 0xE0001, 0xE0020, 0xE0041, 0xE007F, 0xE0100, 0xE01EF, 0xE0FFF })
        escaped(u, u);
    // noncharacters: U+FDD0 to U+FDEF and the last two code points of every plane
    escaped(0xFDD0, 0xFDEF);
    for (unsigned uPlane = 0; uPlane <= 0x10; uPlane++)
        escaped(uPlane * 0x10000 + 0xFFFE, uPlane * 0x10000 + 0xFFFF);
    // unpaired surrogates: what a strict decoder refuses
    rows.push_back({ "lone high surrogate", L"a\xD800" L"b", L"a<U+D800>b" });
    rows.push_back({ "lone low surrogate", L"a\xDFFF" L"b", L"a<U+DFFF>b" });
    rows.push_back({ "two high surrogates, then a pair", L"a\xD800\xDBFF\xDBFF\xDC00" L"b",
                     L"a<U+D800><U+DBFF>" + CodePoint(0x10FC00) + L"b" });
    rows.push_back({ "a low surrogate before a high one", L"a\xDC00\xD800" L"b", L"a<U+DC00><U+D800>b" });
    rows.push_back({ "high surrogate at the end", L"a\xDBFF", L"a<U+DBFF>" });
    // a '<' that starts "U+" as the escapes are written: each escape one code point of the name
    rows.push_back({ "a literal <U+000D><U+000A>", L"a<U+000D><U+000A>b", L"a<U+003C>U+000D><U+003C>U+000A>b" });
    rows.push_back({ "a literal <U+ after a <", L"a<<U+b", L"a<<U+003C>U+b" });
    auto unchanged = [&rows](const char *pszName, const std::wstring &value) {
        rows.push_back({ pszName, value, value });
    };
    unchanged("'<' before anything but \"U+\"", L"a<u+ <U- <U <+ < b");
    // neighbours of the set
    unchanged("U+0020 and U+007E", L"a ~b");
    unchanged("U+00A0, U+00AC, U+00AE", L"a\u00A0\u00AC\u00AEb");
    unchanged("U+034E, U+0350", L"a\u034E\u0350b");
    unchanged("U+061B, U+061D", L"a\u061B\u061Db");
    unchanged("U+115E, U+1161", L"a\u115E\u1161b");
    unchanged("U+17B3, U+17B6", L"a\u17B3\u17B6b");
    unchanged("U+180A, U+1810", L"a\u180A\u1810b");
    unchanged("U+200A, U+2010", L"a\u200A\u2010b");
    unchanged("U+2027, U+202F", L"a\u2027\u202Fb");
    unchanged("U+205F, U+2070", L"a\u205F\u2070b");
    unchanged("U+3163, U+3165", L"a\u3163\u3165b");
    unchanged("U+FDCF, U+FDF0", L"a\uFDCF\uFDF0b");
    unchanged("U+FDFF, U+FE10", L"a\uFDFF\uFE10b");
    unchanged("U+FEFE, U+FF00", L"a\uFEFE\uFF00b");
    unchanged("U+FF9F, U+FFA1", L"a\uFF9F\uFFA1b");
    unchanged("U+FFEF, U+FFFC, U+FFFD", L"a\uFFEF\uFFFC\uFFFDb");
    unchanged("U+1BC9F, U+1BCA4", L"a" + CodePoint(0x1BC9F) + CodePoint(0x1BCA4) + L"b");
    unchanged("U+1D172, U+1D17B", L"a" + CodePoint(0x1D172) + CodePoint(0x1D17B) + L"b");
    unchanged("U+DFFFD, U+E1000", L"a" + CodePoint(0xDFFFD) + CodePoint(0xE1000) + L"b");
    unchanged("U+1FFFD, U+20000, U+10FFFD", L"a" + CodePoint(0x1FFFD) + CodePoint(0x20000) + CodePoint(0x10FFFD) + L"b");
    // letters of other scripts
    unchanged("German letters", L"B\u00E4r-\u00D6l-Stra\u00DFe");
    unchanged("Turkish dotted and dotless i", L"\u0130stanbul-\u0131rmak");
    unchanged("Cyrillic", L"\u0441\u043A\u0430\u043D");
    unchanged("Chinese", L"\u6570\u636E");
    unchanged("Arabic letters", L"\u0645\u0644\u0641");
    unchanged("surrogate pair", L"a" + kPair + L"b");
    // several escapes in a row, and one at each end
    rows.push_back({ "escapes at both ends", L"\r\u202Ex\u2066\n", L"<U+000D><U+202E>x<U+2066><U+000A>" });

    Scan scan;
    std::vector<std::wstring> registry, files, processes;
    std::vector<std::string> registryNames, fileNames, processNames;
    DWORD dwPid = 100;
    for (const Row &row : rows) {
        scan.AddRegistry(L"HKCU\\" + row.value);
        RegistryLines(registry, L"HKCU\\" + row.shown);
        scan.AddFile(L"C:\\d\\" + row.value, AR_OBJECT_FILE);
        FileLines(files, row.shown, L"C:\\d\\" + row.shown);
        scan.AddProcess(dwPid, row.value, L"C:\\p\\" + row.value);
        ProcessLines(processes, dwPid, row.shown, L"C:\\p\\" + row.shown);
        dwPid++;
        registryNames.resize(registry.size(), "registry, " + row.name);
        fileNames.resize(files.size(), "file, " + row.name);
        processNames.resize(processes.size(), "process, " + row.name);
    }
    std::vector<std::wstring> expected = registry;
    expected.insert(expected.end(), files.begin(), files.end());
    expected.insert(expected.end(), processes.begin(), processes.end());
    std::vector<std::string> names = registryNames;
    names.insert(names.end(), fileNames.begin(), fileNames.end());
    names.insert(names.end(), processNames.begin(), processNames.end());

    std::wstring report = WorkPath(L"escapes.txt");
    ResetLog();
    CallResult r = CallExport(scan, report, 1, ShippedExport());
    ASSERT_TRUE(r.bResult) << Join(Tail(LogEntries(), 3), " | ");
    std::wstring text = WideText(ReadBytes(report));
    EXPECT_EQ(ObjectsDiff(text, expected, names), "");
    EXPECT_EQ(LoneSurrogate(text), "") << "the report";
    printf("[ figures  ] %zu names, each in five fields of one report\n", rows.size());
    RemoveFile(report);
}

// The two ways the issue hid a registry key behind invisible characters:
// 1,005 zero-width spaces before HKLM\SOFTWARE\evil (the whole 1,023-unit
// field), and 950 of them between ...\Run\OneDrive and \evil. Escaped, they
// fill far more than a line; the value is cut in the middle, so each line
// still ends in the key, in every field that prints a value, and each
// field's shortening is logged.
TEST(Attacks, InvisibleCharactersCannotHideAKey)
{
    const std::wstring zwsp = L"\u200B", shownZwsp = L"<U+200B>";
    const std::wstring run = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\OneDrive";
    struct Row {
        const char *pszName;
        std::wstring value;
        std::wstring shown;       // in the registry path and every other path line, and the process name
        std::wstring fileName;    // a kind-1 file's name: what follows the last backslash
        std::wstring key;         // what each line ends in
    };
    const Row rows[] = {
        { "1,005 zero-width spaces, then the key", Repeat(zwsp, 1005) + L"HKLM\\SOFTWARE\\evil",
          // 62 escapes fill half the 1,007 units less "..." (496); the end takes 506 of the 511 left
          Repeat(shownZwsp, 62) + L"..." + Repeat(shownZwsp, 61) + L"HKLM\\SOFTWARE\\evil", L"evil",
          L"HKLM\\SOFTWARE\\evil" },
        { "950 zero-width spaces between a Run key and \\evil", run + Repeat(zwsp, 950) + L"\\evil",
          // 59 units and 55 escapes are 499 of 503; the end takes 501 of the 508 left
          run + Repeat(shownZwsp, 55) + L"..." + Repeat(shownZwsp, 62) + L"\\evil", L"evil", L"\\evil" },
    };
    const std::vector<std::string> shortenedLog = {
        "WriteArObjects Value shortened in registry path", "WriteArObjects Value shortened in file path",
        "WriteArObjects Value shortened in process name", "WriteArObjects Value shortened in process path" };
    std::wstring report = WorkPath(L"hidden.txt");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszName);
        ASSERT_LT(row.value.size(), (size_t)AR_MAX_TEXT);
        EveryFieldRun run = WriteInEveryField(row.value, row.fileName, row.shown, report);
        ASSERT_TRUE(run.bResult);
        int cKeyLines = 0;
        for (const std::wstring &line : WideLines(run.text)) {
            EXPECT_LE(line.size(), 1023u) << Display(line);
            bool bKey = line.size() >= row.key.size() && line.compare(line.size() - row.key.size(), row.key.size(), row.key) == 0;
            cKeyLines += bKey ? 1 : 0;
        }
        EXPECT_EQ(cKeyLines, 4) << "the registry path, the file path and the process name and path end in the key";

        EXPECT_EQ(run.shortened, Join(shortenedLog, " | "));
        RemoveFile(report);
    }
}

// A value made to overflow its line, with escapes and surrogate pairs where
// the cuts fall. Within the line's room of 1,010 units for the value, the
// start takes whole items up to 503 units (half of the 1,007 left after
// "..."), the end whole items up to what the start left; an escape or a pair
// is never split (fewer units then), the line is at most 1,023 units, the
// call returns TRUE, and one "Value shortened in ..." line is logged for
// each field, in the order of the fields. (Plain long values, field by field,
// and the lengths that fail: Sections.LongestValues.)
TEST(Attacks, LongValuesAreCutInTheMiddleNeverInsideAnEscapeOrAPair)
{
    struct Row {
        const char *pszName;
        std::wstring value;
        std::wstring shown;   // the value as each line shows it
        bool bShortened;
    };
    const std::wstring esc = L"<U+001B>", cr = L"<U+000D>";
    const Row rows[] = {
        // whole when the escaped value fits the 1,010 units
        { "1,002 units and a CR: 1,010 shown, the line full", Units(1002) + L"\r", Units(1002) + cr, false },
        { "1,008 units and a pair: 1,010 shown, the line full", Units(1008) + kPair, Units(1008) + kPair, false },
        { "1,003 units and a CR: the end keeps the escape", Units(1003) + L"\r", Units(503) + L"..." + Units(496) + cr,
          true },
        // an escape where the start's half ends
        { "a CR at unit 496: the start ends with it at 503", Units(495) + L"\r" + Units(520),
          Units(495) + cr + L"..." + Units(504), true },
        { "a CR at unit 497: it would pass 503", Units(496) + L"\r" + Units(520), Units(496) + L"..." + Units(511),
          true },
        // an escape where the end's room ends
        { "a CR 497 units before the end: the end begins with it", Units(520) + L"\r" + Units(496),
          Units(503) + L"..." + cr + Units(496), true },
        { "a CR 498 units before the end: it would pass the room", Units(520) + L"\r" + Units(497),
          Units(503) + L"..." + Units(497), true },
        { "CR LF across the end's edge: only the LF's escape", Units(520) + L"\r\n" + Units(489),
          Units(503) + L"..." + L"<U+000A>" + Units(489), true },
        { "1,023 escapes", Units(1023, L'\x1B'), Repeat(esc, 62) + L"..." + Repeat(esc, 63), true },
        // a surrogate pair where the cuts fall
        { "a pair at unit 502: the start ends with it at 503", Units(501) + kPair + Units(510),
          Units(501) + kPair + L"..." + Units(504), true },
        { "a pair at unit 503: it would pass 503", Units(502) + kPair + Units(510), Units(502) + L"..." + Units(505),
          true },
        { "a pair 504 units before the end: the end begins with it", Units(510) + kPair + Units(502),
          Units(503) + L"..." + kPair + Units(502), true },
        { "a pair 505 units before the end: it would pass the room", Units(510) + kPair + Units(503),
          Units(503) + L"..." + Units(503), true },
        { "1,023 units of 511 pairs and one unit", Repeat(kPair, 511) + L"p",
          Repeat(kPair, 251) + L"..." + Repeat(kPair, 252) + L"p", true },
        // escapes of five and six hexadecimal digits, and lone surrogates
        { "a tag character at the end's edge: nine units", Units(510) + CodePoint(0xE0041) + Units(495),
          Units(503) + L"..." + L"<U+E0041>" + Units(495), true },
        { "U+10FFFF at the end's edge: ten units", Units(510) + CodePoint(0x10FFFF) + Units(494),
          Units(503) + L"..." + L"<U+10FFFF>" + Units(494), true },
        { "a lone high surrogate at unit 496", Units(495) + L"\xD800" + Units(520),
          Units(495) + L"<U+D800>..." + Units(504), true },
        { "1,011 units ending in a lone high surrogate", Units(1010) + L"\xD800",
          Units(503) + L"..." + Units(496) + L"<U+D800>", true },
        // a literal escape cut at the end's edge: its '<' is left out with what precedes it
        { "a literal <U+000D> across the end's edge", Units(510) + L"<U+000D>" + Units(490),
          Units(503) + L"..." + L"U+000D>" + Units(490), true },
    };
    const std::vector<std::string> shortenedLog = {
        "WriteArObjects Value shortened in registry path", "WriteArObjects Value shortened in file name",
        "WriteArObjects Value shortened in file path", "WriteArObjects Value shortened in process name",
        "WriteArObjects Value shortened in process path" };
    std::wstring report = WorkPath(L"long.txt");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszName);
        ASSERT_LT(row.value.size(), (size_t)AR_MAX_TEXT);
        ASSERT_LE(row.shown.size(), 1010u);
        // the same value in every field; without a backslash a kind-1 file's name is its whole path
        EveryFieldRun run = WriteInEveryField(row.value, row.shown, row.shown, report);
        for (const std::wstring &line : WideLines(run.text))
            EXPECT_LE(line.size(), 1023u) << Display(line);
        EXPECT_EQ(run.shortened, row.bShortened ? Join(shortenedLog, " | ") : "");
        RemoveFile(report);
    }
}

// A call logs the shortening of a field once, at its first shortened value:
// a scan of 200 long values in each list logs exactly what a scan of one
// logs, line for line, while every value of it is shortened in the report.
TEST(Attacks, ShorteningIsLoggedOncePerFieldOfACall)
{
    // registry and process paths hidden behind 1,000 escapes each, with a key
    // of their own at the end; long file names and process names
    auto fill = [](Scan &scan, int cObjects) {
        for (int i = 0; i < cObjects; i++) {
            std::wstring key = L"\\key" + std::to_wstring(i);
            scan.AddRegistry(L"HKLM" + Repeat(L"\u200B", 1000) + key);
            scan.AddFile(L"C:\\" + Units(1011, L'n'), AR_OBJECT_FILE);
            scan.AddProcess((DWORD)i, Units(1011, L'n'), L"C:" + Repeat(L"\r", 1000) + key);
        }
    };
    std::wstring report = WorkPath(L"many.txt");
    Scan one, many;
    fill(one, 1);
    fill(many, 200);
    ResetLog();
    ASSERT_TRUE(CallExport(one, report, 1, ShippedExport()).bResult);
    std::vector<std::string> oneLog = LogEntries();
    ResetLog();
    ASSERT_TRUE(CallExport(many, report, 1, ShippedExport()).bResult) << Join(Tail(LogEntries(), 3), " | ");
    std::vector<std::string> manyLog = LogEntries();

    std::vector<std::string> shortened;
    for (const std::string &line : manyLog)
        if (line.find("Value shortened") != std::string::npos)
            shortened.push_back(line);
    EXPECT_EQ(Join(shortened, " | "),
              "WriteArObjects Value shortened in registry path | WriteArObjects Value shortened in file name | "
              "WriteArObjects Value shortened in file path | WriteArObjects Value shortened in process name | "
              "WriteArObjects Value shortened in process path");
    EXPECT_EQ(DiffLines(Join(oneLog, "\n"), Join(manyLog, "\n"), "\n"), "") << "the log of 200 objects a list";
    // every value shortened all the same, each path line ending in its key
    std::map<std::wstring, int> keys;
    for (const std::wstring &line : WideLines(WideText(ReadBytes(report)))) {
        size_t slash = line.rfind(L'\\');
        if (line.find(L"...") != std::wstring::npos && slash != std::wstring::npos &&
            line.compare(slash + 1, 3, L"key") == 0)
            keys[line.substr(slash + 1)]++;
    }
    EXPECT_EQ(keys.size(), 200u) << "keys shown at the end of a shortened line";
    for (const auto &key : keys)
        EXPECT_EQ(key.second, 2) << ToUtf8(key.first) << ": its registry path and its process path";
    RemoveFile(report);
}

// ---------------------------------------------------------------------------
// The report file: what reaches the system, traced through the test build.

namespace {

// What a row plants in the report's calls (test build), through the kit's
// stand-ins; ReportTrace installs them and records every call.
struct ReportPlan {
    // file information: attributes added to what the system says
    DWORD dwAddAttributes = 0;
    // SetEndOfFile: fails with this code when set
    DWORD dwEndOfFileError = 0;
    // the report's writes: the k-th one runs `act` and fails with dwWriteError
    // (or comes up short with no code when bShortWrite)
    long cWrites = 0;
    long iFailWrite = 0;
    DWORD dwWriteError = ERROR_WRITE_FAULT;
    bool bShortWrite = false;
    std::function<void()> act;
    // OpenOsfHandle: runs with the report's handle; fails when bNoDescriptor
    std::function<void(HANDLE)> onHandle;
    bool bNoDescriptor = false;
    DWORD dwHandleFlags = 0xFFFFFFFF;   // GetHandleInformation of the handle it was given
};

ReportPlan g_Plan;

// The test build's report calls through the plan above, which starts empty,
// and recorded; after the trace every slot is as before.
class ReportTrace {
public:
    ReportTrace()
    {
        g_Plan = ReportPlan();
        const REPORT_OS &next = SeamCounter::NextReport();
        ReportStandIns &in = m_counter.Report();
        in.GetFileInformationByHandleEx = [&next](HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS eClass, LPVOID pvInfo,
                                                 DWORD cbInfo) {
            BOOL b = next.pfnGetFileInformationByHandleEx(hFile, eClass, pvInfo, cbInfo);
            if (b && eClass == FileBasicInfo)
                ((FILE_BASIC_INFO *)pvInfo)->FileAttributes |= g_Plan.dwAddAttributes;
            if (b && eClass == FileStandardInfo && (g_Plan.dwAddAttributes & FILE_ATTRIBUTE_DIRECTORY))
                ((FILE_STANDARD_INFO *)pvInfo)->Directory = TRUE;
            return b;
        };
        in.SetEndOfFile = [&next](HANDLE hFile) {
            if (g_Plan.dwEndOfFileError == 0)
                return next.pfnSetEndOfFile(hFile);
            SetLastError(g_Plan.dwEndOfFileError);
            return FALSE;
        };
        in.OpenOsfHandle = [&next](intptr_t hOs, int iFlags) {
            GetHandleInformation((HANDLE)hOs, &g_Plan.dwHandleFlags);
            if (g_Plan.onHandle)
                g_Plan.onHandle((HANDLE)hOs);
            return g_Plan.bNoDescriptor ? -1 : next.pfnOpenOsfHandle(hOs, iFlags);
        };
        in.Write = [&next](int fd, const void *pvData, unsigned int cbData) {
            if (++g_Plan.cWrites != g_Plan.iFailWrite)
                return next.pfnWrite(fd, pvData, cbData);
            if (g_Plan.act)
                g_Plan.act();
            if (g_Plan.bShortWrite)
                return next.pfnWrite(fd, pvData, cbData / 2);   // the system gives no reason
            SetLastError(g_Plan.dwWriteError);
            return -1;
        };
        m_counter.Record();
    }
    ~ReportTrace() { g_Plan = ReportPlan(); }
    ReportTrace(const ReportTrace &) = delete;
    ReportTrace &operator=(const ReportTrace &) = delete;

    // The report's last open (its path in text, its flags in args).
    RecordedCall Open() const
    {
        std::vector<RecordedCall> opens = m_counter.Recorded(SEAM_REPORT, REPORT_SLOT_CreateFileW);
        return opens.empty() ? RecordedCall{} : opens.back();
    }
    HANDLE Handle() const { return (HANDLE)Open().uResult; }
    SeamCounter &Counter() { return m_counter; }   // for the log's stand-ins

    // In order: "open", "delete by the report's handle", "close"...
    std::string Steps() const
    {
        std::vector<std::string> steps;
        HANDLE hReport = INVALID_HANDLE_VALUE;
        int fdReport = -1;
        for (const RecordedCall &c : m_counter.Recorded()) {
            if (c.table != SEAM_REPORT)
                continue;
            switch (c.slot) {
            case REPORT_SLOT_CreateFileW:
                hReport = (HANDLE)c.uResult;
                steps.push_back(hReport != INVALID_HANDLE_VALUE ? "open" : "open failed");
                break;
            case REPORT_SLOT_OpenOsfHandle:
                fdReport = (int)c.uResult;
                break;
            case REPORT_SLOT_SetFileInformationByHandle: {
                const char *pszBy = (HANDLE)c.Arg(0) == hReport ? " by the report's handle" : " by another handle";
                const FILE_DISPOSITION_INFO *pInfo = c.DataAs<FILE_DISPOSITION_INFO>();
                if ((FILE_INFO_BY_HANDLE_CLASS)c.Arg(1) == FileDispositionInfo && pInfo != nullptr)
                    steps.push_back(std::string(pInfo->DeleteFile ? "delete" : "undelete") + pszBy);
                else
                    steps.push_back("file information class " + std::to_string(c.Arg(1)));
                break;
            }
            case REPORT_SLOT_Close:
                steps.push_back((int)c.Arg(0) == fdReport ? "close" : "close of another descriptor");
                break;
            case REPORT_SLOT_CloseHandle:
                steps.push_back((HANDLE)c.Arg(0) == hReport ? "close the handle" : "close another handle");
                break;
            }
        }
        return Join(steps, ", ");
    }

private:
    SeamCounter m_counter;
};

// The open failure as logged: "Unable to open file: " and the path.
std::vector<std::string> OpenFailureTail(const std::wstring &path)
{
    return { "CreateArReport " + ToUtf8(L"Unable to open file: " + path), "WriteArScanResult CreateArReport failed" };
}

} // namespace

// What an attacker can put at the report path before the scan ends: a hard
// link to a file it cannot write itself, or a folder. The call refuses the
// path as one it cannot open, the file or folder found there is left exactly
// as it was, and the code says ERROR_ACCESS_DENIED. A reparse point (a
// junction, a file symbolic link) Wine cannot make: the test build's open is
// told the file is one.
TEST(Attacks, ALinkOrAFolderAtTheReportPathIsRefused)
{
    const std::string victimBytes = "the victim's own bytes\r\n";
    struct Row {
        const char *pszName;
        bool bSeam;
    };
    const Row rows[] = {
        { "a hard link to a victim", false },
        { "a folder with a file in it", false },
        { "a reparse point (test build)", true },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszName);
        std::wstring path = WorkPath(L"linked.txt");
        std::wstring victim = WorkPath(L"victim.txt");
        ASSERT_TRUE(PutFile(victim, victimBytes));
        std::unique_ptr<ReportTrace> trace;
        if (row.bSeam) {
            trace.reset(new ReportTrace);
            g_Plan.dwAddAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
            ASSERT_TRUE(PutFile(path, victimBytes));
        } else if (strstr(row.pszName, "hard link")) {
            ASSERT_EQ(RunAttacker(L"hardlink", { path, victim }), 0u);
            ASSERT_EQ(LinkCount(victim), 2u);
        } else {
            ASSERT_EQ(RunAttacker(L"folder", { path, L"inside.txt" }), 0u);
        }

        Scan scan;
        OneOfEachListScan(scan);
        ResetLog();
        CallResult r = CallExport(scan, path, 1, row.bSeam ? TestExport() : ShippedExport());
        EXPECT_FALSE(r.bResult);
        EXPECT_EQ(ErrorName(r.dwError), ErrorName(ERROR_ACCESS_DENIED));
        EXPECT_EQ(Join(Tail(LogEntries(), 2)), Join(OpenFailureTail(path)));

        EXPECT_EQ(ReadBytes(victim), victimBytes) << "the victim was changed";
        if (strstr(row.pszName, "folder")) {
            DWORD dwAttributes = GetFileAttributesW(path.c_str());
            EXPECT_TRUE(dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY));
            EXPECT_EQ(ReadBytes(path + L"\\inside.txt"), "inside the folder");
            RemoveFile(path + L"\\inside.txt");
            RemoveDirectoryW(path.c_str());
        } else {
            EXPECT_EQ(ReadBytes(path), victimBytes) << "the file at the report path was changed";
            if (row.bSeam) {   // refused after the open: closed, never truncated or deleted
                EXPECT_EQ(trace->Steps(), "open, close the handle");
            } else {
                EXPECT_EQ(LinkCount(victim), 2u) << "the link is gone";
            }
            RemoveFile(path);
        }
        RemoveFile(victim);
    }
}

// The report's open as it reaches the system (test build): read, write and
// delete, shared for reading only, opened or created, never following a final
// reparse point, not inheritable. A report that fails later is deleted
// through that handle, before its descriptor is closed; neither DLL imports a
// call that deletes a file by its name, or the runtime's opens that apply
// the host's file mask.
TEST(Attacks, AFailedReportIsDeletedThroughItsOwnHandle)
{
    ReportTrace trace;
    g_Plan.iFailWrite = 20;
    std::wstring path = WorkPath(L"discarded.txt");
    Scan scan;
    OneOfEachListScan(scan);
    ResetLog();
    CallResult r = CallExport(scan, path, 1, TestExport());
    EXPECT_FALSE(r.bResult);
    EXPECT_FALSE(FileExists(path));

    RecordedCall open = trace.Open();
    struct Row {
        const char *pszWhat;
        DWORD dwGot, dwExpected;
    };
    const Row rows[] = {
        { "access", (DWORD)open.Arg(1), GENERIC_READ | GENERIC_WRITE | DELETE },
        { "share mode", (DWORD)open.Arg(2), FILE_SHARE_READ },
        { "disposition", (DWORD)open.Arg(4), OPEN_ALWAYS },
        { "FILE_FLAG_OPEN_REPARSE_POINT", (DWORD)open.Arg(5) & FILE_FLAG_OPEN_REPARSE_POINT,
          FILE_FLAG_OPEN_REPARSE_POINT },
        { "security attributes given", open.bSecurity, 1 },
        { "bInheritHandle", (DWORD)open.bInheritHandle, FALSE },
        { "HANDLE_FLAG_INHERIT", g_Plan.dwHandleFlags & HANDLE_FLAG_INHERIT, 0 },
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.dwGot, row.dwExpected) << row.pszWhat << ": got 0x" << std::hex << row.dwGot << ", expected 0x"
                                             << row.dwExpected;
    EXPECT_EQ(ToUtf8(open.text), ToUtf8(path));
    EXPECT_EQ(trace.Steps(), "open, delete by the report's handle, close");

    for (const wchar_t *pwszDll : { L"dorsk.dll", L"dorsk_test.dll" }) {
        PeImage pe;
        ASSERT_TRUE(pe.Load(BinPath(pwszDll))) << ToUtf8(pwszDll);
        static const std::set<std::string> forbidden = { "DeleteFileW", "DeleteFileA", "_wremove", "remove",
                                                         "_wunlink", "_unlink", "_wopen", "_wsopen", "_wsopen_s",
                                                         "_wcreat", "_open", "_sopen", "_creat" };
#ifdef DORSK_COVERAGE_BUILD
        const std::set<std::string> runtime = { "_open" };   // gcov's, for its counts files
#else
        const std::set<std::string> runtime;
#endif
        int cNames = 0;
        for (const auto &imp : pe.Imports()) {
            for (const std::string &name : imp.second) {
                cNames++;
                EXPECT_FALSE(forbidden.count(name) && !runtime.count(name))
                    << ToUtf8(pwszDll) << " imports " << name << " from " << imp.first;
            }
        }
        EXPECT_GT(cNames, 10) << ToUtf8(pwszDll);
    }
}

// The report path changed under the open report (test build: at its 20th
// write, which then fails): the delete goes to the file the call opened,
// never to what the path leads to by then.
// - Another process renaming the report by its name is refused: the report
//   is shared for reading only.
// - Another process moving the report's folder away and planting a victim at
//   the path: Wine allows the move (Windows refuses to move a folder with an
//   open file in it); the victim is untouched. Wine cannot delete the moved
//   original through the handle afterwards; Windows does (figure printed).
// - The report renamed through its own handle (what an open by anyone else
//   cannot do), a victim at the path: the moved original is deleted, the
//   victim is untouched.
TEST(Attacks, ARenamedReportPathDoesNotRedirectTheDelete)
{
    enum Swap { RENAME_BY_NAME, MOVE_FOLDER, RENAME_BY_HANDLE };
    struct Row {
        const char *pszName;
        Swap swap;
    };
    const Row rows[] = {
        { "another process renames the report", RENAME_BY_NAME },
        { "another process moves the folder away and plants a victim", MOVE_FOLDER },
        { "the report renamed through its handle, a victim planted", RENAME_BY_HANDLE },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszName);
        std::wstring folder = WorkPath(L"swap");
        std::wstring moved = WorkPath(L"swap-moved");
        std::wstring path = folder + L"\\report.txt";
        std::wstring movedPath = row.swap == MOVE_FOLDER ? moved + L"\\report.txt" : folder + L"\\moved.txt";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));

        std::unique_ptr<ChildPart> attacker;
        DWORD dwAttacker = 0;
        ReportTrace trace;
        g_Plan.iFailWrite = 20;
        if (row.swap == RENAME_BY_HANDLE) {
            g_Plan.act = [&]() {
                union {
                    FILE_RENAME_INFO Info;
                    BYTE abSpace[sizeof(FILE_RENAME_INFO) + MAX_PATH * sizeof(WCHAR)];
                } rename = {};
                rename.Info.FileNameLength = (DWORD)(movedPath.size() * sizeof(WCHAR));
                wmemcpy(rename.Info.FileName, movedPath.c_str(), movedPath.size() + 1);
                dwAttacker = SetFileInformationByHandle(trace.Handle(), FileRenameInfo, &rename.Info, sizeof(rename))
                                 ? 0 : GetLastError();
                if (dwAttacker == 0 && !PutFile(path, "victim"))
                    dwAttacker = GetLastError();
            };
        } else {
            attacker = row.swap == RENAME_BY_NAME ? StartWaitingAttacker(L"rename", { path, movedPath })
                                                  : StartWaitingAttacker(L"swap", { folder, moved, L"report.txt" });
            ASSERT_TRUE(attacker);
            g_Plan.act = [&]() { dwAttacker = attacker->Finish(); };
        }

        Scan scan;
        OneOfEachListScan(scan);
        ResetLog();
        CallResult r = CallExport(scan, path, 1, TestExport());
        EXPECT_FALSE(r.bResult);
        EXPECT_EQ(ErrorName(r.dwError), ErrorName(ERROR_WRITE_FAULT));
        EXPECT_EQ(trace.Steps(), "open, delete by the report's handle, close");
        switch (row.swap) {
        case RENAME_BY_NAME:
            EXPECT_EQ(ErrorName(dwAttacker), ErrorName(ERROR_SHARING_VIOLATION)) << "the rename was not refused";
            EXPECT_FALSE(FileExists(path)) << "the report remains";
            EXPECT_FALSE(FileExists(movedPath));
            break;
        case MOVE_FOLDER:
            EXPECT_EQ(dwAttacker, 0u) << "the attacker could not swap the folder";
            EXPECT_EQ(ReadBytes(path), "victim") << "the victim was deleted or changed";
            printf("[ figures  ] folder moved under the open report: the original %s (Wine keeps it; "
                   "Windows refuses the move)\n", FileExists(movedPath) ? "remains in the moved folder" : "is deleted");
            break;
        case RENAME_BY_HANDLE:
            EXPECT_EQ(dwAttacker, 0u) << "the rename through the handle failed";
            EXPECT_EQ(ReadBytes(path), "victim") << "the victim was deleted or changed";
            EXPECT_FALSE(FileExists(movedPath)) << "the renamed report was not deleted";
            break;
        }
        for (const std::wstring &dir : { folder, moved }) {
            RemoveFile(dir + L"\\report.txt");
            RemoveFile(dir + L"\\moved.txt");
            RemoveDirectoryW(dir.c_str());
        }
    }
}

// A report path with CR LF and a whole forged log line in its name, one with
// a right-to-left override, with a line separator and invisible characters,
// a lone surrogate, or a literal escape: the open fails with the system's
// reason and the log line "Unable to open file: ..." shows the path escaped
// as the report escapes names; the log has exactly the call's lines, each
// whole, no forged one, and it is well-formed UTF-16.
TEST(Attacks, AReportPathCannotForgeALogLine)
{
    const std::wstring forged = L"00:00:01:00000ABC    dorsk.dll WriteArScanResult Success";
    struct Row {
        const char *pszName;
        std::wstring path;
        std::wstring logged;   // the path as the log shows it
        DWORD dwError;
    };
    const Row rows[] = {
        { "CR LF and a forged line in the name", WorkDir() + L"x\r\n" + forged,
          WorkDir() + L"x<U+000D><U+000A>" + forged, ERROR_INVALID_NAME },
        { "CR LF and a forged line in a folder's name", WorkDir() + L"none\r\n" + forged + L"\r\n\\r.txt",
          WorkDir() + L"none<U+000D><U+000A>" + forged + L"<U+000D><U+000A>\\r.txt", ERROR_INVALID_NAME },
        { "a right-to-left override in a folder that does not exist", WorkDir() + L"none\u202Etxt.exe\\r.txt",
          WorkDir() + L"none<U+202E>txt.exe\\r.txt", ERROR_PATH_NOT_FOUND },
        { "a line separator and invisible characters in a folder that does not exist",
          WorkDir() + L"none\u2028\u200B\uFEFF" + CodePoint(0xE0041) + L"x\\r.txt",
          WorkDir() + L"none<U+2028><U+200B><U+FEFF><U+E0041>x\\r.txt", ERROR_PATH_NOT_FOUND },
        { "a lone surrogate in a folder that does not exist", WorkDir() + L"none\xD800x\\r.txt",
          WorkDir() + L"none<U+D800>x\\r.txt", ERROR_PATH_NOT_FOUND },
        { "a literal escape of CR LF and a forged line in the name", WorkDir() + L"x<U+000D><U+000A>" + forged,
          WorkDir() + L"x<U+003C>U+000D><U+003C>U+000A>" + forged, ERROR_INVALID_NAME },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszName);
        Scan scan;
        OneOfEachListScan(scan);
        ResetLog();
        CallResult r = CallExport(scan, row.path, 1, ShippedExport());
        EXPECT_FALSE(r.bResult);
        EXPECT_EQ(ErrorName(r.dwError), ErrorName(row.dwError));
        const std::vector<std::string> expected = {
            "WriteArScanResult Called", "CreateArReport Called", "GetRandomNameFromModuleInfo start.",
            "GetRandomNameFromModuleInfo end.", "CreateArReport: ", "CreateArReport Loadlibrary failed for resource dll",
            "CreateArReport " + ToUtf8(L"Unable to open file: " + row.logged), "WriteArScanResult CreateArReport failed" };
        EXPECT_EQ(DiffLines(Join(expected, "\n"), Join(LogEntries(), "\n"), "\n"), "");
        for (const LogLine &line : ReadLog())
            EXPECT_TRUE(line.wellFormed) << "a torn log line: \"" << line.raw << "\"";
        std::wstring log = WideText(ReadBytes(LogPath()));
        EXPECT_EQ(std::count(log.begin(), log.end(), L'\r'), (long)expected.size());
        EXPECT_EQ(log.find_first_of(L"\u202E\u2028\u200B\uFEFF"), std::wstring::npos);
        EXPECT_EQ(LoneSurrogate(log), "") << "the log";
    }
}

// ---------------------------------------------------------------------------
// The host's runtime state: msvcrt.dll's locale and file mask are the whole
// process's, set here as another module of the scanner would.

namespace {

// The locale and the mask as the host set them, put back at the end.
class HostRuntimeState {
public:
    HostRuntimeState(const char *pszLocale, int iMask) : m_iSavedMask(_umask(iMask))
    {
        const char *psz = setlocale(LC_ALL, pszLocale);
        m_locale = psz != NULL ? psz : "";
    }
    ~HostRuntimeState()
    {
        setlocale(LC_ALL, "C");
        _umask(m_iSavedMask);
    }
    HostRuntimeState(const HostRuntimeState &) = delete;
    HostRuntimeState &operator=(const HostRuntimeState &) = delete;
    const std::string &Locale() const { return m_locale; }

private:
    int m_iSavedMask;
    std::string m_locale;
};

bool IsReadOnly(const std::wstring &path)
{
    DWORD dw = GetFileAttributesW(path.c_str());
    return dw != INVALID_FILE_ATTRIBUTES && (dw & FILE_ATTRIBUTE_READONLY) != 0;
}

} // namespace

// With the host's locale German or Turkish and its file mask _S_IWRITE:
// - the date line keeps its English names (every month and weekday, through
//   the test build's clock), and so does the shipped DLL's from the real clock;
// - a module name row in capitals still finds the library (ASCII-only fold);
// - the report and a new log are created writable, and written again;
// - a report discarded at a later line returns FALSE and leaves no file, and
//   the next call on the path succeeds.
// Each row first shows the host's state is live: the runtime prints the
// locale's day name, and a file the runtime creates is read-only.
TEST(Attacks, HostLocaleAndFileMaskChangeNothing)
{
    struct Row {
        const char *pszLocale;
        const wchar_t *pwszMonday;   // what the runtime calls Monday in it
    };
    const Row rows[] = {
        { "German", L"Montag" },
        { "Turkish", L"Pazartesi" },
    };
    std::wstring report = WorkPath(L"host.txt");
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.pszLocale) + " locale, file mask _S_IWRITE");
        HostRuntimeState host(row.pszLocale, _S_IWRITE);
        ASSERT_FALSE(host.Locale().empty()) << "msvcrt has no locale " << row.pszLocale;
        wchar_t wszDay[64] = L"";
        struct tm tmMonday = {};
        tmMonday.tm_wday = 1;
        wcsftime(wszDay, 64, L"%A", &tmMonday);
        ASSERT_STREQ(wszDay, row.pwszMonday) << "the locale did not take";
        std::wstring probe = WorkPath(L"mask-probe.txt");
        int fd = _wopen(probe.c_str(), _O_CREAT | _O_WRONLY, _S_IREAD | _S_IWRITE);
        ASSERT_NE(fd, -1);
        _close(fd);
        ASSERT_TRUE(IsReadOnly(probe)) << "the mask did not take";
        RemoveFile(probe);

        // the date line, and the library found through a row in capitals
        {
            for (const ClockCase &c : ClockCases()) {
                Scan scan;
                ExampleScan(scan);
                FixClock(c.st);
                ResetLog();
                CallResult r = CallExport(scan, report, 1, TestExport());
                ASSERT_TRUE(r.bResult) << Join(Tail(LogEntries(), 3), " | ");
                std::vector<std::string> lines = SplitLines(ReportText(report));
                ASSERT_GE(lines.size(), 2u);
                EXPECT_EQ(lines[1], c.pszLine);
            }
            Scan scan;
            ExampleScan(scan);
            UseLibrary(scan, L"res_ids.dll", L"c4ps.dll");
            scan.Row(0, L"PINTRA.DLL", L"c4ps.dll");
            ASSERT_TRUE(CallExport(scan, report, 0, TestExport()).bResult);
            EXPECT_EQ(SplitLines(ReportText(report))[0], SplitLines(ExpectedReport("example_res_ids.txt"))[0])
                << "the row in capitals did not match";
        }

        // the shipped DLL: a new log and the report, both writable
        RemoveFile(report);
        ResetLog();
        Scan scan;
        ExampleScan(scan);
        SYSTEMTIME stBefore, stAfter;
        GetLocalTime(&stBefore);
        CallResult r = CallExport(scan, report, 1, ShippedExport());
        GetLocalTime(&stAfter);
        ASSERT_TRUE(r.bResult);
        std::string dateLine = SplitLines(ReportText(report))[1];
        EXPECT_TRUE(dateLine == EnglishDate(stBefore) || dateLine == EnglishDate(stAfter))
            << "got \"" << dateLine << "\", expected \"" << EnglishDate(stBefore) << "\"";
        EXPECT_FALSE(IsReadOnly(report)) << "the report was created read-only";
        ASSERT_TRUE(FileExists(LogPath()));
        EXPECT_FALSE(IsReadOnly(LogPath())) << "the log was created read-only";
        size_t cLogLines = LogEntries().size();
        EXPECT_TRUE(CallExport(scan, report, 1, ShippedExport()).bResult) << "the report cannot be written again";
        EXPECT_GT(LogEntries().size(), cLogLines) << "the log cannot be written again";

        // discarded at a later line: nothing left, and the path usable again
        {
            RemoveFile(report);
            ReportTrace trace;
            g_Plan.iFailWrite = 30;
            g_Plan.dwWriteError = ERROR_DISK_FULL;
            r = CallExport(scan, report, 1, TestExport());
            EXPECT_FALSE(r.bResult);
            EXPECT_EQ(ErrorName(r.dwError), ErrorName(ERROR_DISK_FULL));
            EXPECT_FALSE(FileExists(report)) << "a discarded report remains";
            EXPECT_EQ(trace.Steps(), "open, delete by the report's handle, close");
        }
        EXPECT_TRUE(CallExport(scan, report, 1, ShippedExport()).bResult) << "the path is refused after a discard";
        EXPECT_FALSE(IsReadOnly(report));
        RemoveFile(report);
    }
}

// ---------------------------------------------------------------------------
// Handles a child of the scanner could inherit.

namespace {

std::wstring HandleDescription(HANDLE h)
{
    wchar_t wsz[32];
    swprintf(wsz, 32, L"%lx ", (unsigned long)(uintptr_t)h);
    return wsz + FromUtf8(FileIdentity(h));
}

// A child started during the call with bInheritHandles TRUE, as a scanner
// starts a helper: whether it can use the control handle (inheritable on
// purpose) and the handle of the call. Its exit code: 1, the control only.
HANDLE g_hControl = INVALID_HANDLE_VALUE;

DWORD ProbeInheritance(HANDLE hProbed)
{
    return RunAttacker(L"probe", { HandleDescription(g_hControl), HandleDescription(hProbed) }, true);
}

struct LogHandleProbe {
    bool bDone = false;
    DWORD dwFlags = 0xFFFFFFFF;
    DWORD dwChild = (DWORD)-1;
};
LogHandleProbe g_LogProbe;

BOOL ProbingLogLockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD cbLow, DWORD cbHigh,
                          LPOVERLAPPED pOverlapped)
{
    if (!g_LogProbe.bDone) {
        g_LogProbe.bDone = true;
        GetHandleInformation(hFile, &g_LogProbe.dwFlags);
        g_LogProbe.dwChild = ProbeInheritance(hFile);
    }
    return SeamCounter::NextLog().pfnLockFileEx(hFile, dwFlags, dwReserved, cbLow, cbHigh, pOverlapped);
}

} // namespace

// The report's and the log's handles carry no HANDLE_FLAG_INHERIT, and a
// child that the scanner starts during the call with bInheritHandles TRUE
// cannot use them, while it can use a handle inheritable on purpose.
TEST(Attacks, HandlesAreNotInherited)
{
    SECURITY_ATTRIBUTES sa = { sizeof(sa), NULL, TRUE };
    g_hControl = CreateFileW(WorkPath(L"control.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS, 0, NULL);
    ASSERT_NE(g_hControl, INVALID_HANDLE_VALUE);
    DWORD dwReportChild = (DWORD)-1;
    RecordedCall seen;
    DWORD dwSeenFlags = 0;
    {
        ReportTrace trace;
        g_Plan.onHandle = [&](HANDLE hReport) { dwReportChild = ProbeInheritance(hReport); };
        g_LogProbe = LogHandleProbe();
        trace.Counter().Log().LockFileEx = ProbingLogLockFileEx;
        Scan scan;
        OneOfEachListScan(scan);
        ResetLog();
        EXPECT_TRUE(CallExport(scan, WorkPath(L"inherit.txt"), 1, TestExport()).bResult);
        seen = trace.Open();
        dwSeenFlags = g_Plan.dwHandleFlags;
    }
    CloseHandle(g_hControl);
    g_hControl = INVALID_HANDLE_VALUE;

    struct Row {
        const char *pszWhat;
        DWORD dwGot, dwExpected;
    };
    const Row rows[] = {
        { "report: bInheritHandle of its open", (DWORD)seen.bInheritHandle, FALSE },
        { "report: HANDLE_FLAG_INHERIT", dwSeenFlags & HANDLE_FLAG_INHERIT, 0 },
        { "report: child's exit (1: control only, 3: the report's handle too)", dwReportChild, 1 },
        { "log: HANDLE_FLAG_INHERIT", g_LogProbe.dwFlags & HANDLE_FLAG_INHERIT, 0 },
        { "log: child's exit (1: control only, 3: the log's handle too)", g_LogProbe.dwChild, 1 },
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.dwGot, row.dwExpected) << row.pszWhat;
    RemoveFile(WorkPath(L"inherit.txt"));
}

// ---------------------------------------------------------------------------
// The binary.

// The shipped dorsk.dll: no SEH handlers and says so, ASLR and DEP, its own
// entry point; from ADVAPI32 only the calls that read whose an old log is
// (its descriptor and the process's user), no crypto or registry call; loaded in a fresh process whose other libraries
// (its imports) are already in, it brings in no library but itself: nothing
// at attach reads the registry or loads a crypto provider.
TEST(Attacks, TheBinaryLoadsNothingAtAttach)
{
    PeImage dll;
    ASSERT_TRUE(dll.Load(BinPath(L"dorsk.dll")));
    WORD wFlags = dll.pNt->OptionalHeader.DllCharacteristics;
    struct Row {
        const char *pszWhat;
        bool bGot, bExpected;
    };
    std::vector<Row> rows = {
        { "NO_SEH (0x400)", (wFlags & IMAGE_DLLCHARACTERISTICS_NO_SEH) != 0, true },
        { "DYNAMIC_BASE", (wFlags & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) != 0, true },
        { "NX_COMPAT", (wFlags & IMAGE_DLLCHARACTERISTICS_NX_COMPAT) != 0, true },
    };
    std::wstring imports;
    for (const auto &imp : dll.Imports()) {
        EXPECT_NE(std::find(std::begin(g_apszSystemDlls), std::end(g_apszSystemDlls), imp.first),
                  std::end(g_apszSystemDlls))
            << "dorsk.dll imports " << imp.first;
        if (imp.first == "ADVAPI32.DLL") {
            EXPECT_EQ(Join(imp.second, " "), "GetKernelObjectSecurity GetTokenInformation OpenProcessToken")
                << "what dorsk.dll takes from ADVAPI32";
        }
        for (const std::string &name : imp.second)
            EXPECT_TRUE(name.compare(0, 5, "Crypt") != 0 && name.compare(0, 6, "BCrypt") != 0 &&
                        name.compare(0, 14, "SystemFunction") != 0 && name.compare(0, 3, "Reg") != 0)
                << "dorsk.dll imports " << name << " from " << imp.first;
        imports += (imports.empty() ? L"" : L";") + FromUtf8(imp.first);
    }
    for (const Row &row : rows)
        EXPECT_EQ(row.bGot, row.bExpected) << row.pszWhat << " (DllCharacteristics 0x" << std::hex << wFlags << ")";

    // The entry point: the DLL's own, in its code. The stripped DLL's
    // symbols are in dorsk.dll.debug beside it, an image of the same layout.
    DWORD dwEntry = dll.pNt->OptionalHeader.AddressOfEntryPoint;
    const IMAGE_SECTION_HEADER *pText = dll.Section(dwEntry);
    ASSERT_NE(pText, nullptr) << "the entry point lies in no section";
    EXPECT_EQ(SectionName(*pText), ".text");
    PeImage symbols;
    bool bSymbols = dll.pNt->FileHeader.NumberOfSymbols != 0 ? symbols.Load(BinPath(L"dorsk.dll"))
                                                             : symbols.Load(BinPath(L"dorsk.dll.debug"));
    ASSERT_TRUE(bSymbols) << "no symbols of dorsk.dll, in it or in dorsk.dll.debug";
    EXPECT_EQ(symbols.pNt->OptionalHeader.AddressOfEntryPoint, dwEntry) << "dorsk.dll.debug is another build's";
    DWORD dwOwn = symbols.SymbolRva("_DorskDllEntry@12");
    EXPECT_NE(dwOwn, 0u) << "no symbol _DorskDllEntry@12";
    EXPECT_EQ(dwEntry, dwOwn) << "the entry point is not DorskDllEntry";

    std::wstring added = WorkPath(L"loaded.txt");
    RemoveFile(added);
    ASSERT_EQ(RunAttacker(L"load", { BinPath(L"dorsk.dll"), added, imports }), 0u) << "the child did not load dorsk.dll";
    EXPECT_EQ(ReadBytes(added), "dorsk.dll\n") << "the libraries loading dorsk.dll brought in";
    // The check sees what a load brings in: without its imports loaded first,
    // USER32 comes in with it.
    RemoveFile(added);
    ASSERT_EQ(RunAttacker(L"load", { BinPath(L"dorsk.dll"), added, L"" }), 0u);
    std::vector<std::string> withImports = SplitLines(ReadBytes(added), "\n");
    EXPECT_TRUE(std::find(withImports.begin(), withImports.end(), "user32.dll") != withImports.end())
        << "the module list missed USER32: " << Join(withImports, " ");
    RemoveFile(added);
}

// ---------------------------------------------------------------------------
// Where the resource library may come from.

// The library is loaded only from a plain file name in an absolute drive
// folder. A share, a device or long path, a relative folder (each leading to
// a real copy of the library), or a name with "\", "/", ":" or "..": no load
// is attempted (the test build counts them), every text is built-in, and the
// failed load is logged; the shipped DLL writes the same.
TEST(Attacks, ResourceLibraryOnlyFromAPlainFileOfADriveFolder)
{
    std::wstring dir = WorkDir();   // C:\dorsk-tests\test_attacks\ .
    ASSERT_TRUE(CopyToWork(BinPath(L"res_ids.dll"), L"r3s.dll"));
    CreateDirectoryW((dir + L"sub").c_str(), NULL);
    ASSERT_TRUE(CopyToWork(BinPath(L"res_ids.dll"), L"sub\\r3s.dll"));
    std::wstring relative = dir.substr(3);   // dorsk-tests\test_attacks\ .
    struct Row {
        const char *pszName;
        std::wstring folder, name;
        bool bLoads;
    };
    const Row rows[] = {
        { "a drive folder", dir, L"r3s.dll", true },
        { "a drive folder in lower case", L"c" + dir.substr(1), L"r3s.dll", true },
        { "a share", L"\\\\server\\share\\", L"r3s.dll", false },
        { "a local share of the drive", L"\\\\localhost\\C$\\" + relative, L"r3s.dll", false },
        { "a long path", L"\\\\?\\" + dir, L"r3s.dll", false },
        { "a device path", L"\\\\.\\" + dir, L"r3s.dll", false },
        { "a folder relative to the current one", relative, L"r3s.dll", false },
        { "a folder relative to the drive's current one", L"C:" + relative, L"r3s.dll", false },
        { "a folder relative to the drive's root", dir.substr(2), L"r3s.dll", false },
        { "a name with a backslash", dir, L"sub\\r3s.dll", false },
        { "a name with a slash", dir, L"sub/r3s.dll", false },
        { "a name with a colon", dir, L"r3s.dll:x", false },
        { "a name leading up with ..\\", dir + L"sub\\", L"..\\r3s.dll", false },
        { "a name leading up with ../", dir + L"sub\\", L"../r3s.dll", false },
        { "a name with .. inside", dir, L"r3s..dll", false },
    };
    wchar_t wszSavedDir[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, wszSavedDir);
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\"));   // where the relative folders lead to the copy
    SeamCounter counter;
    std::wstring report = WorkPath(L"library.txt");
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.pszName) + ": " + ToUtf8(row.folder) + " + " + ToUtf8(row.name));
        ASSERT_LT(row.folder.size(), (size_t)AR_MAX_MODULE_PATH);
        ASSERT_LE(row.name.size(), 12u);
        for (PFN_WRITE_RAW pfn : { TestExport(), ShippedExport() }) {
            Scan scan;
            ExampleScan(scan);
            scan.Library(row.folder, row.name);
            counter.Reset();
            ResetLog();
            CallResult r = CallExport(scan, report, 1, pfn);
            ASSERT_TRUE(r.bResult) << Join(Tail(LogEntries(), 3), " | ");
            const char *pszBuild = pfn == TestExport() ? "test build" : "shipped DLL";
            if (pfn == TestExport()) {
                EXPECT_EQ(counter.Calls(SEAM_REPORT, REPORT_SLOT_LoadLibraryExW), row.bLoads ? 1 : 0)
                    << "load attempts";
            }
            // the title: the library's, or the built-in one
            EXPECT_EQ(SplitLines(ReportText(report))[0],
                      SplitLines(ExpectedReport(row.bLoads ? "example_res_ids.txt" : "example.txt"))[0])
                << pszBuild;
            std::vector<std::string> log = LogEntries();
            EXPECT_EQ(std::count(log.begin(), log.end(), "CreateArReport Loadlibrary failed for resource dll"),
                      row.bLoads ? 0 : 1)
                << pszBuild;
            RemoveFile(report);
        }
    }
    SetCurrentDirectoryW(wszSavedDir);
}

// ---------------------------------------------------------------------------
// The last-error code of a FALSE, read right after the call returns.

namespace {

template <size_t N> void Unterminated(WCHAR (&field)[N], wchar_t wch)
{
    for (size_t i = 0; i < N; i++)
        field[i] = wch;
}

} // namespace

// Every cause of a FALSE and its code, with the log on and off: the code is
// set last, after the call's own log lines, the close, the delete and the
// unload. The rows marked (test build) need a hook: a write the system fails
// with a reason, a short write without one, a reparse point and a byte-range
// lock, which Wine cannot make. A missing folder and a refused name:
// ReportPaths.PathsThatCannotBeOpened; a zero argument: Entry.ArgumentChecks.
TEST(LastError, OfEveryFailureThroughTheExport)
{
    struct Row {
        std::string cause;
        DWORD dwExpected;
        std::function<void(Scan &, std::wstring &)> prepare;
        bool bSeam;
        bool bFileAfter;     // a file is at the path after the call (one that was there before)
    };
    std::unique_ptr<ChildPart> holder;
    std::vector<Row> rows;
    rows.push_back({ "a report held open by another process", ERROR_SHARING_VIOLATION,
                     [&](Scan &, std::wstring &path) {
                         holder = StartWaitingAttacker(L"hold", { path });
                         ASSERT_TRUE(holder);
                     }, false, true });
    rows.push_back({ "a hard link at the path", ERROR_ACCESS_DENIED,
                     [](Scan &, std::wstring &path) {
                         ASSERT_TRUE(PutFile(WorkPath(L"victim.txt"), "victim"));
                         ASSERT_EQ(RunAttacker(L"hardlink", { path, WorkPath(L"victim.txt") }), 0u);
                     }, false, true });
    rows.push_back({ "a folder at the path", ERROR_ACCESS_DENIED,
                     [](Scan &, std::wstring &path) { ASSERT_EQ(RunAttacker(L"folder", { path, L"in.txt" }), 0u); },
                     false, true });
    rows.push_back({ "a reparse point at the path (test build)", ERROR_ACCESS_DENIED,
                     [](Scan &, std::wstring &path) {
                         ASSERT_TRUE(PutFile(path, "old"));
                         g_Plan.dwAddAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
                     }, true, true });
    rows.push_back({ "a byte-range lock refuses the truncation (test build)", ERROR_LOCK_VIOLATION,
                     [](Scan &, std::wstring &path) {
                         ASSERT_TRUE(PutFile(path, "old"));
                         g_Plan.dwEndOfFileError = ERROR_LOCK_VIOLATION;
                     }, true, true });
    rows.push_back({ "the runtime has no descriptor left (test build)", ERROR_TOO_MANY_OPEN_FILES,
                     [](Scan &, std::wstring &) { g_Plan.bNoDescriptor = true; }, true, false });
    rows.push_back({ "the runtime has no descriptor left, an old report emptied (test build)",
                     ERROR_TOO_MANY_OPEN_FILES,
                     [](Scan &, std::wstring &path) {
                         ASSERT_TRUE(PutFile(path, "old"));
                         g_Plan.bNoDescriptor = true;
                     }, true, false });
    rows.push_back({ "a write fails, disk full (test build)", ERROR_DISK_FULL,
                     [](Scan &, std::wstring &) {
                         g_Plan.iFailWrite = 20;
                         g_Plan.dwWriteError = ERROR_DISK_FULL;
                     }, true, false });
    rows.push_back({ "the last write fails, disk full (test build)", ERROR_DISK_FULL,
                     [](Scan &scan, std::wstring &path) {
                         // a whole report first, to count its writes
                         ASSERT_TRUE(CallExport(scan, path, 0, TestExport()).bResult);
                         RemoveFile(path);
                         long cWrites = g_Plan.cWrites;
                         g_Plan = ReportPlan();
                         g_Plan.iFailWrite = cWrites;
                         g_Plan.dwWriteError = ERROR_DISK_FULL;
                     }, true, false });
    rows.push_back({ "a short write without a reason (test build)", ERROR_WRITE_FAULT,
                     [](Scan &, std::wstring &) {
                         g_Plan.iFailWrite = 20;
                         g_Plan.bShortWrite = true;
                     }, true, false });
    rows.push_back({ "a registry path without its 0", ERROR_INVALID_DATA,
                     [](Scan &scan, std::wstring &) { Unterminated(scan.Registry[0].wszPath, L'R'); }, false, false });
    rows.push_back({ "a process name without its 0", ERROR_INVALID_DATA,
                     [](Scan &scan, std::wstring &) { Unterminated(scan.Processes[0].wszName, L'N'); }, false, false });
    rows.push_back({ "a module folder without its 0", ERROR_INVALID_DATA,
                     [](Scan &scan, std::wstring &) { Unterminated(scan.ModuleInfo.wszModulePath, L'M'); }, false,
                     false });
    rows.push_back({ "scan type 3", ERROR_INVALID_DATA, [](Scan &scan, std::wstring &) { scan.Type(3); }, false,
                     false });
    rows.push_back({ "status 4", ERROR_INVALID_DATA, [](Scan &scan, std::wstring &) { scan.Status(4); }, false,
                     false });

    for (const Row &row : rows) {
        for (DWORD dwLog : { 1u, 0u }) {
            SCOPED_TRACE(row.cause + (dwLog ? ", log on" : ", log off"));
            std::wstring path = WorkPath(L"code.txt");
            std::unique_ptr<ReportTrace> trace;
            if (row.bSeam)
                trace.reset(new ReportTrace);
            Scan scan;
            OneOfEachListScan(scan);
            row.prepare(scan, path);
            if (HasFatalFailure())
                return;
            ResetLog();
            CallResult r = CallExport(scan, path, dwLog, row.bSeam ? TestExport() : ShippedExport());
            EXPECT_FALSE(r.bResult);
            EXPECT_EQ(ErrorName(r.dwError), ErrorName(row.dwExpected));
            if (holder) {
                EXPECT_EQ(holder->Finish(), 0u);
                holder.reset();
            }
            EXPECT_EQ(FileExists(path), row.bFileAfter);
            if (row.bFileAfter && row.bSeam) {   // an old file that was refused is as it was
                EXPECT_EQ(ReadBytes(path), "old");
            }
            trace.reset();
            RemoveFile(path + L"\\in.txt");
            RemoveDirectoryW(path.c_str());
            RemoveFile(path);
            RemoveFile(WorkPath(L"victim.txt"));
        }
    }
}

// Run by fault_diskfull.sh with a small tmpfs mapped as drive Q:: the disk
// fills up under the report of the shipped DLL, which returns FALSE with
// ERROR_DISK_FULL and leaves no file, its log ending in the failed write.
// ERROR_DISK_FULL and not ERROR_WRITE_FAULT: Windows fails the write with it;
// Wine writes what fits and reports a short write without a reason, and the
// writer's second try of the rest fails with it (or the runtime's ENOSPC
// stands for it), so only a short write that neither explains is a write fault.
TEST(DiskFull, TheCodeOfAFullDiskIsDiskFull)
{
    // room for the first lines only
    SmallDisk disk = FillSmallDisk(4096);
    if (!disk.skip.empty())
        GTEST_SKIP() << disk.skip;
    ASSERT_EQ(disk.problem, "");
    EXPECT_EQ(ErrorName(disk.dwFullError), ErrorName(ERROR_DISK_FULL)) << "a plain write on the full disk";

    std::wstring report = disk.root + L"report.txt";
    Scan scan;
    OneOfEachListScan(scan);
    for (int i = 0; i < 60; i++)
        scan.AddRegistry(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Hx\\Key" + std::to_wstring(i));
    for (DWORD dwLog : { 1u, 0u }) {
        SCOPED_TRACE(dwLog ? "log on" : "log off");
        ResetLog();
        CallResult r = CallExport(scan, report, dwLog, ShippedExport());
        EXPECT_FALSE(r.bResult);
        EXPECT_EQ(ErrorName(r.dwError), ErrorName(ERROR_DISK_FULL));
        EXPECT_FALSE(FileExists(report)) << "a partial report remains on the full disk";
        if (!dwLog)
            continue;
        std::vector<std::string> log = LogEntries();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.back(), "WriteArScanResult CreateArReport failed");
        std::vector<std::string> tail = Tail(log, 4);
        EXPECT_TRUE(std::any_of(tail.begin(), tail.end(),
                                [](const std::string &e) { return e.find(" Error in ") != std::string::npos; }))
            << "no write failure logged: " << Join(tail, " | ");
        printf("[ figures  ] disk of %lu bytes filled; report failed with: %s\n", (unsigned long)disk.cbFree,
               Join(tail, " | ").c_str());
    }
    DeleteFileW(disk.filler.c_str());
}
