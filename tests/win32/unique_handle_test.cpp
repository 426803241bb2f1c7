// The handle owner on real kernel handles: an event, a port that does not exist and a child
// process. A closed handle is one the system no longer knows: GetHandleInformation fails on it.
#include "win32/UniqueHandle.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace px340 {
namespace {

// Checks when a kernel handle is closed, by asking the system about a raw value that the test
// keeps after its owner has let go. Moves, resets and release are tried on events, and the process
// owner on a child that is this same program run with --exit. A closed value is probed before the
// test makes another handle, because the system may give the freed value to a new object.
bool IsOpenHandle(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

// The event has no name, so two calls make two separate objects and closing one leaves the other
// alone.
HANDLE NewEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TEST(UniqueHandle, MovedFromHoldsNoneAndTheHandleLivesUntilItsLastOwnerGoes) {
    const HANDLE event = NewEvent();
    ASSERT_TRUE(IsOpenHandle(event));
    {
        UniqueHandle first(event);
        UniqueHandle second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(first.get(), nullptr);
        EXPECT_EQ(second.get(), event);
        UniqueHandle third;
        third = std::move(second);
        EXPECT_FALSE(second);
        EXPECT_EQ(third.get(), event);
        EXPECT_TRUE(IsOpenHandle(event));
    }
    EXPECT_FALSE(IsOpenHandle(event));
}

TEST(UniqueHandle, ResetClosesTheOldOneAndReleaseClosesNothing) {
    const HANDLE older = NewEvent();
    const HANDLE newer = NewEvent();
    UniqueHandle owner(older);
    owner.reset(newer);
    EXPECT_FALSE(IsOpenHandle(older));
    EXPECT_TRUE(IsOpenHandle(newer));
    owner.reset(newer);
    EXPECT_TRUE(IsOpenHandle(newer)) << "taking the handle it holds closed it";

    UniqueHandle other(NewEvent());
    const HANDLE replaced = other.get();
    other = std::move(owner);
    EXPECT_FALSE(IsOpenHandle(replaced));
    EXPECT_EQ(other.get(), newer);

    const HANDLE released = other.release();
    EXPECT_FALSE(other);
    EXPECT_EQ(released, newer);
    EXPECT_TRUE(IsOpenHandle(released));
    // After release no owner is left to close the handle, so the test does it.
    CloseHandle(released);

    UniqueHandle emptied(NewEvent());
    const HANDLE dropped = emptied.get();
    emptied.reset(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(emptied);
    EXPECT_FALSE(IsOpenHandle(dropped));
}

TEST(UniqueHandle, NullAndInvalidHandleValueAreBothNone) {
    // HANDLE{nullptr} gives both elements one type, which the loop's braced list needs. Both
    // values matter because CreateFile reports failure with INVALID_HANDLE_VALUE and CreateEvent
    // with null.
    for (HANDLE none : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
        UniqueHandle owner(none);
        EXPECT_FALSE(owner);
        EXPECT_EQ(owner.get(), nullptr);
        UniqueHandle reset(NewEvent());
        reset.reset(none);
        EXPECT_FALSE(reset);
    }
    // What a failed open really returns.
    UniqueHandle missing(CreateFileA("\\\\.\\COM250", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(UniqueHandle());
}

TEST(UniqueProcess, OwnsBothHandlesOfAStartedProcess) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // CreateProcessW may write into its command line, so it gets a writable string. The quotes
    // keep a path with spaces in one argument.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --exit 7";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &started));
    {
        const UniqueProcess child(started);
        EXPECT_EQ(child.id, started.dwProcessId);
        // The bound makes a hanging child fail the test instead of stalling it. The exit code
        // means something only once the child has ended.
        ASSERT_EQ(WaitForSingleObject(child.process.get(), 20000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(child.process.get(), &code);
        EXPECT_EQ(code, 7u);
        EXPECT_TRUE(IsOpenHandle(started.hThread));
    }
    // The structure still holds the raw values after child has closed the handles, so they can be
    // probed.
    EXPECT_FALSE(IsOpenHandle(started.hProcess));
    EXPECT_FALSE(IsOpenHandle(started.hThread));
}

}  // namespace
}  // namespace px340

int main(int argc, char** argv) {
    // This comes before googletest starts, so the child only returns its number, 7 for "--exit 7",
    // and does not run the tests and start a child of its own.
    if (argc == 3 && std::string(argv[1]) == "--exit") return std::stoi(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
