// The main window as the operator meets it: start state, fields, Enter, the ways it ends, the
// port-open failure and the About box. Each test runs the real PX340.exe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "res/resource.h"
#include "tests/support/Operator.h"
#include "tests/support/ProgramUnderTest.h"

namespace px340::test {
namespace {

// One end of the bench's port pair: opening it works even though no terminal answers.
constexpr int kPairedPort = 5;
// No port of that number exists on the bench.
constexpr int kMissingPort = 99;

// The middle of the window in screen coordinates. Integer division drops a half pixel: edges at 0
// and 101 give 50, not 50.5.
POINT Centre(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// One pixel of tolerance on each axis absorbs the rounding in Centre() and in the program's own
// placing.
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
    // The work area leaves out the taskbar, so its middle can differ from the middle of the whole
    // screen.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ExpectCentredOver(program.window(),
                      {(work.left + work.right) / 2, (work.top + work.bottom) / 2});
}

// Starts a fresh program and hands it to the overload that takes one, so a whole table of values
// is typed into the same running window.
void ExpectFieldClamps(int field, const std::vector<FieldCase>& table) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    ExpectFieldClamps(program, field, table);
}

TEST(PortField, ClampsToOneToHundredWhenLeft) {
    ExpectFieldClamps(IDC_PORT, kPortClamps);
}

TEST(TerminalIdField, ClampsToZeroToTwoHundredFiftyFiveWhenLeft) {
    ExpectFieldClamps(IDC_TERMINAL_ID, kTerminalIdClamps);
}

// The window starts with port 1, so reaching the paired port depends on the typed number having
// been taken over. Freeing the port afterwards shows that Disconnect closed it.
TEST(MainWindow, ConnectsToThePortTypedBeforeTheClick) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    program.ConnectTo(kPairedPort);
    ExpectEnabled(program, kConnected);

    program.Click(IDC_DISCONNECT);
    // The program works in its own process, so the test polls for the new state before it looks at
    // the buttons and the port.
    ASSERT_TRUE(WaitUntil([&] { return !program.Connected(); }));
    ExpectEnabled(program, kDisconnected);
    EXPECT_TRUE(PortIsFree(kPairedPort));
}

// Calls a connect off while the terminal has not answered, then connects again in the same window.
// The port is not typed a second time, so the second click also shows that the stored number
// survived the cancelled attempt.
TEST(MainWindow, AConnectToASilentTerminalCanBeCalledOffAtOnceAndMadeAgain) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    program.Focus(IDC_PORT);
    program.Type(IDC_PORT, std::to_wstring(kPairedPort));
    program.Click(IDC_CONNECT);
    // No terminal answers: the poll's side waits for it while the window shows Connect under way.
    ASSERT_TRUE(WaitUntil([&] { return program.Connecting(); }));
    ExpectEnabled(program, kConnecting);
    program.Click(IDC_DISCONNECT);
    // Waits for Connect to become usable. Waiting for Connected() to turn false would prove
    // little, since the test has not yet seen it true.
    ASSERT_TRUE(WaitUntil([&] { return program.Enabled(IDC_CONNECT); }));
    ExpectEnabled(program, kDisconnected);
    EXPECT_TRUE(PortIsFree(kPairedPort));

    program.Click(IDC_CONNECT);
    ASSERT_TRUE(WaitUntil([&] { return program.Connected(); }));
    ExpectEnabled(program, kConnected);
    program.Click(IDC_DISCONNECT);
    ASSERT_TRUE(WaitUntil([&] { return program.Enabled(IDC_CONNECT); }));
    ExpectEnabled(program, kDisconnected);
    EXPECT_TRUE(PortIsFree(kPairedPort));
}

// One field, the text typed into it and the text it must show after Enter. Both cases lie one
// above the upper limit: 101 becomes 100 for the port and 256 becomes 255 for the terminal id.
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
    // The key is handled in another process, so the clamped text is waited for and not expected at
    // once.
    EXPECT_TRUE(WaitUntil([&] { return program.Text(GetParam().field) == GetParam().shown; }));
    EXPECT_EQ(program.Focus(), program.Item(GetParam().field));
    // Enter in a dialog normally presses the default button or sends IDOK. A program that still
    // runs with its buttons in the disconnected state shows that neither connecting nor closing
    // followed.
    EXPECT_TRUE(program.Running());
    ExpectEnabled(program, kDisconnected);
}

