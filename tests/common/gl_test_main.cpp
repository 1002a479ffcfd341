// Entry of every GL test program: one hidden window and 4.1 core context for
// all its tests. Without a display (no Xvfb) the program fails loudly.

#include "common/gl_context.h"

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery at build time lists the tests without a display.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    std::string error;
    if (!testing_support::openGLContext(error)) {
        std::fprintf(stderr, "Cannot open the GL test context (run it on an X display, such as tools/on-xvfb makes): %s\n", error.c_str());
        testing_support::closeGLContext();
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    testing_support::closeGLContext();
    return result;
}
