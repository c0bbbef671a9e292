/*
 * Reads session options from tgoption.ini in the current directory, passing no reader when the
 * file is absent so every default applies.
 */
#include "download/option_file.h"

#include <windows.h>
#include <shlwapi.h>

tollgrove::SessionOptions ReadOptionFile()
{
    const wchar_t kFile[] = L"./tgoption.ini";
    if (!PathFileExistsW(kFile))
        return tollgrove::ReadSessionOptions(nullptr);
    return tollgrove::ReadSessionOptions(
        [&](const wchar_t* key) { return static_cast<std::int32_t>(GetPrivateProfileIntW(L"Option", key, 0, kFile)); });
}
