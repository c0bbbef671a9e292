/*
 * These are Win32 routines for start-up and the self-update: finding the executable, appending
 * stamped lines to the monthly update log, deleting a folder tree, stamping a file's write time,
 * extracting a resource, resolving paths, formatting sizes and starting a process. Their text
 * formats come from support_formats. The log folder is set once by SetUpdateLogFolder and read
 * without a lock by WriteUpdateLog, so it must be set before any other thread logs.
 */
#include "base/support_routines.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <shlwapi.h>

#include "base/file_stamps.h"
#include "base/support_formats.h"
#include "base/win_handles.h"

namespace {
// This is room for the command line and its terminator; CreateProcessW needs a writable buffer, so
// the line is copied into one of this size.
constexpr size_t kCommandLineChars = 260;

std::string ToAnsi(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    // The first call only measures the ANSI bytes; characters the code page lacks become "?".
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, "?", nullptr);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, "?", nullptr);
    return out;
}
} // namespace

std::wstring ModuleFileName(size_t firstTry)
{
    // A fixed buffer would cut a long path into another file's name: grow
    // until it fits (32,767 characters is the longest path there is).
    std::wstring path(firstTry > 0 ? firstTry : 1, L'\0');
    for (;;) {
        // GetModuleFileNameW returns the buffer size when it cut the path short. With firstTry 4
        // and a 10-character path, the sizes go 4, 8, 16, and the third call returns 10.
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        // Doubling stops at 32,768 characters, so a call that keeps cutting the path gives up
        // instead of growing forever.
        if (path.size() >= 32768)
            return std::wstring();
        path.resize(path.size() * 2);
    }
}

std::wstring ProgramFolder()
{
    const std::wstring path = ModuleFileName();
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

namespace {
std::wstring g_logFolder; // written once at start-up, before other threads
} // namespace

void SetUpdateLogFolder(const std::wstring& folder)
{
    g_logFolder = folder;
}

void WriteUpdateLog(const std::wstring& text)
{
    WriteLogLineIn(g_logFolder, text);
}

void WriteLogLineIn(const std::wstring& folder, const std::wstring& text)
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    const LocalTimeFields t = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    // With an empty folder the name stays relative, so the line goes to the current directory's
    // logs\.
    const std::wstring name = folder.empty() ? UpdateLogFileName(t) : folder + L"\\" + UpdateLogFileName(t);
    CrtFile file(_wfopen(name.c_str(), L"at"));
    if (!file.IsValid())
        return;
    const std::string line = UpdateLogLine(t, ToAnsi(text));
    std::fwrite(line.data(), 1, line.size(), file.Get());
}

void DeleteDirectoryTree(const std::wstring& folder)
{
    if (folder.empty())
        return;
    std::wstring base = folder;
    // The backslash is added only when it is missing, so "C:\x" and "C:\x\" give the same
    // children.
    if (base.back() != L'\\')
        base += L'\\';
    WIN32_FIND_DATAW entry = {};
    {
        FindHandle search(FindFirstFileW((base + L"*.*").c_str(), &entry));
        if (!search.IsValid())
            return;
        // "." and ".." are skipped by name, not by position: a name that sorts
        // before "." (such as "!x") comes first on some file systems, and
        // taking ".." for a subfolder would empty the parent.
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = base + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Each level of recursion holds its own search open until its loop ends.
                DeleteDirectoryTree(child);
            } else {
                const DWORD attributes = GetFileAttributesW(child.c_str());
                // Read-only is cleared because DeleteFileW refuses such files; the other
                // attributes are kept.
                if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
                    SetFileAttributesW(child.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search.Get(), &entry));
    } // the search ends before its folder is removed
    // This fails, and the folder stays, when anything inside it survived; the result is not
    // reported.
    RemoveDirectoryW(folder.c_str());
}

int SetFileTimeFromStamp(const std::wstring& stamp, const std::wstring& path)
{
    uint64_t time = 0;
    if (!ParseFileStamp(stamp, time))
        return 0;
    FileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return 0;
    FILETIME lastWrite;
    // The 64-bit stamp is split into FILETIME's halves: 0x0000000100000002 gives high 1 and low 2.
    lastWrite.dwHighDateTime = static_cast<DWORD>(time >> 32);
    lastWrite.dwLowDateTime = static_cast<DWORD>(time);
    // Null creation and access times leave those two unchanged.
    return SetFileTime(file.Get(), nullptr, nullptr, &lastWrite) ? 1 : 0;
}

bool WriteResourceToFile(HRSRC resource, const std::wstring& path)
{
    HGLOBAL loaded = LoadResource(nullptr, resource);
    if (!loaded)
        return false;
    const void* bytes = LockResource(loaded);
    const DWORD size = SizeofResource(nullptr, resource);
    // A resource of size 0 may lock to null and is still written as an empty file.
    if (!bytes && size != 0)
        return false;
    FileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return false;
    DWORD written = 0;
    // written stays 0 for an empty resource, which matches size 0, so the result is true.
    if (size != 0 && !WriteFile(file.Get(), bytes, size, &written, nullptr))
        written = 0;
    FlushFileBuffers(file.Get());
    return written == size;
}

std::wstring FullPathName(const std::wstring& path)
{
    if (path.empty())
        return std::wstring();
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        // On success the call returns the length without the terminator; when the buffer is too
        // small it returns the size it needs. A 300-character result first returns 301, the buffer
        // grows to 301, and the second call returns 300.
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
        if (n == 0)
            return std::wstring();
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.resize(n); // the size it needs, terminator included
    }
}

bool IsExistingFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ByteSizeText(int64_t bytes)
{
    wchar_t text[64] = {}; // the longest answer, "1.00 EB" and the like, is far shorter
    StrFormatByteSizeW(bytes, text, ARRAYSIZE(text));
    // The buffer is zero-filled, so the text is empty if the call writes nothing.
    return text;
}

uint32_t LaunchProgram(const std::wstring& commandLine)
{
    // A cut command line would start some other program or argument list.
    if (commandLine.size() >= kCommandLineChars)
        return 0;
    std::vector<wchar_t> buffer(kCommandLineChars, L'\0');
    std::copy(commandLine.begin(), commandLine.end(), buffer.begin());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    ProcessHandles process;
    // With no application name, the line's first token names the program. Handles are not
    // inherited.
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        process.Receive()))
        return 0;
    return process.Get().dwProcessId;
}
