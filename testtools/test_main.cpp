// main() of the test programs: GoogleTest with plain output (the output goes
// through Wine's console to ctest's log, where colour codes only get in the way).
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv)
{
    // Unbuffered: a program that dies mid-run still leaves what it printed.
    setvbuf(stdout, nullptr, _IONBF, 0);
    testing::GTEST_FLAG(color) = "no";
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
