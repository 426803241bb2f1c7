// The root of every class that takes messages or commands through a message table.
#pragma once

#include <windows.h>

#include "framework/MessageTable.h"

class CCmdTarget {
  public:
    virtual ~CCmdTarget() = default;

    // Runs the handler that this object's tables bind to the message; false when none does.
    bool DispatchToTables(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  protected:
    virtual const fw::MessageTable& GetMessageTable() const;
    static const fw::MessageTable messageTable;
};
