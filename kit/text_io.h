// text_io.h - the text and file helpers of the tools, the benchmark and the
// test harness: UTF-8 and UTF-16 conversions, whole files read and written,
// the system's error texts, the program's own folder.
#pragma once

#include <string>

std::string ToUtf8(const std::wstring &text);
// A byte that is no UTF-8 becomes U+FFFD, as the resource compiler reads code page 65001.
std::wstring FromUtf8(const std::string &text);
// Text in a Windows code page (CP_UTF8, 1252 ...).
std::wstring FromCodePage(const std::string &text, unsigned uCodePage);
// A report or log file's bytes (UTF-16LE) as UTF-8; an odd last byte shows as "<odd byte>".
std::string Utf16leToUtf8(const std::string &bytes);
std::string Utf8ToUtf16le(const std::string &text);

// The whole file appended to bytes; false when it cannot be opened or read.
bool ReadBytes(const std::wstring &path, std::string &bytes);
// The whole file, or "" when it cannot be read.
std::string ReadBytes(const std::wstring &path);
bool WriteBytes(const std::wstring &path, const std::string &bytes);

// The system's text for an error code, without its line break, then
// " (error N)"; "no text for this code" when the system has none.
std::string SystemReason(unsigned long dwError);

// The running program's folder, ending in a backslash.
std::wstring ExeDir();
