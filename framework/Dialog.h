// A modal dialog made from a dialog template of the program's resources.
#pragma once

#include <windows.h>

#include "framework/Wnd.h"

class CDialog : public CWnd {
  public:
    explicit CDialog(UINT templateId) : templateId_(templateId) {}

    // Runs the dialog until it ends; its end result, or -1 when it could not be created.
    INT_PTR DoModal();
    UINT TemplateId() const { return templateId_; }

    // The dialog object of a window that one of ours made, else null.
    static CDialog* FromHandle(HWND window);

  protected:
    // TRUE lets the platform put the focus on the first tab stop.
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(m_hWnd, IDOK); }
    virtual void OnCancel() { EndDialog(m_hWnd, IDCANCEL); }
    void OnPaint() { Default(); }

    const fw::MessageTable& GetMessageTable() const override;
    static const fw::MessageTable messageTable;

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool DispatchCommandOnward(WPARAM wParam, LPARAM lParam, LRESULT& result);
    HWND Owner() const;
    void CenterIfUnplaced();

    static const fw::MessageEntry messageEntries[];
    UINT templateId_;
};
