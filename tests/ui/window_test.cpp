// The main window as the operator meets it: start state, fields, Enter, the ways it ends, the
// port-open failure and the About box. Each test runs the real PX340.exe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "res/resource.h"
#include "tests/ui/ProgramUnderTest.h"

namespace px340::test {
namespace {

// One end of the bench's port pair: opening it works even though no terminal answers.
constexpr int kPairedPort = 5;
// No port of that number exists on the bench.
constexpr int kMissingPort = 99;

const wchar_t kPortOpenFailure[] = L"Не могу открыть порт! Возможно он уже занят!";

struct Enablement {
    int id;
    bool enabled;
};

void ExpectEnabled(const ProgramUnderTest& program, const std::vector<Enablement>& table) {
    for (const Enablement& row : table)
        EXPECT_EQ(program.Enabled(row.id), row.enabled) << "control " << row.id;
}

const std::vector<Enablement> kDisconnected = {
    {IDC_CONNECT, true},   {IDCANCEL, true}, {IDC_DISCONNECT, false}, {IDC_CLEAR_BASE, false},
    {IDC_SET_TIME, false}, {IDC_PORT, true}, {IDC_TERMINAL_ID, true}, {IDC_LOG, true},
};
const std::vector<Enablement> kConnected = {
    {IDC_CONNECT, false}, {IDCANCEL, true}, {IDC_DISCONNECT, true},  {IDC_CLEAR_BASE, true},
    {IDC_SET_TIME, true}, {IDC_PORT, true}, {IDC_TERMINAL_ID, true}, {IDC_LOG, true},
};

POINT Centre(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void ExpectCentredOver(HWND window, POINT centre) {
    POINT actual = Centre(window);
    EXPECT_NEAR(actual.x, centre.x, 1);
    EXPECT_NEAR(actual.y, centre.y, 1);
}

TEST(MainWindow, StartsDisconnectedWithPortOneAndTheFocusOnConnect) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    EXPECT_EQ(program.Text(IDC_PORT), L"1");
    EXPECT_EQ(program.Text(IDC_LOG), L"");
    EXPECT_EQ(program.Focus(), program.Item(IDC_CONNECT));
    ExpectEnabled(program, kDisconnected);
}

TEST(MainWindow, OpensCentredOnTheScreen) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ExpectCentredOver(program.window(),
                      {(work.left + work.right) / 2, (work.top + work.bottom) / 2});
}

struct FieldCase {
    const wchar_t* typed;
    const wchar_t* shown;
};

// Types each text into the field, takes the focus away and reads what the field shows then.
void ExpectFieldClamps(int field, const std::vector<FieldCase>& table) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    for (const FieldCase& row : table) {
        SCOPED_TRACE(testing::Message() << "typed \"" << std::wstring(row.typed).c_str() << "\"");
        program.Focus(field);
        program.Type(field, row.typed);
        program.Focus(IDC_CONNECT);
        EXPECT_EQ(program.Text(field), row.shown);
    }
}

TEST(PortField, ClampsToOneToHundredWhenLeft) {
    ExpectFieldClamps(IDC_PORT, {
                                    {L"0", L"1"},
                                    {L"100", L"100"},
                                    {L"101", L"100"},
                                    {L"4294967295", L"100"},
                                    {L"4294967296", L"1"},
                                    {L"", L"1"},
                                    {L"abc", L"1"},
                                    {L"007", L"7"},
                                    {L"  12", L"12"},
                                });
}

TEST(TerminalIdField, ClampsToZeroToTwoHundredFiftyFiveWhenLeft) {
    ExpectFieldClamps(IDC_TERMINAL_ID, {
                                           {L"0", L"0"},
                                           {L"255", L"255"},
                                           {L"256", L"255"},
                                           {L"4294967295", L"255"},
                                           {L"", L"0"},
                                       });
}

TEST(MainWindow, ConnectsToThePortTypedBeforeTheClick) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    program.ConnectTo(kPairedPort);
    ExpectEnabled(program, kConnected);

    program.Click(IDC_DISCONNECT);
    ASSERT_TRUE(WaitUntil([&] { return !program.Connected(); }));
    ExpectEnabled(program, kDisconnected);
    EXPECT_TRUE(PortIsFree(kPairedPort));
}

struct FieldEnterCase {
    int field;
    const wchar_t* typed;
    const wchar_t* shown;
};

