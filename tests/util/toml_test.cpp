#include "util/toml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeated(const std::string& text, std::size_t times) {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

std::string nested(std::size_t depth) {
    return "a = " + std::string(depth, '[') + std::string(depth, ']') + "\n";
}

} // namespace

TEST(TomlNesting, CountsOnlyTheBracketsOfArraysAndInlineTables) {
    const std::string deep(100, '[');
    const struct {
        const char* what;
        std::string text;
        bool refused;
    } cases[] = {
        {"at the limit", nested(helpers::max_toml_nesting), false},
        {"one past it", nested(helpers::max_toml_nesting + 1), true},
        {"inline tables", "a = " + std::string(65, '{'), true},
        {"in a basic string", "a = \"" + deep + "\"\n", false},
        {"after an escaped quote", "a = \"\\\"" + deep + "\"\n", false},
        {"in a literal string", "a = '" + deep + "'\n", false},
        {"in a multi-line string", "a = \"\"\"\n\"" + deep + "\n\"\"\"\n", false},
        {"in a multi-line literal string", "a = '''\n" + deep + "\n'''\n", false},
        {"in a comment", "# " + deep + "\na = 1\n", false},
        {"after a string", "a = \"]]]\"\nb = " + deep, true},
        {"closed as often as opened", "a = [" + repeated("[[1], {b = [2]}], ", 1000) + "]\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refused) {
            EXPECT_THROW(helpers::checkTomlNesting(c.text), cpptoml::parse_exception);
        } else {
            EXPECT_NO_THROW(helpers::checkTomlNesting(c.text));
        }
    }
}

TEST(TomlNesting, TooDeepIsAParseErrorWithItsLine) {
    try {
        helpers::parseToml("a = 1\nb = \"[[\"\nc = " + std::string(10000, '['));
        FAIL() << "parsed";
    } catch (const cpptoml::parse_exception& e) {
        EXPECT_STREQ(e.what(), "Arrays and inline tables nested deeper than 64 at line 3");
    }
}
