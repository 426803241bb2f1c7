#include "ui/LinkDlg.h"

#include <commctrl.h>

#include <string>

#include "framework/PaintDC.h"
#include "framework/WinApp.h"
#include "framework/WindowTask.h"
#include "res/resource.h"
#include "ui/AboutDlg.h"
#include "ui/FieldRules.h"
#include "ui/IconPlacement.h"

namespace {

// The string, or an empty one when the program's resources lack it.
std::wstring LoadResourceString(UINT id) {
    const wchar_t* text = nullptr;
    int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

constexpr UINT kSystemCommandWithoutPlatformBits = 0xFFF0;

LPARAM UpDownRange(int lowest, int highest) {
    return MAKELPARAM(highest, lowest);
}

}  // namespace

const fw::MessageEntry CLinkDlg::messageEntries[] = {
    fw::OnMessage(WM_SYSCOMMAND, &CLinkDlg::OnSysCommand),
    fw::OnMessage(WM_PAINT, &CLinkDlg::OnPaint),
    fw::OnMessage(WM_QUERYDRAGICON, &CLinkDlg::OnQueryDragIcon),
    fw::OnCommand(EN_KILLFOCUS, IDC_PORT, &CLinkDlg::OnPortKillFocus),
    fw::OnCommand(EN_KILLFOCUS, IDC_TERMINAL_ID, &CLinkDlg::OnTerminalIdKillFocus),
    fw::OnCommand(BN_CLICKED, IDC_CONNECT, &CLinkDlg::OnConnect),
    fw::OnCommand(BN_CLICKED, IDCANCEL, &CLinkDlg::OnDisconnectAndExit),
    fw::OnCommand(BN_CLICKED, IDC_CLEAR_BASE, &CLinkDlg::OnClearBase),
    fw::OnCommand(BN_CLICKED, IDC_SET_TIME, &CLinkDlg::OnSetTime),
    fw::OnCommand(BN_CLICKED, IDC_DISCONNECT, &CLinkDlg::OnDisconnect),
    // The window has no OK button: the dialog manager issues IDOK only for Enter in a field,
    // which must not end the window past Disconnect.
    fw::OnCommand(BN_CLICKED, IDOK, &CLinkDlg::OnEnterInField),
};
const fw::MessageTable CLinkDlg::messageTable{&CDialog::messageTable, messageEntries};

const fw::MessageTable& CLinkDlg::GetMessageTable() const {
    return messageTable;
}

CLinkDlg::CLinkDlg()
    : CDialog(IDD_LINK_DIALOG),
      m_hIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

BOOL CLinkDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    AddAboutToSystemMenu();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    log_.Attach(GetDlgItem(IDC_LOG));
    clipboard_.Attach(m_hWnd);

    px340::linkState.portNumber = px340::kLowestPort;
    px340::linkState.terminalId = 0;
    SendDlgItemMessageW(m_hWnd, IDC_PORT_SPIN, UDM_SETRANGE, 0,
                        UpDownRange(px340::kLowestPort, px340::kHighestPort));
    SendDlgItemMessageW(m_hWnd, IDC_TERMINAL_ID_SPIN, UDM_SETRANGE, 0,
                        UpDownRange(0, px340::kHighestTerminalId));
    SetDlgItemInt(m_hWnd, IDC_PORT, px340::kLowestPort, FALSE);
    // All five buttons carry the default style, so which one Enter in a field would press is
    // the dialog manager's guess (Set time, on some platforms). Naming IDOK, which no control
    // has, makes Enter in a field issue IDOK, bound to OnEnterInField.
    SendMessage(DM_SETDEFID, IDOK);
    return TRUE;
}

void CLinkDlg::AddAboutToSystemMenu() {
    CMenu menu = GetSystemMenu(FALSE);
    if (!menu) return;
    std::wstring about = LoadResourceString(IDS_ABOUTBOX);
    if (about.empty()) return;
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING, IDM_ABOUTBOX, about.c_str());
}

void CLinkDlg::OnSysCommand(UINT id, LPARAM) {
    if ((id & kSystemCommandWithoutPlatformBits) != IDM_ABOUTBOX) {
        Default();
        return;
    }
    CAboutDlg about;
    about.DoModal();
}

void CLinkDlg::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(m_hWnd);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    int iconWidth = GetSystemMetrics(SM_CXICON);
    int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(&client);
    px340::IconOrigin at = px340::CentredIconOrigin(
        client.right - client.left, client.bottom - client.top, iconWidth, iconHeight);
    dc.DrawIcon(at.x, at.y, m_hIcon);
}

HICON CLinkDlg::OnQueryDragIcon() {
    return m_hIcon;
}

void CLinkDlg::OnPortKillFocus() {
    UINT typed = GetDlgItemInt(m_hWnd, IDC_PORT, nullptr, FALSE);
    px340::linkState.portNumber = px340::ClampPortNumber(typed);
    SetDlgItemInt(m_hWnd, IDC_PORT, px340::linkState.portNumber, FALSE);
}

void CLinkDlg::OnTerminalIdKillFocus() {
    UINT typed = GetDlgItemInt(m_hWnd, IDC_TERMINAL_ID, nullptr, FALSE);
    px340::linkState.terminalId = px340::ClampTerminalId(typed);
    SetDlgItemInt(m_hWnd, IDC_TERMINAL_ID, px340::linkState.terminalId, FALSE);
}

// Enter in a numeric field takes its value as leaving the field would, and keeps the focus
// there; in the log it does nothing.
void CLinkDlg::OnEnterInField() {
    HWND focus = GetFocus();
    if (focus == GetDlgItem(IDC_PORT)) OnPortKillFocus();
    if (focus == GetDlgItem(IDC_TERMINAL_ID)) OnTerminalIdKillFocus();
}

void CLinkDlg::OnClearBase() {
    // The poll's side hands on, erases and shows the outcome: when the terminal did not erase,
    // the log stays as it was, so that the operator sees the base was not cleared.
    poll_.RequestClear();
}

void CLinkDlg::OnSetTime() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    px340::ClockTime utc{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    poll_.RequestClock(utc);
}

void CLinkDlg::ShowButtons(px340::LinkButtons buttons) {
    const bool disconnected = buttons == px340::LinkButtons::Disconnected;
    const bool connected = buttons == px340::LinkButtons::Connected;
    EnableWindow(GetDlgItem(IDC_CONNECT), disconnected);
    EnableWindow(GetDlgItem(IDC_DISCONNECT), !disconnected);
    EnableWindow(GetDlgItem(IDC_CLEAR_BASE), connected);
    EnableWindow(GetDlgItem(IDC_SET_TIME), connected);
}

void CLinkDlg::ShowPortOpenFailure() {
    AfxMessageBox(L"Не могу открыть порт! Возможно он уже занят!");
}

bool CLinkDlg::Run(const std::function<void()>& task) {
    return fw::RunOnWindowThread(m_hWnd, task);
}

void CLinkDlg::ServeFor(unsigned ms) {
    fw::ServeSentMessagesFor(ms);
}
