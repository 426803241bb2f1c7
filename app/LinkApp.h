// The application object: runs the main window and ends the program with it.
#pragma once

#include "framework/WinApp.h"

class CLinkApp : public CWinApp {
  public:
    BOOL InitInstance() override;

  protected:
    const fw::MessageTable& GetMessageTable() const override;
    static const fw::MessageTable messageTable;

  private:
    static const fw::MessageEntry messageEntries[];
};
