#pragma once
// TOML text into cpptoml tables, for the loaders of the game's data files
// and of the initialisation file.
//
// cpptoml builds the tables of a dotted key or a table header in a loop but
// frees every table, array and inline table by recursion, and parses nested
// arrays and inline tables by recursion too: a file of nothing but "a.a.a…"
// or "[[[…" runs the stack out long before it runs out of text. The text is
// walked first, the way cpptoml's parser walks it, and every level that the
// parser would build is counted: each part of a table header, each dotted
// part of a key (quoted parts too), in the document and inside inline
// tables, and each array and inline table. A header's part counts two
// levels, as it may name an array of tables, whose tables lie one level
// further down. Past max_toml_nesting the text is refused with a
// cpptoml::parse_exception, like any other syntax error, so each loader
// reports it as a file that does not parse.

#include <cpptoml.h>

#include <cstddef>
#include <memory>
#include <string>

namespace helpers {

// Far beyond what any of the game's files nests (five levels), far below what
// the parser's recursion can take: it ran out of an 8 MiB stack past about
// 130 000 levels, and past about 29 000 with the sanitizers.
constexpr std::size_t max_toml_nesting = 64;

// The initialisation file is a few lines; anything larger is not one.
constexpr std::size_t max_toml_file_size = 4 * 1024 * 1024;

// Throws cpptoml::parse_exception, with the line, when cpptoml would build
// tables and arrays nested deeper than max_toml_nesting. The rest of the
// syntax is left to the parser.
void checkTomlNesting(const std::string& text);

// Parses TOML text; throws cpptoml::parse_exception for a syntax error.
std::shared_ptr<cpptoml::table> parseToml(const std::string& text);

// Parses a regular file of the operating system's file system of at most
// max_toml_file_size bytes, opened without waiting: a FIFO or a device is
// refused, not read. Every failure is a cpptoml::parse_exception that names
// the file: "<path> could not be opened for parsing", as cpptoml::parse_file
// has it, or "<path>: " and the reason.
std::shared_ptr<cpptoml::table> parseTomlFile(const std::string& path);

} // namespace helpers
