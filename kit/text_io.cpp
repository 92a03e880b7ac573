// text_io.cpp
#include "text_io.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

std::string ToUtf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    int cb = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string out(cb, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], cb, NULL, NULL);
    return out;
}

std::wstring FromCodePage(const std::string &text, unsigned uCodePage)
{
    if (text.empty())
        return std::wstring();
    int cch = MultiByteToWideChar(uCodePage, 0, text.data(), (int)text.size(), NULL, 0);
    std::wstring out(cch, L'\0');
    MultiByteToWideChar(uCodePage, 0, text.data(), (int)text.size(), &out[0], cch);
    return out;
}

std::wstring FromUtf8(const std::string &text)
{
    return FromCodePage(text, CP_UTF8);
}

std::string Utf16leToUtf8(const std::string &bytes)
{
    std::wstring wide(bytes.size() / 2, L'\0');
    if (!wide.empty())
        memcpy(&wide[0], bytes.data(), wide.size() * 2);
    std::string out = ToUtf8(wide);
    if (bytes.size() % 2)
        out += "<odd byte>";
    return out;
}

std::string Utf8ToUtf16le(const std::string &text)
{
    std::wstring wide = FromUtf8(text);
    return std::string((const char *)wide.data(), wide.size() * 2);
}

bool ReadBytes(const std::wstring &path, std::string &bytes)
{
    FILE *pFile = _wfopen(path.c_str(), L"rb");
    if (pFile == NULL)
        return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pFile)) > 0)
        bytes.append(buf, n);
    bool bRead = ferror(pFile) == 0;
    fclose(pFile);
    return bRead;
}

std::string ReadBytes(const std::wstring &path)
{
    std::string bytes;
    ReadBytes(path, bytes);
    return bytes;
}

bool WriteBytes(const std::wstring &path, const std::string &bytes)
{
    FILE *pFile = _wfopen(path.c_str(), L"wb");
    if (pFile == NULL)
        return false;
    bool bOk = fwrite(bytes.data(), 1, bytes.size(), pFile) == bytes.size();
    return fclose(pFile) == 0 && bOk;
}

std::string SystemReason(unsigned long dwError)
{
    wchar_t wszText[512] = L"";
    DWORD cch = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, dwError, 0, wszText,
                               512, NULL);
    std::wstring text(wszText, cch);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty())
        text = L"no text for this code";
    return ToUtf8(text) + " (error " + std::to_string(dwError) + ")";
}

std::wstring ExeDir()
{
    wchar_t wszPath[MAX_PATH];
    DWORD cch = GetModuleFileNameW(NULL, wszPath, MAX_PATH);
    std::wstring path(wszPath, cch);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}
