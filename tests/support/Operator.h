// What the operator can do to the main window and what the window should then show: shared by
// the window tests, which start the program once per case, and the session tests, which do many
// of them in one run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "res/resource.h"
#include "tests/support/ProgramUnderTest.h"

namespace px340::test {

inline const wchar_t kPortOpenFailure[] = L"Не могу открыть порт! Возможно он уже занят!";

struct Enablement {
    int id;
    bool enabled;
};

// The program enables and disables its buttons one by one: waits for the whole table to hold
// (an emulated build can be seen half-way) and then names every control that differs.
inline void ExpectEnabled(const ProgramUnderTest& program, const std::vector<Enablement>& table) {
    WaitUntil([&] {
        for (const Enablement& row : table)
            if (program.Enabled(row.id) != row.enabled) return false;
        return true;
    });
    for (const Enablement& row : table)
        EXPECT_EQ(program.Enabled(row.id), row.enabled) << "control " << row.id;
}

inline const std::vector<Enablement> kDisconnected = {
    {IDC_CONNECT, true},   {IDCANCEL, true}, {IDC_DISCONNECT, false}, {IDC_CLEAR_BASE, false},
    {IDC_SET_TIME, false}, {IDC_PORT, true}, {IDC_TERMINAL_ID, true}, {IDC_LOG, true},
};
// While the poll's side selects the terminal and reads its count.
inline const std::vector<Enablement> kConnecting = {
    {IDC_CONNECT, false},  {IDCANCEL, true}, {IDC_DISCONNECT, true},  {IDC_CLEAR_BASE, false},
    {IDC_SET_TIME, false}, {IDC_PORT, true}, {IDC_TERMINAL_ID, true}, {IDC_LOG, true},
};
inline const std::vector<Enablement> kConnected = {
    {IDC_CONNECT, false}, {IDCANCEL, true}, {IDC_DISCONNECT, true},  {IDC_CLEAR_BASE, true},
    {IDC_SET_TIME, true}, {IDC_PORT, true}, {IDC_TERMINAL_ID, true}, {IDC_LOG, true},
};

struct FieldCase {
    const wchar_t* typed;
    const wchar_t* shown;
};

inline const std::vector<FieldCase> kPortClamps = {
    {L"0", L"1"},          {L"100", L"100"}, {L"101", L"100"}, {L"4294967295", L"100"},
    {L"4294967296", L"1"}, {L"", L"1"},      {L"abc", L"1"},   {L"007", L"7"},
    {L"  12", L"12"},
};
inline const std::vector<FieldCase> kTerminalIdClamps = {
    {L"0", L"0"}, {L"255", L"255"}, {L"256", L"255"}, {L"4294967295", L"255"}, {L"", L"0"},
};

// Types the text into the field and moves the focus on to Connect, which makes the field store
// its value.
inline void Enter(const ProgramUnderTest& program, int field, const std::wstring& text) {
    program.Focus(field);
    program.Type(field, text);
    program.Focus(IDC_CONNECT);
}

// Types each text into the field, takes the focus away and reads what the field shows then.
inline void ExpectFieldClamps(const ProgramUnderTest& program, int field,
                              const std::vector<FieldCase>& table) {
    for (const FieldCase& row : table) {
        SCOPED_TRACE(testing::Message() << "typed \"" << std::wstring(row.typed).c_str() << "\"");
        Enter(program, field, row.typed);
        EXPECT_EQ(program.Text(field), row.shown);
    }
}

struct EndingWay {
    const char* name;
    void (*act)(ProgramUnderTest&);
};

inline void EscapeIn(ProgramUnderTest& program, int id) {
    program.Focus(id);
    program.KeyToFocus(VK_ESCAPE);
}

inline const EndingWay kEndingWays[] = {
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

inline std::vector<HWND> ChildrenOfClass(HWND parent, const wchar_t* className) {
    std::vector<HWND> found;
    for (HWND child : Children(parent))
        if (_wcsicmp(ClassName(child).c_str(), className) == 0) found.push_back(child);
    return found;
}

inline bool ShowsAnIcon(HWND box) {
    for (HWND child : ChildrenOfClass(box, L"Static"))
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child))
            return true;
    return false;
}

// The box that a failed Connect shows: the warning, an icon and one button, over the disabled
// main window. Returns the box's button, or nothing if the box is not right.
inline HWND ExpectPortOpenFailureBox(const ProgramUnderTest& program, HWND box) {
    EXPECT_EQ(WindowText(box), L"PX340");
    std::vector<std::wstring> texts = StaticTexts(box);
    EXPECT_NE(std::find(texts.begin(), texts.end(), kPortOpenFailure), texts.end());
    EXPECT_TRUE(ShowsAnIcon(box));
    std::vector<HWND> shown;
    for (HWND b : ChildrenOfClass(box, L"Button"))
        if (IsWindowVisible(b)) shown.push_back(b);
    EXPECT_FALSE(IsWindowEnabled(program.window()));
    EXPECT_EQ(shown.size(), 1u);
    return shown.size() == 1 ? shown[0] : nullptr;
}

// The About box's caption and texts, with the focus on OK over the disabled main window.
inline void ExpectAboutBox(const ProgramUnderTest& program, HWND about) {
    EXPECT_EQ(WindowText(about), L"About PX340");
    EXPECT_EQ(StaticTexts(about),
              (std::vector<std::wstring>{L"PX340 Version 1.0",
                                         L"Copyright (C) 2026\nPX340 link utility"}));
    EXPECT_EQ(program.Focus(), GetDlgItem(about, IDOK));
    EXPECT_FALSE(IsWindowEnabled(program.window()));
}

}  // namespace px340::test
