// The framework's message tables: a derived class's table first, then its base's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/CmdTarget.h"

namespace {

class Base : public CCmdTarget {
  public:
    std::vector<std::string> calls;

  protected:
    void OnShared() { calls.push_back("base shared"); }
    void OnBaseOnly() { calls.push_back("base only"); }
    const fw::MessageTable& GetMessageTable() const override { return messageTable; }
    static const fw::MessageEntry messageEntries[];
    static const fw::MessageTable messageTable;
};

const fw::MessageEntry Base::messageEntries[] = {
    fw::OnCommand(BN_CLICKED, 10, &Base::OnShared),
    fw::OnCommand(BN_CLICKED, 11, &Base::OnBaseOnly),
};
const fw::MessageTable Base::messageTable{&CCmdTarget::messageTable, messageEntries};

class Derived : public Base {
  public:
    HICON icon = reinterpret_cast<HICON>(0x1234);

  protected:
    void OnShared() { calls.push_back("derived shared"); }
    void OnKillFocus() { calls.push_back("kill focus"); }
    void OnSysCommand(UINT id, LPARAM lParam) {
        calls.push_back("sys " + std::to_string(id) + " " + std::to_string(lParam));
    }
    HICON OnQueryDragIcon() { return icon; }
    const fw::MessageTable& GetMessageTable() const override { return messageTable; }
    static const fw::MessageEntry messageEntries[];
    static const fw::MessageTable messageTable;
};

const fw::MessageEntry Derived::messageEntries[] = {
    fw::OnMessage(WM_SYSCOMMAND, &Derived::OnSysCommand),
    fw::OnMessage(WM_QUERYDRAGICON, &Derived::OnQueryDragIcon),
    fw::OnCommand(EN_KILLFOCUS, 10, &Derived::OnKillFocus),
    fw::OnCommand(BN_CLICKED, 10, &Derived::OnShared),
};
const fw::MessageTable Derived::messageTable{&Base::messageTable, messageEntries};

struct DispatchCase {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool handled;
    std::vector<std::string> calls;
};

TEST(MessageTables, DispatchWalksTheDerivedTableThenTheBase) {
    const DispatchCase kCases[] = {
        {WM_COMMAND, MAKEWPARAM(10, BN_CLICKED), 0, true, {"derived shared"}},
        {WM_COMMAND, MAKEWPARAM(11, BN_CLICKED), 0, true, {"base only"}},
        {WM_COMMAND, MAKEWPARAM(10, EN_KILLFOCUS), 0, true, {"kill focus"}},
        {WM_COMMAND, MAKEWPARAM(11, EN_KILLFOCUS), 0, false, {}},
        {WM_COMMAND, MAKEWPARAM(12, BN_CLICKED), 0, false, {}},
        {WM_SYSCOMMAND, 0xF060, 77, true, {"sys 61536 77"}},
        {WM_PAINT, 0, 0, false, {}},
    };
    for (const DispatchCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "message " << c.message << " wParam " << c.wParam);
        Derived target;
        LRESULT result = -1;
        EXPECT_EQ(target.DispatchToTables(c.message, c.wParam, c.lParam, result), c.handled);
        EXPECT_EQ(target.calls, c.calls);
    }
}

TEST(MessageTables, AnIconHandlerAnswersWithTheIcon) {
    Derived target;
    LRESULT result = 0;
    ASSERT_TRUE(target.DispatchToTables(WM_QUERYDRAGICON, 0, 0, result));
    EXPECT_EQ(result, reinterpret_cast<LRESULT>(target.icon));
}

}  // namespace
