#pragma once
// Whole-text matching against a pattern, for log lines whose numbers vary.
//
// Patterns are POSIX extended regular expressions (back-references
// included), with two additions: \d stands for a decimal digit and \n for a
// line break. The C library's matcher stands in for <regex>, in which
// GCC 12 under -fsanitize reports false maybe-uninitialized warnings.

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The texts of the pattern's groups, in order, when the whole of `text`
// matches; nothing otherwise. Throws std::invalid_argument for a pattern
// that does not compile.
std::optional<std::vector<std::string>> matchWhole(const std::string& text, const std::string& pattern);

inline bool matchesWhole(const std::string& text, const std::string& pattern) {
    return matchWhole(text, pattern).has_value();
}

} // namespace testing_support
