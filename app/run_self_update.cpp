/*
 * Runs the self-update from the update folder and logs how it ended. It returns 1 only when the
 * replacer was started, which tells the caller to end without a window; otherwise it clears the
 * folder and returns 0.
 */
#include "app/run_self_update.h"

#include <windows.h>

#include <cwchar>

#include "app/self_update.h"
#include "base/support_routines.h"

int RunSelfUpdate(const std::wstring& exeName)
{
    int32_t step = 0;
    int32_t error = 0;
    CreateDirectoryW(kUpdateFolder, nullptr); // it may exist already

    switch (SelfUpdate(exeName.c_str(), &step, &error)) {
    case UPDATE_STARTED:
        WriteUpdateLog(L"Tollgrove exit to selfupdate");
        return 1; // the replacer runs from the update folder: leave it
    case UPDATE_FAILED: {
        wchar_t line[96];
        swprintf(line, sizeof(line) / sizeof(line[0]), L"Tollgrove selfupdate failed. Step: %d, system error: %d",
                 static_cast<int>(step), static_cast<int>(error));
        WriteUpdateLog(line);
        break;
    }
    default:
        WriteUpdateLog(L"Tollgrove selfupdate => success");
        break;
    }
    // Reached on failure and when no update is needed, so nothing left in the folder is used any
    // more.
    DeleteDirectoryTree(kUpdateFolder);
    return 0;
}
