#include "framework/Dialog.h"

#include <cstddef>

#include "framework/AppTarget.h"
#include "framework/WindowTask.h"

namespace {

constexpr WORD kDialogTemplateResourceType = 5;

// Where the fields that placement reads lie, in bytes from the template's start. Extended:
// version, signature, help id, extended style, style, item count, x, y. Plain: style, extended
// style, item count, x, y.
constexpr std::size_t kSignatureAt = 2;
constexpr WORD kExtendedSignature = 0xFFFF;
constexpr std::size_t kExtendedStyleAt = 12;
constexpr std::size_t kExtendedPositionAt = 18;
constexpr std::size_t kPlainStyleAt = 0;
constexpr std::size_t kPlainPositionAt = 10;

struct TemplatePlacement {
    DWORD style;
    short x;
    short y;
};

// The style and position that a dialog template asks for, in either template format.
TemplatePlacement ReadPlacement(const BYTE* bytes) {
    WORD version = 0, signature = 0;
    memcpy(&version, bytes, sizeof version);
    memcpy(&signature, bytes + kSignatureAt, sizeof signature);
    TemplatePlacement placement{};
    bool extended = version == 1 && signature == kExtendedSignature;
    const BYTE* style = bytes + (extended ? kExtendedStyleAt : kPlainStyleAt);
    const BYTE* position = bytes + (extended ? kExtendedPositionAt : kPlainPositionAt);
    memcpy(&placement.style, style, sizeof placement.style);
    memcpy(&placement.x, position, sizeof placement.x);
    memcpy(&placement.y, position + sizeof placement.x, sizeof placement.y);
    return placement;
}

// A template at 0, 0 with no style of its own about placement leaves the placing to us.
bool TemplateLeavesPlacement(UINT templateId) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(templateId),
                                MAKEINTRESOURCEW(kDialogTemplateResourceType));
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    auto bytes = static_cast<const BYTE*>(loaded ? LockResource(loaded) : nullptr);
    if (!bytes) return false;
    TemplatePlacement placement = ReadPlacement(bytes);
    const DWORD placingStyles = DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN;
    return placement.x == 0 && placement.y == 0 && (placement.style & placingStyles) == 0;
}

int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

// The top-left corner that centres `window` over `area`, kept inside `work` as far as it fits.
POINT CentredOrigin(const RECT& window, const RECT& area, const RECT& work) {
    POINT origin{area.left + (Width(area) - Width(window)) / 2,
                 area.top + (Height(area) - Height(window)) / 2};
    if (origin.x + Width(window) > work.right) origin.x = work.right - Width(window);
    if (origin.y + Height(window) > work.bottom) origin.y = work.bottom - Height(window);
    if (origin.x < work.left) origin.x = work.left;
    if (origin.y < work.top) origin.y = work.top;
    return origin;
}

}  // namespace

const fw::MessageEntry CDialog::messageEntries[] = {
    fw::OnCommand(BN_CLICKED, IDOK, &CDialog::OnOK),
    fw::OnCommand(BN_CLICKED, IDCANCEL, &CDialog::OnCancel),
};
const fw::MessageTable CDialog::messageTable{&CWnd::messageTable, messageEntries};

const fw::MessageTable& CDialog::GetMessageTable() const {
    return messageTable;
}

INT_PTR CDialog::DoModal() {
    INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_),
                                     Owner(), DialogProc, reinterpret_cast<LPARAM>(this));
    m_hWnd = nullptr;
    return result;
}

CDialog* CDialog::FromHandle(HWND window) {
    if (!window ||
        GetWindowLongPtrW(window, DWLP_DLGPROC) != reinterpret_cast<LONG_PTR>(DialogProc))
        return nullptr;
    return reinterpret_cast<CDialog*>(GetWindowLongPtrW(window, DWLP_USER));
}

// A dialog other than the main window belongs to the main window, while there is one, so that
// it opens over it and keeps it disabled while it runs.
HWND CDialog::Owner() const {
    CAppTarget* app = CAppTarget::Current();
    CWnd* main = app ? app->m_pMainWnd : nullptr;
    return main && main != this ? main->m_hWnd : nullptr;
}

void CDialog::CenterIfUnplaced() {
    if (!TemplateLeavesPlacement(templateId_)) return;
    HWND owner = GetWindow(m_hWnd, GW_OWNER);
    bool overOwner = owner && IsWindowVisible(owner) && !::IsIconic(owner);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(overOwner ? owner : m_hWnd, MONITOR_DEFAULTTONEAREST),
                    &monitor);
    RECT window, area = monitor.rcWork;
    GetWindowRect(m_hWnd, &window);
    if (overOwner) GetWindowRect(owner, &area);
    POINT origin = CentredOrigin(window, area, monitor.rcWork);
    SetWindowPos(m_hWnd, nullptr, origin.x, origin.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (fw::RunWindowTask(message, wParam, lParam, result)) {
        SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
        return TRUE;
    }
    if (message == WM_INITDIALOG) {
        auto dialog = reinterpret_cast<CDialog*>(lParam);
        // From here until WM_NCDESTROY the window and the object know each other.
        dialog->m_hWnd = window;
        SetWindowLongPtrW(window, DWLP_USER, lParam);
    }
    CDialog* dialog = FromHandle(window);
    return dialog ? dialog->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        CenterIfUnplaced();
        return OnInitDialog();
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(m_hWnd, DWLP_USER, 0);
        m_hWnd = nullptr;
        return FALSE;
    }
    LRESULT result = 0;
    bool handled = message == WM_COMMAND ? DispatchCommandOnward(wParam, lParam, result)
                                         : !DispatchWantsDefault(message, wParam, lParam, result);
    if (!handled) return FALSE;
    // This one message is answered by the dialog procedure's own return value.
    if (message == WM_QUERYDRAGICON) return static_cast<INT_PTR>(result);
    SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}

// A command that the dialog's tables leave goes on to the application's table.
bool CDialog::DispatchCommandOnward(WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (!DispatchWantsDefault(WM_COMMAND, wParam, lParam, result)) return true;
    CAppTarget* app = CAppTarget::Current();
    return app && app->DispatchToTables(WM_COMMAND, wParam, lParam, result);
}
