// test_sdk_run.h - runs a program of the build as a user would, and reads
// back what it printed and its exit code.
#pragma once

#include <windows.h>

#include <string>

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

inline ProgramRun RunProgram(const std::wstring &exe, const std::vector<std::wstring> &args)
{
    ProgramRun run;
    SECURITY_ATTRIBUTES sa = { sizeof(sa), NULL, TRUE };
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
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = hOutWrite;
    si.hStdError = hErrWrite;
    PROCESS_INFORMATION pi = {};
    std::vector<wchar_t> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back(L'\0');
    BOOL bStarted = CreateProcessW(exe.c_str(), cmdBuf.data(), NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi);
    CloseHandle(hOutWrite);
    CloseHandle(hErrWrite);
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
