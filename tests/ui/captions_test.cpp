// The window's texts, read back as UTF-16 from the real controls: right under any code page.
#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/support/ProgramUnderTest.h"

namespace px340::test {
namespace {

struct Caption {
    int id;
    const wchar_t* text;
};

TEST(Captions, ShowTheRussianTextsOfTheTemplate) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    EXPECT_EQ(WindowText(program.window()), L"PX340");
    const Caption kButtons[] = {
        {IDC_CONNECT, L"Подключить"},        {IDCANCEL, L"Отключить и выйти"},
        {IDC_DISCONNECT, L"Отключить"},      {IDC_CLEAR_BASE, L"Очистить базу"},
        {IDC_SET_TIME, L"Установить время"},
    };
    for (const Caption& button : kButtons) EXPECT_EQ(program.Text(button.id), button.text);
    EXPECT_EQ(StaticTexts(program.window()),
              (std::vector<std::wstring>{L"Номер порта:", L"Номер ID"}));
}

}  // namespace
}  // namespace px340::test
