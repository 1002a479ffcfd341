#pragma once
// The engine's fatal errors end in std::runtime_error("Unrecoverable error")
// after their own error line.

#include <gtest/gtest.h>

#include <stdexcept>

namespace testing_support {

// Runs `action`, which must end with the fatal error.
template<typename Action>
void expectUnrecoverable(Action&& action) {
    try {
        action();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unrecoverable error");
    }
}

} // namespace testing_support
