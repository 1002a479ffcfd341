#pragma once
// TOML text into cpptoml tables, for the loaders of the game's data files
// and of the initialisation file.
//
// cpptoml parses nested arrays and inline tables by recursion, so a file of
// nothing but opening brackets would run the stack out long before it ran
// out of text. The text is measured first: nesting deeper than
// max_toml_nesting is refused with a cpptoml::parse_exception, like any
// other syntax error, so each loader reports it as a file that does not
// parse.

#include <cpptoml.h>

#include <cstddef>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace helpers {

// Far beyond what any of the game's files nests (two levels), far below what
// the parser's recursion can take.
constexpr std::size_t max_toml_nesting = 64;

// Throws cpptoml::parse_exception when arrays and inline tables nest deeper
// than max_toml_nesting. Brackets inside strings and comments do not count;
// the rest of the syntax is left to the parser.
inline void checkTomlNesting(const std::string& text) {
    std::size_t depth = 0;
    std::size_t line = 1;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
        } else if (c == '#') {
            while (i + 1 < size && text[i + 1] != '\n') {
                ++i;
            }
        } else if (c == '"' || c == '\'') {
            // Basic strings take escapes, literal strings do not; either may
            // span lines when opened with three quotes.
            const bool multi_line = text.compare(i, 3, std::string(3, c)) == 0;
            const std::string close = multi_line ? std::string(3, c) : std::string(1, c);
            i += close.size();
            while (i < size && text.compare(i, close.size(), close) != 0) {
                if (text[i] == '\n') {
                    if (!multi_line) {
                        break;
                    }
                    ++line;
                } else if (c == '"' && text[i] == '\\' && i + 1 < size) {
                    // An escaped character, or the line break after a backslash.
                    line += text[++i] == '\n' ? 1 : 0;
                }
                ++i;
            }
            if (i < size && text[i] == '\n') {
                ++line;
            } else if (i < size) {
                i += close.size() - 1;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > max_toml_nesting) {
                throw cpptoml::parse_exception("Arrays and inline tables nested deeper than " +
                                                   std::to_string(max_toml_nesting),
                                               line);
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
}

// Parses TOML text; throws cpptoml::parse_exception for a syntax error.
inline std::shared_ptr<cpptoml::table> parseToml(const std::string& text) {
    checkTomlNesting(text);
    std::istringstream stream(text);
    cpptoml::parser parser(stream);
    return parser.parse();
}

// Parses a file of the operating system's file system, as cpptoml::parse_file
// does, and with the same exception for a file that cannot be opened.
inline std::shared_ptr<cpptoml::table> parseTomlFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        throw cpptoml::parse_exception(path + " could not be opened for parsing");
    }
    std::ostringstream text;
    text << file.rdbuf();
    return parseToml(text.str());
}

} // namespace helpers
