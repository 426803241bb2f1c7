// The application object as the dialogs see it: the main window they open over and the table
// that takes the commands they leave. The application's help key asks the dialogs for their
// topics, so the dialogs reach the application through this base alone, never its header.
#pragma once

#include "framework/CmdTarget.h"
#include "framework/Wnd.h"

class CAppTarget : public CCmdTarget {
  public:
    CAppTarget(const CAppTarget&) = delete;
    CAppTarget& operator=(const CAppTarget&) = delete;

    // The one application object while it exists, else null.
    static CAppTarget* Current();

    // Set by InitInstance while the main window runs: F1's help goes to it, and dialogs and
    // message boxes open over it.
    CWnd* m_pMainWnd = nullptr;

  private:
    // The application object is the only one of these, so that Current can be taken for it.
    friend class CWinApp;
    CAppTarget();
    ~CAppTarget() override;
};
