// The handle owners: a move leaves the source empty, whatever an owner held
// before an assignment is freed, and each handle is freed exactly once.
#include <gtest/gtest.h>

#include <type_traits>

#include "base/win_handles.h"

namespace {

// A handle still open in this process (the value is not reused in between:
// the tests open nothing else while they look).
bool IsOpen(HANDLE h)
{
    DWORD flags = 0;
    return ::GetHandleInformation(h, &flags) != 0;
}

DWORD WINAPI EndsAtOnce(LPVOID)
{
    return 0;
}

HANDLE NewEvent()
{
    return ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// A COM object that counts its references, so a double Release shows.
class CountedUnknown : public IUnknown
{
public:
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

} // namespace

TEST(WinHandles, KernelOwnerMovesAndClosesOnce)
{
    const HANDLE first = NewEvent();
    const HANDLE second = NewEvent();
    ASSERT_TRUE(first && second);
    {
        KernelHandle a(first);
        KernelHandle b(std::move(a));
        EXPECT_FALSE(a.IsValid());
        EXPECT_EQ(b.Get(), first);
        a.Close(); // empty: closes nothing
        EXPECT_TRUE(IsOpen(first));

        KernelHandle c(second);
        c = std::move(b); // c's own handle goes first
        EXPECT_FALSE(IsOpen(second));
        EXPECT_FALSE(b.IsValid());
        EXPECT_EQ(c.Get(), first);
        KernelHandle& same = c;
        c = std::move(same); // onto itself: kept
        EXPECT_TRUE(IsOpen(first));

        HANDLE detached = KernelHandle(NewEvent()).Detach();
        EXPECT_TRUE(IsOpen(detached)) << "a detached handle is the caller's";
        ::CloseHandle(detached);
    }
    EXPECT_FALSE(IsOpen(first));
}

// A file, a kernel object and a thread are owners of their own types, each
// empty in the form its creating call fails with.
static_assert(!std::is_same_v<FileHandle, KernelHandle> && !std::is_same_v<KernelHandle, ThreadHandle> &&
                  !std::is_same_v<FileHandle, ThreadHandle>,
              "one owner type per kind of handle");

TEST(WinHandles, EachOwnerIsEmptyAsItsCreatorFails)
{
    EXPECT_EQ(FileHandle().Get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FileHandle(INVALID_HANDLE_VALUE).IsValid());
    EXPECT_FALSE(FileHandle(nullptr).IsValid());
    EXPECT_EQ(KernelHandle().Get(), nullptr);
    EXPECT_FALSE(KernelHandle(nullptr).IsValid());
    EXPECT_FALSE(KernelHandle(::GetCurrentProcess()).IsValid()) << "the pseudo handle is never owned";
    EXPECT_EQ(ThreadHandle().Get(), nullptr);

    const HANDLE thread = ::CreateThread(nullptr, 0, EndsAtOnce, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    {
        ThreadHandle owner(thread);
        ASSERT_EQ(::WaitForSingleObject(owner.Get(), INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(IsOpen(thread));
    }
    EXPECT_FALSE(IsOpen(thread));
}

TEST(WinHandles, ComOwnerMovesAndReleasesOnce)
{
    CountedUnknown object;
    {
        ComPtr<IUnknown> a(&object);
        ComPtr<IUnknown> b(std::move(a));
        EXPECT_EQ(a.Get(), nullptr);
        EXPECT_EQ(b.Get(), &object);
        a.Reset();
        EXPECT_EQ(object.refs, 1u);

        object.AddRef();
        ComPtr<IUnknown> c(&object);
        c = std::move(b); // c's own reference goes first
        EXPECT_EQ(object.refs, 1u);
        EXPECT_EQ(c.Get(), &object);

        object.AddRef();
        *c.Receive() = &object; // Receive lets go of what it held before the call fills it
        EXPECT_EQ(object.refs, 1u);
    }
    EXPECT_EQ(object.refs, 0u);
}

TEST(WinHandles, ProcessOwnerClosesBothHandles)
{
    wchar_t command[] = L"cmd.exe /c exit";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    ProcessHandles process;
    ASSERT_TRUE(
        ::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, process.Receive()));
    const PROCESS_INFORMATION info = process.Get();
    ProcessHandles moved(std::move(process));
    EXPECT_EQ(process.Get().hProcess, nullptr);
    EXPECT_EQ(moved.Get().hThread, info.hThread);
    ::WaitForSingleObject(info.hProcess, 10000);
    moved.Close();
    EXPECT_FALSE(IsOpen(info.hProcess));
    EXPECT_FALSE(IsOpen(info.hThread));
    EXPECT_EQ(moved.Get().dwProcessId, 0u);
}
