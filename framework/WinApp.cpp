#include "framework/WinApp.h"

#include <string>

#include "framework/Dialog.h"

namespace {

// Help context numbers of dialogs are this plus the dialog's template number.
constexpr DWORD kHelpDialogBase = 0x20000;

std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()))) ==
           path.size())
        path.resize(path.size() * 2);
    path.resize(length);
    return path;
}

// Where the extension of the path's last component starts, or its end when it has none.
std::size_t ExtensionStart(const std::wstring& path) {
    std::size_t name = path.find_last_of(L"\\/");
    std::size_t dot = path.find_last_of(L'.');
    bool inName = dot != std::wstring::npos && (name == std::wstring::npos || dot > name);
    return inName ? dot : path.size();
}

std::wstring ApplicationName() {
    std::wstring path = ModulePath();
    std::size_t name = path.find_last_of(L"\\/");
    name = name == std::wstring::npos ? 0 : name + 1;
    return path.substr(name, ExtensionStart(path) - name);
}

std::wstring HelpFilePath() {
    std::wstring path = ModulePath();
    return path.substr(0, ExtensionStart(path)) + L".HLP";
}

HWND MainWindow() {
    CWinApp* app = AfxGetApp();
    return app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
}

// The dialog whose topic F1 asks for: the one holding the focus, else the main window.
UINT FocusedDialogTemplate() {
    CDialog* dialog = CDialog::FromHandle(GetAncestor(GetFocus(), GA_ROOT));
    if (!dialog) dialog = CDialog::FromHandle(MainWindow());
    return dialog ? dialog->TemplateId() : 0;
}

bool IsPlainF1(const MSG& msg) {
    bool modified = GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0;
    return msg.message == WM_KEYDOWN && msg.wParam == VK_F1 && !modified;
}

// Every modal loop of the program (dialogs and message boxes) shows its messages to this
// filter first: F1 there becomes the help command to the main window.
LRESULT CALLBACK HelpKeyFilter(int code, WPARAM wParam, LPARAM lParam) {
    const MSG& msg = *reinterpret_cast<const MSG*>(lParam);
    if (code == MSGF_DIALOGBOX && IsPlainF1(msg) && MainWindow()) {
        SendMessageW(MainWindow(), WM_COMMAND, ID_HELP, 0);
        return TRUE;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

class ScopedHook {
  public:
    ScopedHook(int kind, HOOKPROC proc)
        : hook_(SetWindowsHookExW(kind, proc, nullptr, GetCurrentThreadId())) {}
    ~ScopedHook() {
        if (hook_) UnhookWindowsHookEx(hook_);
    }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

  private:
    HHOOK hook_;
};

const std::wstring& AppName() {
    static const std::wstring name = ApplicationName();
    return name;
}

}  // namespace

const fw::MessageTable CWinApp::messageTable{&CCmdTarget::messageTable};

const fw::MessageTable& CWinApp::GetMessageTable() const {
    return messageTable;
}

void CWinApp::OnHelp() {
    DWORD context = kHelpDialogBase + FocusedDialogTemplate();
    if (!WinHelpW(MainWindow(), HelpFilePath().c_str(), HELP_CONTEXT, context))
        AfxMessageBox(L"Failed to launch help.");
}

CWinApp* AfxGetApp() {
    return static_cast<CWinApp*>(CAppTarget::Current());
}

int AfxMessageBox(LPCWSTR text, UINT type) {
    if ((type & MB_TYPEMASK) == MB_OK && (type & MB_ICONMASK) == 0) type |= MB_ICONEXCLAMATION;
    HWND main = MainWindow();
    HWND owner = main ? GetLastActivePopup(main) : GetActiveWindow();
    return MessageBoxW(owner, text, AppName().c_str(), type);
}

// The program's entry: the one application object, constructed before this runs, does the rest.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    ScopedHook helpKey(WH_MSGFILTER, HelpKeyFilter);
    app->InitInstance();
    return 0;
}
