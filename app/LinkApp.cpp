#include "app/LinkApp.h"

#include <commctrl.h>

#include "ui/LinkDlg.h"

// The one application object: the framework's entry runs it.
CLinkApp theApp;

const fw::MessageEntry CLinkApp::messageEntries[] = {
    fw::OnCommand(0, ID_HELP, &CWinApp::OnHelp),
};
const fw::MessageTable CLinkApp::messageTable{&CWinApp::messageTable, messageEntries};

const fw::MessageTable& CLinkApp::GetMessageTable() const {
    return messageTable;
}

BOOL CLinkApp::InitInstance() {
    // The up-down controls of common controls version 6 need this.
    InitCommonControls();
    CWinApp::InitInstance();
    AfxEnableControlContainer();

    CLinkDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    // No message loop: the program ends with its window.
    return FALSE;
}
