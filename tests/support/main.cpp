// The driver of the window tests: the first argument after GoogleTest's own is PX340.exe.
#include <gtest/gtest.h>

#include "tests/support/ProgramUnderTest.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) px340::test::SetProgramPath(argv[1]);
    return RUN_ALL_TESTS();
}
