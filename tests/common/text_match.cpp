/*
 * Matches a whole text against a pattern and returns the text of each group. The pattern is
 * rewritten by translate, compiled with the POSIX C matcher in extended mode, and run once. After
 * a successful compile, a scope guard frees the compiled pattern on every exit.
 */
#include "common/text_match.h"

#include <regex.h>

#include <stdexcept>

namespace testing_support {

namespace {

// Turns \d into a digit class and \n into a line break. Any other backslash pair is copied whole
// and skipped, so an escaped backslash followed by d stays a literal backslash and a d rather than
// becoming a digit class.
std::string translate(const std::string& pattern) {
    std::string result;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[i + 1];
            if (next == 'd') {
                result += "[0-9]";
                ++i;
                continue;
            }
            if (next == 'n') {
                result += '\n';
                ++i;
                continue;
            }
            result += pattern[i];
            result += next;
            ++i;
            continue;
        }
        result += pattern[i];
    }
    return result;
}

struct FreeOnExit {
    regex_t* regex;
    ~FreeOnExit() { regfree(regex); }
};

} // namespace

std::optional<std::vector<std::string>> matchWhole(const std::string& text, const std::string& pattern) {
    regex_t regex;
    // regcomp leaves nothing to free when it fails.
    if (regcomp(&regex, translate(pattern).c_str(), REG_EXTENDED) != 0) {
        throw std::invalid_argument("pattern does not compile: " + pattern);
    }
    const FreeOnExit free_on_exit{&regex};
    std::vector<regmatch_t> groups(regex.re_nsub + 1);
    // Leftmost-longest matching: a match that can cover the whole text, does.
    if (regexec(&regex, text.c_str(), groups.size(), groups.data(), 0) != 0 || groups[0].rm_so != 0 ||
        static_cast<std::size_t>(groups[0].rm_eo) != text.size()) {
        return std::nullopt;
    }
    std::vector<std::string> result;
    for (std::size_t i = 1; i < groups.size(); ++i) {
        // A group that took no part in the match has rm_so of -1 and yields an empty string.
        result.push_back(groups[i].rm_so < 0 ? std::string()
                                             : text.substr(static_cast<std::size_t>(groups[i].rm_so),
                                                           static_cast<std::size_t>(groups[i].rm_eo - groups[i].rm_so)));
    }
    return result;
}

} // namespace testing_support