class EnterInField : public testing::TestWithParam<FieldEnterCase> {};

// Enter in a field stores its value as leaving it would, and the focus stays in the field.
TEST_P(EnterInField, StoresTheValueAndKeepsTheWindow) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    program.Focus(GetParam().field);
    program.Type(GetParam().field, GetParam().typed);
    program.KeyToFocus(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return program.Text(GetParam().field) == GetParam().shown; }));
    EXPECT_EQ(program.Focus(), program.Item(GetParam().field));
    EXPECT_TRUE(program.Running());
    ExpectEnabled(program, kDisconnected);
}

INSTANTIATE_TEST_SUITE_P(Fields, EnterInField,
                         testing::Values(FieldEnterCase{IDC_PORT, L"101", L"100"},
                                         FieldEnterCase{IDC_TERMINAL_ID, L"256", L"255"}));

TEST(MainWindow, EnterInAFieldWhileConnectedOnlyStoresTheValue) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    program.ConnectTo(kPairedPort);
    ASSERT_TRUE(program.Connected());
    program.Focus(IDC_PORT);
    program.Type(IDC_PORT, L"0");
    program.KeyToFocus(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return program.Text(IDC_PORT) == L"1"; }));
    EXPECT_EQ(program.Focus(), program.Item(IDC_PORT));
    EXPECT_TRUE(program.Running());
    ExpectEnabled(program, kConnected);
}

TEST(MainWindow, EnterInTheLogDoesNothing) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    program.Focus(IDC_LOG);
    program.Type(IDC_LOG, L"typed");
    program.KeyToFocus(VK_RETURN);
    // Posted after the key, so taken after it: once the focus is in the port field, Enter has
    // been handled.
    program.Post(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(program.Item(IDC_PORT)), TRUE);
    ASSERT_TRUE(WaitUntil([&] { return program.Focus() == program.Item(IDC_PORT); }));
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(program.Text(IDC_LOG), L"typed");
    ExpectEnabled(program, kDisconnected);
}

TEST(MainWindow, EnterOnAFocusedButtonClicksIt) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    program.Focus(IDC_PORT);
    program.Type(IDC_PORT, std::to_wstring(kPairedPort));
    program.Focus(IDC_CONNECT);
    program.KeyToFocus(VK_RETURN);
    ASSERT_TRUE(WaitUntil([&] { return program.Connected(); }));

    program.Focus(IDC_DISCONNECT);
    program.KeyToFocus(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return !program.Connected(); }));
    EXPECT_TRUE(program.Running());
}

struct EndingWay {
    const char* name;
    void (*act)(ProgramUnderTest&);
};

void EscapeIn(ProgramUnderTest& program, int id) {
    program.Focus(id);
    program.KeyToFocus(VK_ESCAPE);
}

const EndingWay kEndingWays[] = {
    {"ExitButton", [](ProgramUnderTest& p) { p.Click(IDCANCEL); }},
    {"EscapeInPortField", [](ProgramUnderTest& p) { EscapeIn(p, IDC_PORT); }},
    {"EscapeInIdField", [](ProgramUnderTest& p) { EscapeIn(p, IDC_TERMINAL_ID); }},
    {"EscapeInLog", [](ProgramUnderTest& p) { EscapeIn(p, IDC_LOG); }},
    {"EscapeOnAButton",
     [](ProgramUnderTest& p) { EscapeIn(p, p.Connected() ? IDC_DISCONNECT : IDC_CONNECT); }},
    {"AltF4",
     [](ProgramUnderTest& p) {
         // With no focus (a clicked button that was then disabled) keys go to the window.
         HWND target = p.Focus() ? p.Focus() : p.window();
         PostMessageW(target, WM_SYSKEYDOWN, VK_F4, 1 | (KF_ALTDOWN << 16));
     }},
    {"CloseBox", [](ProgramUnderTest& p) { p.Post(WM_CLOSE); }},
    {"SystemMenuClose", [](ProgramUnderTest& p) { p.Post(WM_SYSCOMMAND, SC_CLOSE); }},
};

class Ending : public testing::TestWithParam<std::tuple<EndingWay, bool>> {};

