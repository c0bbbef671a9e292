/*
 * Turns download progress reports into a whole percentage for the owner dialog's bar and label,
 * sending messages only when that percentage changes.
 */
#include "ui/status_callback.h"

#include <commctrl.h>

#include "ui/progress_percent.h"
#include "res/resource.h"

int CStatusCallback::Notify(int32_t)
{
    return TRUE;
}

int CStatusCallback::OnProgress(uint32_t done, uint32_t total)
{
    // Guards against a report before the main window has set itself.
    if (!m_pOwner)
        return TRUE;
    // Zero total has no percentage: bar and label reset to 0, m_nLastPercent untouched.
    if (total == 0) {
        m_pOwner->GetDlgItem(IDC_PROGRESS).SendMessage(PBM_SETPOS, 0, 0);
        m_pOwner->SetDlgItemText(IDC_TXT_PERCENT, L"0 %");
        return TRUE;
    }
    const int32_t percent = ProgressPercent(done, total);
    // E.g. 1 of 300 truncates to 0, matching the initial 0, so nothing is sent.
    if (percent == m_nLastPercent)
        return TRUE;
    m_nLastPercent = percent;
    m_pOwner->GetDlgItem(IDC_PROGRESS).SendMessage(PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    m_pOwner->SetDlgItemText(IDC_TXT_PERCENT, PercentText(percent).c_str());
    return TRUE;
}
