/*
 * Each function here turns its arguments into text, or text into a number, without any system call
 * or shared state, so they can be called in any order. They build the update log's file name and
 * the stamp on each log line, split paths at their last backslash, pick the drive root for the
 * free-space test, and read header text that a call left in a buffer.
 */
#include "base/support_formats.h"

#include <cstdio>
#include <cwchar>

std::wstring UpdateLogFileName(const LocalTimeFields& t)
{
    wchar_t buf[64];
    // %02u pads the month to two digits, so month 3 gives "03" and the file names sort by month
    // within a year.
    std::swprintf(buf, sizeof buf / sizeof buf[0], L"logs\\update%u%02u.txt", t.year, t.month);
    return buf;
}

std::string UpdateLogLine(const LocalTimeFields& t, const std::string& text)
{
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%u%02u%02u%02u%02u%02u ", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return stamp + text + "\n";
}

std::wstring FreeSpaceRootFor(const std::wstring& targetPath, const std::wstring& currentDirectory)
{
    // Only a drive-letter path such as "D:\games" gives its own root; a UNC or relative path falls
    // back to the current directory, and an empty current directory gives an empty root.
    if (targetPath.size() >= 3 && targetPath[1] == L':' && targetPath[2] == L'\\')
        return targetPath.substr(0, 3);
    return currentDirectory.substr(0, 3);
}

std::wstring ParentFolderOf(const std::wstring& path)
{
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring FileNameOf(const std::wstring& path)
{
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring TextUpToTerminator(const wchar_t* buffer, std::size_t capacity)
{
    std::size_t n = 0;
    // The scan stops at capacity, so a buffer filled to its end with no terminator is never read
    // past.
    while (n < capacity && buffer[n] != L'\0')
        ++n;
    return std::wstring(buffer, n);
}

bool ParseContentLength(const std::wstring& text, uint32_t& value)
{
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == L' ' || text[pos] == L'\t'))
        ++pos;
    uint64_t v = 0;
    size_t digits = 0;
    for (; pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9'; ++pos, ++digits) {
        v = v * 10 + static_cast<uint64_t>(text[pos] - L'0');
        // Overflow is checked after each digit, so the 64-bit value never wraps; "4294967296"
        // fails at its last digit.
        if (v > 0xFFFFFFFFu)
            return false;
    }
    while (pos < text.size() && (text[pos] == L' ' || text[pos] == L'\t'))
        ++pos;
    if (digits == 0 || pos != text.size())
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}