// Every way out runs Disconnect: the program ends and leaves the port free.
TEST_P(Ending, EndsTheProgramAndFreesThePort) {
    auto [way, connected] = GetParam();
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    if (connected) {
        program.ConnectTo(kPairedPort);
        ASSERT_TRUE(program.Connected());
    }
    way.act(program);
    ASSERT_TRUE(program.WaitForEnd());
    EXPECT_EQ(program.ExitCode(), 0u);
    EXPECT_TRUE(PortIsFree(kPairedPort));
}

INSTANTIATE_TEST_SUITE_P(Ways, Ending,
                         testing::Combine(testing::ValuesIn(kEndingWays), testing::Bool()),
                         [](const testing::TestParamInfo<Ending::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Connected" : "Disconnected");
                         });

std::vector<HWND> ChildrenOfClass(HWND parent, const wchar_t* className) {
    std::vector<HWND> found;
    for (HWND child : Children(parent))
        if (_wcsicmp(ClassName(child).c_str(), className) == 0) found.push_back(child);
    return found;
}

bool ShowsAnIcon(HWND box) {
    for (HWND child : ChildrenOfClass(box, L"Static"))
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child))
            return true;
    return false;
}

// (A port that another program holds open would show the same box, but Wine's lock on a tty
// does not hold against root, so the bench cannot make one.)
TEST(PortOpenFailure, ShowsTheWarningAndStaysDisconnected) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    program.Focus(IDC_PORT);
    program.Type(IDC_PORT, std::to_wstring(kMissingPort));
    program.Focus(IDC_CONNECT);
    program.Click(IDC_CONNECT);

    HWND box = program.WaitForOtherWindow();
    ASSERT_TRUE(box);
    EXPECT_EQ(WindowText(box), L"PX340");
    std::vector<std::wstring> texts = StaticTexts(box);
    EXPECT_NE(std::find(texts.begin(), texts.end(), kPortOpenFailure), texts.end());
    EXPECT_TRUE(ShowsAnIcon(box));
    std::vector<HWND> buttons = ChildrenOfClass(box, L"Button");
    std::vector<HWND> shown;
    for (HWND b : buttons)
        if (IsWindowVisible(b)) shown.push_back(b);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(IsWindowEnabled(program.window()));

    program.Click(shown[0]);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(program.window()) != FALSE; }));
    ExpectEnabled(program, kDisconnected);
    EXPECT_TRUE(program.Running());
}

struct AboutClosing {
    const char* name;
    void (*act)(ProgramUnderTest&, HWND about);
};

const AboutClosing kAboutClosings[] = {
    {"OkButton", [](ProgramUnderTest& p, HWND about) { p.Click(GetDlgItem(about, IDOK)); }},
    {"Enter", [](ProgramUnderTest& p, HWND) { p.KeyToFocus(VK_RETURN); }},
    {"Escape", [](ProgramUnderTest& p, HWND) { p.KeyToFocus(VK_ESCAPE); }},
    {"CloseBox", [](ProgramUnderTest&, HWND about) { PostMessageW(about, WM_CLOSE, 0, 0); }},
};

class AboutBox : public testing::TestWithParam<std::tuple<WPARAM, AboutClosing>> {};

TEST_P(AboutBox, OpensOverTheDisabledMainWindowAndCloses) {
    auto [command, closing] = GetParam();
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    program.Post(WM_SYSCOMMAND, command);
    HWND about = program.WaitForOtherWindow();
    ASSERT_TRUE(about);
    EXPECT_EQ(WindowText(about), L"About PX340");
    EXPECT_EQ(StaticTexts(about),
              (std::vector<std::wstring>{L"PX340 Version 1.0",
                                         L"Copyright (C) 2026\nPX340 link utility"}));
    EXPECT_EQ(program.Focus(), GetDlgItem(about, IDOK));
    EXPECT_FALSE(IsWindowEnabled(program.window()));
    ExpectCentredOver(about, Centre(program.window()));

    closing.act(program, about);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(about); }));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(program.window()) != FALSE; }));
    EXPECT_TRUE(program.Running());
    ExpectEnabled(program, kDisconnected);
}

INSTANTIATE_TEST_SUITE_P(Ways, AboutBox,
                         testing::Combine(testing::Values(WPARAM{IDM_ABOUTBOX},
                                                          WPARAM{IDM_ABOUTBOX | 0x3}),
                                          testing::ValuesIn(kAboutClosings)),
                         [](const testing::TestParamInfo<AboutBox::ParamType>& info) {
                             return "Command" + std::to_string(std::get<0>(info.param)) +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace px340::test
