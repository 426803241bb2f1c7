// The paint context of one WM_PAINT: painting begins with the object and ends with it.
#pragma once

#include <windows.h>

class CPaintDC {
  public:
    explicit CPaintDC(HWND window) : window_(window), dc_(BeginPaint(window, &paint_)) {}
    ~CPaintDC() { EndPaint(window_, &paint_); }
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC GetSafeHdc() const { return dc_; }
    BOOL DrawIcon(int x, int y, HICON icon) const { return ::DrawIcon(dc_, x, y, icon); }

  private:
    HWND window_;
    PAINTSTRUCT paint_;
    HDC dc_;
};
