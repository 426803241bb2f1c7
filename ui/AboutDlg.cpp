#include "ui/AboutDlg.h"

#include "res/resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

// Nothing of its own: OK and Cancel end it through the dialog's table.
const fw::MessageTable CAboutDlg::messageTable{&CDialog::messageTable};

const fw::MessageTable& CAboutDlg::GetMessageTable() const {
    return messageTable;
}
