// The main window: port and terminal ID fields, the link's buttons and the record log.
#pragma once

#include <windows.h>

#include <functional>

#include "framework/Dialog.h"
#include "intake/ClipboardWin32.h"
#include "intake/PollControl.h"
#include "intake/PollTickWin32.h"
#include "intake/PollTimerWin32.h"
#include "intake/RecordLogWin32.h"
#include "intake/RecordSink.h"
#include "intake/WindowThread.h"
#include "link/Connection.h"
#include "link/ProcessLinkWin32.h"

class CLinkDlg : public CDialog, public px340::ConnectionView, public px340::WindowThread {
  public:
    CLinkDlg();

    // ConnectionView, on the window's thread:
    void ShowButtons(px340::LinkButtons buttons) override;
    void ShowPortOpenFailure() override;

    // WindowThread: Run for the record sink on the poll's thread, ServeFor for Disconnect on the
    // window's. Run reads m_hWnd on the poll's thread: the window's thread writes it when the
    // dialog initialises, before any Connect can start the poll, and clears it only when the
    // window is destroyed, after Disconnect has stopped the poll.
    bool Run(const std::function<void()>& task) override;
    void ServeFor(unsigned ms) override;

  protected:
    BOOL OnInitDialog() override;
    const fw::MessageTable& GetMessageTable() const override;
    static const fw::MessageTable messageTable;

  private:
    void AddAboutToSystemMenu();

    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HICON OnQueryDragIcon();
    void OnPortKillFocus();
    void OnTerminalIdKillFocus();
    void OnEnterInField();
    void OnConnect() { px340::Connect(connection_); }
    void OnDisconnect() { px340::Disconnect(connection_); }
    void OnDisconnectAndExit() {
        px340::Disconnect(connection_);
        CDialog::OnCancel();
    }
    void OnClearBase();
    void OnSetTime();

    static const fw::MessageEntry messageEntries[];

    HICON m_hIcon;
    px340::EditControlLog log_;
    px340::WindowClipboard clipboard_;
    px340::RecordSink sink_{px340::pollGate, *this, *this, log_, clipboard_};
    px340::MultimediaPollTimer pollTimer_{[this] { px340::RunPollTick(sink_); }};
    px340::PollControl poll_{px340::pollGate, pollTimer_, *this};
    px340::Connection connection_{px340::linkState, poll_, *this};
};
