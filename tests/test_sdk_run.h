// test_sdk_run.h - runs a program of the build as a user would, and reads
// back what it printed and its exit code.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace dorsk_test {

struct ProgramRun {
    DWORD dwExitCode = 0xFFFFFFFF;
    std::string out;   // stdout, as printed (UTF-8)
    std::string err;   // stderr
};

inline std::string DrainPipe(HANDLE hRead)
{
    std::string text;
    char buf[4096];
    DWORD cb = 0;
    while (ReadFile(hRead, buf, sizeof(buf), &cb, NULL) && cb > 0)
        text.append(buf, cb);
    return text;
}

struct PipeThread {
    HANDLE hRead;
    std::string text;
    static DWORD WINAPI Run(LPVOID p)
    {
        PipeThread *pThis = (PipeThread *)p;
        pThis->text = DrainPipe(pThis->hRead);
        return 0;
    }
};

// Quotes one argument for the command line.
inline std::wstring QuoteArg(const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (wchar_t ch : arg)
        out += ch == L'"' ? std::wstring(L"\\\"") : std::wstring(1, ch);
    return out + L"\"";
}

// Where a program runs: its current folder and the file its standard input reads.
struct ProgramPlace {
    std::wstring folder;   // empty: the test's own
    std::wstring input;    // empty: the test's own standard input
};

inline ProgramRun RunProgram(const std::wstring &exe, const std::vector<std::wstring> &args,
                             const ProgramPlace &place = ProgramPlace())
{
    ProgramRun run;
    SECURITY_ATTRIBUTES sa = { sizeof(sa), NULL, TRUE };
    HANDLE hInput = INVALID_HANDLE_VALUE;
    if (!place.input.empty()) {
        hInput = CreateFileW(place.input.c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, NULL);
        if (hInput == INVALID_HANDLE_VALUE) {
            run.err = "cannot open the input file (error " + std::to_string(GetLastError()) + ")";
            return run;
        }
    }
    HANDLE hOutRead, hOutWrite, hErrRead, hErrWrite;
    CreatePipe(&hOutRead, &hOutWrite, &sa, 0);
    CreatePipe(&hErrRead, &hErrWrite, &sa, 0);
    SetHandleInformation(hOutRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(hErrRead, HANDLE_FLAG_INHERIT, 0);

    std::wstring cmd = QuoteArg(exe);
    for (const auto &arg : args)
        cmd += L" " + QuoteArg(arg);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hInput != INVALID_HANDLE_VALUE ? hInput : GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = hOutWrite;
    si.hStdError = hErrWrite;
    PROCESS_INFORMATION pi = {};
    std::vector<wchar_t> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back(L'\0');
    BOOL bStarted = CreateProcessW(exe.c_str(), cmdBuf.data(), NULL, NULL, TRUE, 0, NULL,
                                   place.folder.empty() ? NULL : place.folder.c_str(), &si, &pi);
    CloseHandle(hOutWrite);
    CloseHandle(hErrWrite);
    if (hInput != INVALID_HANDLE_VALUE)
        CloseHandle(hInput);
    if (bStarted) {
        PipeThread errReader = { hErrRead, std::string() };
        HANDLE hThread = CreateThread(NULL, 0, PipeThread::Run, &errReader, 0, NULL);
        run.out = DrainPipe(hOutRead);
        WaitForSingleObject(hThread, INFINITE);
        CloseHandle(hThread);
        run.err = errReader.text;
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &run.dwExitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    } else {
        run.err = "cannot start the program (error " + std::to_string(GetLastError()) + ")";
    }
    CloseHandle(hOutRead);
    CloseHandle(hErrRead);
    return run;
}

} // namespace dorsk_test
