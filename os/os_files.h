// os_files.h - the file and path rules that the report and the log share:
// what a plain file is, and what a drive path is.
#pragma once

#include <windows.h>

// A plain file with one name that nobody is deleting: never a folder, a
// reparse point (which would lead elsewhere) or a hard link (which would
// make some other file ours too).
inline BOOLEAN IsPlainFileInfo(const FILE_BASIC_INFO *pBasic, const FILE_STANDARD_INFO *pStandard)
{
    return (pBasic->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           !pStandard->Directory && !pStandard->DeletePending && pStandard->NumberOfLinks == 1;
}

inline BOOLEAN IsPathSeparator(WCHAR wch)
{
    return wch == L'\\' || wch == L'/';
}

// "X:", a drive letter and its colon.
inline BOOLEAN IsDriveSpec(LPCWSTR pwszPath)
{
    WCHAR wch = pwszPath[0];
    return ((wch >= L'A' && wch <= L'Z') || (wch >= L'a' && wch <= L'z')) && pwszPath[1] == L':';
}

// "X:\": an absolute path on a drive, never a share, a device or a path
// relative to whatever the current folder is.
inline BOOLEAN IsDrivePath(LPCWSTR pwszPath)
{
    return IsDriveSpec(pwszPath) && pwszPath[2] == L'\\';
}
