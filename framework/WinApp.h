// framework/: a thin layer on plain Win32 that gives this program's windows the shape they are
// written in: one application object, modal dialogs made from templates, static message tables
// that bind each message or command to one handler, a few window wrappers, the message box and
// the F1 help key.
//
// It is not a general application framework, nor a copy of one: it holds only what these windows
// use. There is no message loop of its own (every window is modal), no modeless or frame window,
// no data exchange between controls and members, no string class and no control hosting. A
// piece belongs here once a window needs it, and leaves when the last one stops.
//
// This header: the application object, the program's entry, the message box and the help key.
#pragma once

#include <windows.h>

#include "framework/AppTarget.h"

// The framework's help command: F1 is turned into it and sent to the main window.
constexpr UINT ID_HELP = 0xE146;

// Exactly one object of a class derived from this exists; the program's entry runs it.
class CWinApp : public CAppTarget {
  public:
    // Runs the program's windows; the program ends when it returns. Its answer is not read:
    // with every window modal there is no message loop for it to ask for.
    virtual BOOL InitInstance() { return TRUE; }

    // Asks the help viewer for the topic of the dialog that holds the focus.
    void OnHelp();

  protected:
    const fw::MessageTable& GetMessageTable() const override;
    static const fw::MessageTable messageTable;
};

CWinApp* AfxGetApp();

// A message box over the program's active window, captioned with the application's name (the
// executable's file name without its extension); with only an OK button and no icon asked for,
// it shows the warning icon.
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK);

// Kept because start-up calls it; these windows host no controls of the embedded-object kind,
// so it prepares nothing.
inline void AfxEnableControlContainer() {}
