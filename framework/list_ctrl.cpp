/*
 * Wraps a list-view control. Each method zero-fills an LVCOLUMNW or LVITEMW, sets only the mask
 * bits and fields it needs, sends the matching list-view message through the window's SendMessage,
 * and returns the control's answer. No state is kept between calls, so the methods can be called
 * in any order once the window exists.
 */
#include "framework/list_ctrl.h"

#include <vector>

IMPLEMENT_DYNAMIC(CListCtrl, CWnd)

int CListCtrl::InsertColumn(int nCol, LPCWSTR lpszColumnHeading, int nFormat, int nWidth, int nSubItem)
{
    LVCOLUMNW col = {};
    col.mask = LVCF_FMT | LVCF_TEXT;
    col.fmt = nFormat;
    col.pszText = const_cast<LPWSTR>(lpszColumnHeading);
    // A width or subitem of -1 leaves that field out of the mask, so the control chooses its own
    // value.
    if (nWidth != -1) {
        col.mask |= LVCF_WIDTH;
        col.cx = nWidth;
    }
    if (nSubItem != -1) {
        col.mask |= LVCF_SUBITEM;
        col.iSubItem = nSubItem;
    }
    return static_cast<int>(SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(nCol), reinterpret_cast<LPARAM>(&col)));
}

int CListCtrl::GetColumnCount() const
{
    // The column count comes from the header control; with no header the answer is 0.
    HWND header = reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER, 0, 0));
    return header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

int CListCtrl::InsertItem(int nItem, LPCWSTR lpszItem)
{
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = nItem;
    item.pszText = const_cast<LPWSTR>(lpszItem);
    return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCWSTR lpszText)
{
    // LVM_SETITEMTEXTW takes the row from WPARAM and reads only iSubItem and pszText, so neither
    // mask nor iItem is set.
    LVITEMW item = {};
    item.iSubItem = nSubItem;
    item.pszText = const_cast<LPWSTR>(lpszText);
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

std::wstring CListCtrl::GetItemText(int nItem, int nSubItem) const
{
    // The control answers the copied length; a full buffer may mean the
    // text was cut, so grow it and ask again.
    std::vector<wchar_t> buf(128);
    for (;;) {
        LVITEMW item = {};
        item.iSubItem = nSubItem;
        item.pszText = buf.data();
        item.cchTextMax = static_cast<int>(buf.size());
        int n = static_cast<int>(
            SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
        if (n < 0)
            n = 0;
        // Example: with 128 slots, 126 copied gives 127 < 128 and returns; 127 copied gives 128 <
        // 128, false, so the buffer grows to 256. Once the buffer holds 1 << 20 slots, the loop
        // returns what fit.
        if (static_cast<size_t>(n) + 1 < buf.size() || buf.size() >= (1u << 20))
            return std::wstring(buf.data(), static_cast<size_t>(n) < buf.size() ? static_cast<size_t>(n) : 0);
        buf.resize(buf.size() * 2);
    }
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData)
{
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    item.lParam = static_cast<LPARAM>(dwData);
    return static_cast<BOOL>(SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

DWORD_PTR CListCtrl::GetItemData(int nItem) const
{
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    // A failed query returns 0, the same as an item whose data is 0.
    if (!SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        return 0;
    return static_cast<DWORD_PTR>(item.lParam);
}
