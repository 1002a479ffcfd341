/*
 * Parses two fixed text forms without regular expressions. sourcePrefix walks a message from its
 * opening parenthesis to the first ':', then a run of digits, the next ':', and a ')' followed by
 * a space, and it returns an empty SourcePrefix at the first mismatch. headerLength reads a run of
 * lowercase letters and then matches a shape string in which 'd' stands for any digit.
 */
#include "common/log_line.h"

namespace testing_support {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Matches `shape` at `at`, where 'd' stands for a digit and every other
// character for itself.
bool matchesShape(std::string_view text, std::size_t at, std::string_view shape) {
    // Checks the bounds before any indexing, so a shape that runs past the end of the text fails
    // instead of reading beyond it.
    if (text.size() < at + shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[at + i];
        if (shape[i] == 'd' ? !isDigit(c) : c != shape[i]) {
            return false;
        }
    }
    return true;
}

bool isDigits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

SourcePrefix sourcePrefix(std::string_view message) {
    if (message.empty() || message[0] != '(') {
        return {};
    }
    // The file name holds no ':', '(' or ')'; the function name no ')'.
    const std::size_t file_end = message.find_first_of(":()", 1);
    // file_end == 1 would mean an empty file name.
    if (file_end == std::string_view::npos || file_end == 1 || message[file_end] != ':') {
        return {};
    }
    const std::size_t line_end = message.find(':', file_end + 1);
    // isDigits also rejects an empty line field, as in "(a.cpp::f) ".
    if (line_end == std::string_view::npos || !isDigits(message.substr(file_end + 1, line_end - file_end - 1))) {
        return {};
    }
    const std::size_t function_end = message.find(')', line_end + 1);
    // Requires a non-empty function name and a space right after ')'. For example "(a.cpp:12:run)
    // hi" gives file_end 6, line_end 9 and function_end 13, so the length is 15 and the message is
    // "hi".
    if (function_end == std::string_view::npos || function_end == line_end + 1 ||
        function_end + 1 >= message.size() || message[function_end + 1] != ' ') {
        return {};
    }
    SourcePrefix prefix;
    prefix.length = function_end + 2;
    prefix.file = std::string(message.substr(1, file_end - 1));
    prefix.line = std::string(message.substr(file_end + 1, line_end - file_end - 1));
    prefix.function = std::string(message.substr(line_end + 1, function_end - line_end - 1));
    return prefix;
}

std::size_t headerLength(std::string_view line) {
    std::size_t level_end = 0;
    while (level_end < line.size() && line[level_end] >= 'a' && line[level_end] <= 'z') {
        ++level_end;
    }
    if (level_end == 0) {
        return 0;
    }
    static constexpr std::string_view time_stamp = " [dd/dd/dd dd/dd/dd:dddddd] ";
    // The shape is 28 characters long, so "info [01/02/03 04/05/06:123456] x" gives 4 + 28 = 32.
    return matchesShape(line, level_end, time_stamp) ? level_end + time_stamp.size() : 0;
}

} // namespace testing_support
