// The finishing steps on the real shell: the work files go, the desktop
// shortcut of the Wine test prefix is replaced and read back through
// IShellLinkW. Every file written lies inside the prefix (drive C:).
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <string>

#include "tests/support/scratch_folder.h"
#include "ui/tollgrove_dlg.h"

namespace {

// Makes CreateGameShortcut and DeleteWorkFiles public through using-declarations, so the tests can
// call the finishing steps directly without running the dialog.
class FinishingDlg : public CTollgroveDlg
{
public:
    using CTollgroveDlg::CreateGameShortcut;
    using CTollgroveDlg::DeleteWorkFiles;
};

// Asks the shell for the current desktop folder. The result is empty when the call does not return
// S_OK, and SetUp fails on that.
std::wstring Desktop()
{
    wchar_t path[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return {};
    return path;
}

// The test prefix keeps the desktop on its own drive C: (a fresh prefix
// would link it to the build host's home, on Z:).
bool DesktopInsidePrefix(const std::wstring& desktop)
{
    return desktop.size() > 3 && _wcsnicmp(desktop.c_str(), L"C:\\users\\", 9) == 0;
}

// Creates or truncates the file and writes one byte. ASSERT_NE in a void helper returns only from
// the helper, so the calling test records the failure but carries on.
void Touch(const std::wstring& path)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ::WriteFile(h, "x", 1, &n, nullptr);
    ::CloseHandle(h);
}

bool Exists(const std::wstring& p)
{
    return ::PathFileExistsW(p.c_str()) != FALSE;
}

struct LinkFields
{
    HRESULT loaded = E_FAIL;
    std::wstring target;
    std::wstring workingDirectory;
    std::wstring arguments;
};

// Loads the .lnk through the shell link object's IPersistFile and reads its target, working
// directory and arguments. SLGP_RAWPATH returns the target as stored, without expanding
// environment strings. loaded keeps Load's result, so it stays E_FAIL when no object could be
// made. COM is started and stopped within each call.
LinkFields ReadLink(const std::wstring& link)
{
    LinkFields f;
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* sl = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void**>(&sl)))) {
        IPersistFile* pf = nullptr;
        if (SUCCEEDED(sl->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pf)))) {
            f.loaded = pf->Load(link.c_str(), STGM_READ);
            wchar_t buf[MAX_PATH] = {};
            if (SUCCEEDED(f.loaded)) {
                sl->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH);
                f.target = buf;
                // Each read starts from an empty buffer, so a getter that writes nothing leaves an
                // empty field instead of the previous field's text.
                buf[0] = 0;
                sl->GetWorkingDirectory(buf, MAX_PATH);
                f.workingDirectory = buf;
                buf[0] = 0;
                sl->GetArguments(buf, MAX_PATH);
                f.arguments = buf;
            }
            pf->Release();
        }
        sl->Release();
    }
    ::CoUninitialize();
    return f;
}

class Finishing : public testing::Test
{
protected:
    // Stops before touching anything unless the desktop lies inside the prefix, since the tests
    // delete and create .lnk files there. It also gives every test an existing launcher.exe in the
    // install folder, which becomes the state's install path.
    void SetUp() override
    {
        m_desktop = Desktop();
        ASSERT_FALSE(m_desktop.empty());
        ASSERT_TRUE(DesktopInsidePrefix(m_desktop)) << "the desktop is not the test prefix's own folder";
        Touch(m_install + L"\\launcher.exe");
        m_dlg.m_download.State().m_strInstallPath = m_install;
    }
    // Removes every link path handed out by Link(), whether or not the test created it. Paths that
    // do not exist simply fail to delete.
    void TearDown() override
    {
        for (const std::wstring& link : m_links)
            ::DeleteFileW(link.c_str());
    }
    // Records the path for TearDown before returning it, so anything a test makes under that name
    // is removed afterwards.
    std::wstring Link(const std::wstring& name)
    {
        m_links.push_back(m_desktop + L"\\" + name + L".lnk");
        return m_links.back();
    }

    FinishingDlg m_dlg;
    ScratchFolder m_installFolder{"finish"};
    // This initialiser reads m_installFolder, which is declared earlier and so is built first;
    // swapping the two declarations would read a folder not yet constructed.
    const std::wstring m_install = m_installFolder.Path();
    std::wstring m_desktop;
    std::vector<std::wstring> m_links;
};

