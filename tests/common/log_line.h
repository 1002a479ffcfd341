#pragma once
// Reads the fixed parts of a log line by hand: the level and time stamp of
// the log pattern, and the "(file:line:function) " prefix of a message.
// Hand-written because GCC 12 under -fsanitize warns inside <regex>.

#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

struct SourcePrefix {
    std::size_t length = 0;  // 0: the text has no prefix
    std::string file;
    std::string line;
    std::string function;
};

// The "(file:line:function) " prefix at the start of a message, if any.
SourcePrefix sourcePrefix(std::string_view message);

// Length of the "level [dd/dd/dd dd/dd/dd:dddddd] " header at the start of
// a written line, or 0 when the line does not start with one.
std::size_t headerLength(std::string_view line);

} // namespace testing_support
