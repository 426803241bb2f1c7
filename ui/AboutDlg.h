// The About box: the program's icon, name and version, and the maker's notice.
#pragma once

#include "framework/Dialog.h"

class CAboutDlg : public CDialog {
  public:
    CAboutDlg();

  protected:
    const fw::MessageTable& GetMessageTable() const override;
    static const fw::MessageTable messageTable;
};
