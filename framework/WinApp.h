// The application object, the program's entry, and the framework's message box.
#pragma once

#include <windows.h>

#include "framework/CmdTarget.h"
#include "framework/Wnd.h"

// The framework's help command: F1 is turned into it and sent to the main window.
constexpr UINT ID_HELP = 0xE146;
// Help context numbers of dialogs are this plus the dialog's template number.
constexpr DWORD kHelpDialogBase = 0x20000;

// Exactly one object of a class derived from this exists; the program's entry runs it.
class CWinApp : public CCmdTarget {
  public:
    CWinApp();
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // TRUE runs the message loop after it; FALSE ends the program at once.
    virtual BOOL InitInstance() { return TRUE; }
    int Run();

    // Asks the help viewer for the topic of the dialog that holds the focus.
    void OnHelp();

    // The executable's file name without its extension: the caption of message boxes.
    const wchar_t* m_pszAppName;
    CWnd* m_pMainWnd = nullptr;

  protected:
    const fw::MessageTable& GetMessageTable() const override;
    static const fw::MessageTable messageTable;
};

CWinApp* AfxGetApp();

// A message box over the program's active window, captioned with the application's name; with
// only an OK button and no icon asked for, it shows the warning icon.
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK);

// The windows of this program host no controls of the embedded-object kind: nothing to prepare.
inline void AfxEnableControlContainer() {}
