// Message maps: a static table per class, chained to its base class's table,
// that routes window messages, commands and notifications to member handlers.
// Each entry holds a small thunk that unpacks WPARAM/LPARAM in one place and
// calls the member with typed arguments; the table is searched from the most
// derived class to the root, the first match handles the message.
//
//   BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//       ON_BN_CLICKED(IDC_GO, &CMyDlg::OnGo)
//       ON_MESSAGE(WM_APP, &CMyDlg::OnApp)
//   END_MESSAGE_MAP()
#pragma once
#include <windows.h>

// Each entry's thunk takes a CCmdTarget pointer and its lambda casts it down to the class that
// wrote the map, so the caller must pass an object of that class or of a class derived from it.
class CCmdTarget;

namespace framework {

// Marks in MessageMapEntry::message for entries that are not plain messages.
enum : UINT {
    // A reflected code is kReflectBase plus the original message id, so a reflected WM_COMMAND and
    // a reflected WM_NOTIFY get distinct marks, and both stay below kRegisteredMessage.
    kReflectBase = 0xBC00, // a child's own notification, reflected to it
    // Example: WM_COMMAND is 0x0111, so a reflected command is stored as 0xBC00 + 0x0111 = 0xBD11.
    kReflectCommand = kReflectBase + WM_COMMAND,
    // WM_NOTIFY is 0x004E, which gives 0xBC4E; ON_NOTIFY_REFLECT entries carry this mark with both
    // ids left 0.
    kReflectNotify = kReflectBase + WM_NOTIFY,
    // RegisterWindowMessageW hands out ids from 0xC000 upward and only at run time, so such an
    // entry cannot hold its id as a constant; it stores this mark and points at the variable
    // instead.
    kRegisteredMessage = 0xC000, // message id known only at run time
};

using MessageThunk = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

// One row of a map, built through the ON_ macros below. Fields that a kind of entry does not use
// are 0 or null, and END_MESSAGE_MAP writes an all-zero row to end the array.
struct MessageMapEntry
{
    // A plain message is stored as its own id; the marks from the enum stand for reflected or
    // registered messages instead.
    UINT message; // window message or one of the marks above; 0 ends the table
    // Set from the macro's code argument; the plain-message and registered-message macros leave it
    // 0.
    UINT code;    // notification code (WM_COMMAND, WM_NOTIFY and reflections)
    // Every macro here sets idFirst and idLast to the same id, so each entry covers one control.
    // Reflected entries leave both at 0, because the control handling its own notification needs
    // no id.
    UINT idFirst; // control id range (WM_COMMAND, WM_NOTIFY)
    UINT idLast;
    // The entry holds a pointer rather than a copy, so it sees the id stored by
    // RegisterWindowMessageW even when that happens after the static table is built.
    const UINT* registered; // for kRegisteredMessage: where the run-time id is kept
    // Each macro fills this with a captureless lambda, which converts to this plain function
    // pointer; only the terminating row has null. The thunk gets the raw WPARAM and LPARAM and
    // returns the message's LRESULT.
    MessageThunk thunk;
};

// Holds a function pointer rather than the base map itself, because each map is a function-local
// static; calling the function builds the base map on first use.
struct MessageMap
{
    // BEGIN_MESSAGE_MAP always fills this with &baseClass::GetThisMessageMap, so every class named
    // as a base needs its own GetThisMessageMap. The root map, whose pointer is null, is not built
    // by these macros.
    const MessageMap* (*pfnGetBaseMap)(); // null at the root
    // Points at the static array inside GetThisMessageMap, which lives for the whole program and
    // ends at the zero-message row.
    const MessageMapEntry* entries;
};

// The first entry along the chain that takes (message, code, id), or null.
const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, UINT code, UINT id);

} // namespace framework

// Goes in the class body. It leaves the members that follow protected, so a public section must be
// reopened after it. Because GetMessageMap is declared override, a base class up the chain must
// declare it virtual.
#define DECLARE_MESSAGE_MAP()                                                                                          \
protected:                                                                                                             \
    static const ::framework::MessageMap* GetThisMessageMap();                                                         \
    const ::framework::MessageMap* GetMessageMap() const override;