INSTANTIATE_TEST_SUITE_P(Fields, EnterInField,
                         testing::Values(FieldEnterCase{IDC_PORT, L"101", L"100"},
                                         FieldEnterCase{IDC_TERMINAL_ID, L"256", L"255"}));

// ConnectTo leaves the connection up while "0" is typed into the port field. Enter clamps it to
// "1", and the buttons must still show the connected state, so storing a new number does not
// disturb the open port.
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
    // The text must be exactly what was typed, so a line break added by Enter would fail here.
    EXPECT_EQ(program.Text(IDC_LOG), L"typed");
    ExpectEnabled(program, kDisconnected);
}

TEST(MainWindow, EnterOnAFocusedButtonClicksIt) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    program.Focus(IDC_PORT);
    program.Type(IDC_PORT, std::to_wstring(kPairedPort));
    // Moving the focus off the port field comes before the key, because leaving the field is what
    // stores the typed number for the connect.
    program.Focus(IDC_CONNECT);
    program.KeyToFocus(VK_RETURN);
    ASSERT_TRUE(WaitUntil([&] { return program.Connected(); }));

    program.Focus(IDC_DISCONNECT);
    program.KeyToFocus(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return !program.Connected(); }));
    EXPECT_TRUE(program.Running());
}

// Pairs one way of ending the program with whether a port is open when it happens.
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
    // The program must have ended before its exit code means anything and before the port can be
    // expected to be free.
    ASSERT_TRUE(program.WaitForEnd());
    EXPECT_EQ(program.ExitCode(), 0u);
    EXPECT_TRUE(PortIsFree(kPairedPort));
}

INSTANTIATE_TEST_SUITE_P(Ways, Ending,
                         testing::Combine(testing::ValuesIn(kEndingWays), testing::Bool()),
                         [](const testing::TestParamInfo<Ending::ParamType>& info) {
                             // Both parts are needed for a unique test name, as each way runs once
                             // with a connection and once without.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Connected" : "Disconnected");
                         });

// (A port that another program holds open would show the same box, but Wine's lock on a tty
// does not hold against root, so the bench cannot make one.)
TEST(PortOpenFailure, ShowsTheWarningAndStaysDisconnected) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    Enter(program, IDC_PORT, std::to_wstring(kMissingPort));
    program.Click(IDC_CONNECT);

    HWND box = program.WaitForOtherWindow();
    ASSERT_TRUE(box);
    HWND button = ExpectPortOpenFailureBox(program, box);
    ASSERT_TRUE(button);

    program.Click(button);
    // First the box has to go, then its owner has to be enabled again: a modal box disables the
    // main window while it is up, and only an enabled window can be operated further.
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(program.window()) != FALSE; }));
    ExpectEnabled(program, kDisconnected);
    EXPECT_TRUE(program.Running());
}

// One way to close the About box. The table's lambdas capture nothing, so they convert to plain
// function pointers. The button and the close box are addressed through the `about` handle, while
// Enter and Escape go to whatever has the focus.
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

// Opens the box through the system command, checks its look and place, closes it in the given way
// and then expects the main window back: enabled, running and still disconnected.
TEST_P(AboutBox, OpensOverTheDisabledMainWindowAndCloses) {
    auto [command, closing] = GetParam();
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    program.Post(WM_SYSCOMMAND, command);
    HWND about = program.WaitForOtherWindow();
    ASSERT_TRUE(about);
    ExpectAboutBox(program, about);
    ExpectCentredOver(about, Centre(program.window()));

    closing.act(program, about);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(about); }));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(program.window()) != FALSE; }));
    EXPECT_TRUE(program.Running());
    ExpectEnabled(program, kDisconnected);
}

// Windows uses the low four bits of a WM_SYSCOMMAND value for itself, so a handler has to mask
// them off before comparing. The second value sets two of these bits and must open the same box.
INSTANTIATE_TEST_SUITE_P(Ways, AboutBox,
                         testing::Combine(testing::Values(WPARAM{IDM_ABOUTBOX},
                                                          WPARAM{IDM_ABOUTBOX | 0x3}),
                                          testing::ValuesIn(kAboutClosings)),
                         [](const testing::TestParamInfo<AboutBox::ParamType>& info) {
                             // The command number keeps the names of the two command values apart
                             // for the same way of closing.
                             return "Command" + std::to_string(std::get<0>(info.param)) +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace px340::test