// The old link named by m_strShortcutDelete must be gone. The new link must point at the install
// folder's shortcut file, use the install folder as its working directory and carry no arguments.
// The relative run file must become a path under the install folder.
TEST_F(Finishing, ShortcutReplacesTheOldOneAndRunFileBecomesAbsolute)
{
    const std::wstring oldLink = Link(L"TG Test Demo Beta");
    const std::wstring newLink = Link(L"TG Test Demo");
    Touch(oldLink);
    m_dlg.m_download.State().m_strRunFile = L"bin\\demo.exe";
    m_dlg.m_download.State().m_strShortcutFile = L"launcher.exe";
    m_dlg.m_download.State().m_strShortcutName = L"TG Test Demo";
    m_dlg.m_download.State().m_strShortcutDelete = L"TG Test Demo Beta";
    EXPECT_TRUE(m_dlg.CreateGameShortcut());
    EXPECT_EQ(m_dlg.m_download.State().m_strRunFile, m_install + L"\\bin\\demo.exe");
    EXPECT_FALSE(Exists(oldLink));
    const LinkFields f = ReadLink(newLink);
    ASSERT_EQ(f.loaded, S_OK);
    EXPECT_EQ(f.target, m_install + L"\\launcher.exe");
    EXPECT_EQ(f.workingDirectory, m_install);
    EXPECT_EQ(f.arguments, L"");
}

// Delete and create name the same link here. The plain file from Touch cannot load as a link, so
// S_OK from Load shows the old file was replaced. The sub/.. step must be gone from the stored
// target.
TEST_F(Finishing, SameNameIsDeletedThenMadeAnewAndTheTargetIsNormalised)
{
    const std::wstring link = Link(L"TG Test Same");
    Touch(link); // not a link: only a new one loads
    m_dlg.m_download.State().m_strRunFile = L"game.exe";
    m_dlg.m_download.State().m_strShortcutFile = L"sub/../launcher.exe";
    m_dlg.m_download.State().m_strShortcutName = L"TG Test Same";
    m_dlg.m_download.State().m_strShortcutDelete = L"TG Test Same";
    EXPECT_TRUE(m_dlg.CreateGameShortcut());
    const LinkFields f = ReadLink(link);
    ASSERT_EQ(f.loaded, S_OK);
    EXPECT_EQ(f.target, m_install + L"\\launcher.exe");
}

// A 300-character shortcut name does not fail the finishing step: it still returns true and still
// makes the run file absolute. CreateShellLink itself answers E_INVALIDARG for an over-long target
// and leaves no link file behind.
TEST_F(Finishing, NamesTooLongForAPathMakeNoShortcut)
{
    m_dlg.m_download.State().m_strRunFile = L"game.exe";
    m_dlg.m_download.State().m_strShortcutFile = L"launcher.exe";
    m_dlg.m_download.State().m_strShortcutName = std::wstring(300, L'n');
    m_dlg.m_download.State().m_strShortcutDelete = L"TG Test Never";
    EXPECT_TRUE(m_dlg.CreateGameShortcut());
    EXPECT_EQ(m_dlg.m_download.State().m_strRunFile, m_install + L"\\game.exe");
    EXPECT_EQ(CreateShellLink(m_install + L"\\" + std::wstring(300, L'x'), Link(L"TG Test Long"), m_install),
              E_INVALIDARG);
    EXPECT_FALSE(Exists(m_links.back()));
}

// DeleteWorkFiles takes the torrent, config, DHT state and resume paths from the state.
// tollgrove.cache is not among them and must survive, so the test removes it itself.
TEST_F(Finishing, WorkFilesGoTheCacheFileStays)
{
    const std::wstring files[] = {m_install + L"\\demo.torrent", m_install + L"\\tollgrove.dat",
                                  m_install + L"\\demo.dhtstate", m_install + L"\\demo.resume"};
    const std::wstring cache = m_install + L"\\tollgrove.cache";
    for (int i = 0; i < 4; ++i)
        if (i != 2) // a missing DHT state file does not keep the others
            Touch(files[i]);
    Touch(cache);
    m_dlg.m_download.State().m_strTorrentPath = files[0];
    m_dlg.m_download.State().m_strConfigPath = files[1];
    m_dlg.m_download.State().m_strDhtStatePath = files[2];
    m_dlg.m_download.State().m_strResumePath = files[3];
    m_dlg.DeleteWorkFiles();
    for (const std::wstring& f : files)
        EXPECT_FALSE(Exists(f));
    EXPECT_TRUE(Exists(cache));
    ::DeleteFileW(cache.c_str());
}

} // namespace