// Opens both function bodies and the entries array. The ON_ macros supply the rows between this
// and END_MESSAGE_MAP, and the ThisClass alias they use is visible only inside. The static_assert
// checks only that the class is at least as large as the named base.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                         \
    const ::framework::MessageMap* theClass::GetMessageMap() const                                                     \
    {                                                                                                                  \
        return GetThisMessageMap();                                                                                    \
    }                                                                                                                  \
    const ::framework::MessageMap* theClass::GetThisMessageMap()                                                       \
    {                                                                                                                  \
        using ThisClass = theClass;                                                                                    \
        using TheBaseClass = baseClass;                                                                                \
        static_assert(sizeof(ThisClass) >= sizeof(TheBaseClass), "base class mismatch");                               \
        static const ::framework::MessageMapEntry entries[] = {

// Closes the array with the all-zero terminator, then builds the map on the first call of
// GetThisMessageMap. C++ function-local static initialization makes that first build happen once,
// even with callers on several threads.
#define END_MESSAGE_MAP()                                                                                              \
    {                                                                                                                  \
        0, 0, 0, 0, nullptr, nullptr                                                                                   \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const ::framework::MessageMap map = {&TheBaseClass::GetThisMessageMap, entries};                            \
    return &map;                                                                                                       \
    }

// A static_cast from CCmdTarget* does no run-time check, so it is correct only when the object
// really is a ThisClass or a class derived from it.
#define TG_THIS(t) static_cast<ThisClass*>(t)
// Signed client coordinates of a mouse message.
#define TG_POINT(l)                                                                                                    \
    POINT                                                                                                              \
    {                                                                                                                  \
        static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))                                                   \
    }

// Commands and control notifications sent to the parent (WM_COMMAND).
//   void Handler();
#define ON_CONTROL(code, id, memberFxn)                                                                                \
    {WM_COMMAND,                                                                                                       \
     static_cast<UINT>(code),                                                                                          \
     static_cast<UINT>(id),                                                                                            \
     static_cast<UINT>(id),                                                                                            \
     nullptr,                                                                                                          \
     [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                                                    \
         (TG_THIS(t)->*(memberFxn))();                                                                                 \
         return 0;                                                                                                     \
     }},
// Menu commands arrive with notification code 0, so ON_COMMAND uses 0 as its code. A button click
// also carries 0 (BN_CLICKED), which is how IDOK and IDCANCEL reach CDialog's OnOK and OnCancel
// through this macro.
#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)
// BN_CLICKED and STN_CLICKED are both 0 in the Windows headers, so ON_BN_CLICKED, ON_STN_CLICKED
// and ON_COMMAND for the same id produce identical rows.
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
// A static control sends STN_CLICKED only when it has the SS_NOTIFY style; without that style, no
// row built here is reached.
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)

// A control's own WM_COMMAND notification, handled by the control's class.
//   void Handler();
#define ON_CONTROL_REFLECT(code, memberFxn)                                                                            \
    {::framework::kReflectCommand,                                                                                     \
     static_cast<UINT>(code),                                                                                          \
     0,                                                                                                                \
     0,                                                                                                                \
     nullptr,                                                                                                          \
     [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                                                    \
         (TG_THIS(t)->*(memberFxn))();                                                                                 \
         return 0;                                                                                                     \
     }},

// WM_NOTIFY from a control, and reflected to the control itself.
//   void Handler(NMHDR* pNMHDR, LRESULT* pResult);
#define ON_NOTIFY(code, id, memberFxn)                                                                                 \
    {WM_NOTIFY,                                                                                                        \
     static_cast<UINT>(code),                                                                                          \
     static_cast<UINT>(id),                                                                                            \
     static_cast<UINT>(id),                                                                                            \
     nullptr,                                                                                                          \
     [](CCmdTarget* t, WPARAM, LPARAM l) -> LRESULT {                                                                  \
         LRESULT r = 0;                                                                                                \
         (TG_THIS(t)->*(memberFxn))(reinterpret_cast<NMHDR*>(l), &r);                                                  \
         return r;                                                                                                     \
     }},
// Both ids are left 0 because the control's own class handles the notification. The handler writes
// its answer through pResult, and the thunk returns it; the answer stays 0 if the handler leaves
// it alone.
#define ON_NOTIFY_REFLECT(code, memberFxn)                                                                             \
    {::framework::kReflectNotify,                                                                                      \
     static_cast<UINT>(code),                                                                                          \
     0,                                                                                                                \
     0,                                                                                                                \
     nullptr,                                                                                                          \
     [](CCmdTarget* t, WPARAM, LPARAM l) -> LRESULT {                                                                  \
         LRESULT r = 0;                                                                                                \
         (TG_THIS(t)->*(memberFxn))(reinterpret_cast<NMHDR*>(l), &r);                                                  \
         return r;                                                                                                     \
     }},

