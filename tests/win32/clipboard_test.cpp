// The record on the real clipboard, read back as another program on the desktop would paste it.
#include "intake/ClipboardWin32.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/Paste.h"

namespace px340 {
namespace {

class OwnerWindow {
  public:
    OwnerWindow() {
        window_ = CreateWindowW(L"STATIC", L"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    }
    ~OwnerWindow() { DestroyWindow(window_); }
    HWND handle() const { return window_; }

  private:
    HWND window_;
};

TEST(Clipboard, CyrillicRecordPastesAsCyrillicWhateverTheKeyboardLanguage) {
    // The bench runs with Windows-1251 as the system's code page.
    ASSERT_EQ(GetACP(), 1251u);
    // "ПРИВЕТ-1" in Windows-1251, as the terminal sends it.
    const std::string line = "\xCF\xD0\xC8\xC2\xC5\xD2-1\r\n";
    const std::wstring cyrillic = L"\u041F\u0420\u0418\u0412\u0415\u0422-1\r\n";
    const wchar_t* layouts[] = {L"00000409", L"00000419"};
    for (const wchar_t* layout : layouts) {
        // The thread that closes the clipboard types in this language.
        ActivateKeyboardLayout(LoadKeyboardLayoutW(layout, KLF_ACTIVATE), 0);
        OwnerWindow owner;
        ASSERT_TRUE(PutLineOnClipboard(owner.handle(), line.c_str()));
        Pasted pasted = Paste();
        EXPECT_EQ(pasted.text, line);
        EXPECT_TRUE(pasted.hasLocale);
        EXPECT_EQ(pasted.locale, GetSystemDefaultLCID());
        EXPECT_EQ(pasted.unicode, cyrillic) << "keyboard " << std::string(layout, layout + 8);
    }
}

}  // namespace
}  // namespace px340