// Any message by number (user messages): the handler's result is the message's.
//   LRESULT Handler(WPARAM wParam, LPARAM lParam);
#define ON_MESSAGE(message, memberFxn)                                                                                 \
    {static_cast<UINT>(message), 0, 0, 0, nullptr, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                  \
         return (TG_THIS(t)->*(memberFxn))(w, l);                                                                      \
     }},
// A message registered with RegisterWindowMessageW; nMessageVariable is a
// static UINT that holds the id (read at every dispatch).
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn)                                                             \
    {::framework::kRegisteredMessage, 0, 0, 0, &(nMessageVariable), [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         return (TG_THIS(t)->*(memberFxn))(w, l);                                                                      \
     }},

// Standard window messages with fixed handler names (the base CWnd handlers
// run the default processing).
//   void OnPaint();
#define ON_WM_PAINT()                                                                                                  \
    {WM_PAINT, 0, 0, 0, nullptr, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                        \
         TG_THIS(t)->OnPaint();                                                                                        \
         return 0;                                                                                                     \
     }},
//   HCURSOR OnQueryDragIcon();
#define ON_WM_QUERYDRAGICON()                                                                                          \
    {WM_QUERYDRAGICON, 0, 0, 0, nullptr, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                \
         return reinterpret_cast<LRESULT>(TG_THIS(t)->OnQueryDragIcon());                                              \
     }},
//   void OnSysCommand(UINT nID, LPARAM lParam);
#define ON_WM_SYSCOMMAND()                                                                                             \
    {WM_SYSCOMMAND, 0, 0, 0, nullptr, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                               \
         TG_THIS(t)->OnSysCommand(static_cast<UINT>(w), l);                                                            \
         return 0;                                                                                                     \
     }},
//   BOOL OnSetCursor(HWND hWnd, UINT nHitTest, UINT message);
#define ON_WM_SETCURSOR()                                                                                              \
    {WM_SETCURSOR, 0, 0, 0, nullptr, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                \
         return TG_THIS(t)->OnSetCursor(reinterpret_cast<HWND>(w), LOWORD(l), HIWORD(l));                              \
     }},
//   void OnMouseMove(UINT nFlags, POINT point);
#define ON_WM_MOUSEMOVE()                                                                                              \
    {WM_MOUSEMOVE, 0, 0, 0, nullptr, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                \
         TG_THIS(t)->OnMouseMove(static_cast<UINT>(w), TG_POINT(l));                                                   \
         return 0;                                                                                                     \
     }},
//   void OnMouseHover(UINT nFlags, POINT point);
#define ON_WM_MOUSEHOVER()                                                                                             \
    {WM_MOUSEHOVER, 0, 0, 0, nullptr, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                               \
         TG_THIS(t)->OnMouseHover(static_cast<UINT>(w), TG_POINT(l));                                                  \
         return 0;                                                                                                     \
     }},
//   void OnMouseLeave();
#define ON_WM_MOUSELEAVE()                                                                                             \
    {WM_MOUSELEAVE, 0, 0, 0, nullptr, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                   \
         TG_THIS(t)->OnMouseLeave();                                                                                   \
         return 0;                                                                                                     \
     }},
//   void OnTimer(UINT_PTR nIDEvent);
#define ON_WM_TIMER()                                                                                                  \
    {WM_TIMER, 0, 0, 0, nullptr, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {                                      \
         TG_THIS(t)->OnTimer(static_cast<UINT_PTR>(w));                                                                \
         return 0;                                                                                                     \
     }},
//   void OnDestroy();
#define ON_WM_DESTROY()                                                                                                \
    {WM_DESTROY, 0, 0, 0, nullptr, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                      \
         TG_THIS(t)->OnDestroy();                                                                                      \
         return 0;                                                                                                     \
     }},
//   void OnSize(UINT nType, int cx, int cy);
#define ON_WM_SIZE()                                                                                                   \
    {WM_SIZE, 0, 0, 0, nullptr, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                     \
         TG_THIS(t)->OnSize(static_cast<UINT>(w), LOWORD(l), HIWORD(l));                                               \
         return 0;                                                                                                     \
     }},
