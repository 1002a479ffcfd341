/*
 * Checks helpers::checkTomlNesting, which refuses TOML text whose tables and arrays nest deeper
 * than helpers::max_toml_nesting, and shows that parseToml and parseTomlFile refuse such text too.
 * The local helpers build inputs by depth: nested gives arrays, dotted gives a key with one table
 * per part but the last, and header gives a table header worth two levels per part. The cases mark
 * which text counts as a level and which is hidden in strings or comments. The parser tests pin
 * the error's line number and how files that are not small readable regular files are refused.
 */
#include "util/toml.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using testing_support::TempDir;

namespace {

std::string repeated(const std::string& text, std::size_t times) {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// Depth 2 gives "a = [[]]\n": two arrays, the inner one empty.
std::string nested(std::size_t depth) {
    return "a = " + std::string(depth, '[') + std::string(depth, ']') + "\n";
}

// A key of `parts` parts joined by dots: `parts - 1` tables above its value.
std::string dotted(std::size_t parts, const std::string& part = "a") {
    // repeated adds "a." parts - 1 times before the last part, so dotted(3) is "a.a.a". parts must
    // be at least 1, since parts - 1 wraps on an unsigned 0.
    return repeated(part + ".", parts - 1) + part;
}

// A header of `parts` parts: two levels each.
std::string header(std::size_t parts, const std::string& part = "t") {
    return "[" + dotted(parts, part) + "]\n";
}

// The nesting errors below name this limit as 64.
const std::size_t limit = helpers::max_toml_nesting;

} // namespace

TEST(TomlNesting, CountsEveryLevelTheParserBuilds) {
    // 100 opening brackets, far past the limit, placed where they must not count.
    const std::string deep(100, '[');
    // A key of 99 tables, likewise placed inside strings and comments.
    const std::string deep_key = dotted(100) + " = 1\n";
    // Worked levels: header(20) and dotted(25) give 40 + 24 = 64, which is accepted, and
    // dotted(26) makes 65. header(31) with "[[[1]]]" gives 62 + 3 = 65. Thirty-three "[{" pairs
    // give 66. Under header(10), "a.b = [{c.d = [{" with dotted(40) counts 20 + 6 + 39 = 65.
    const struct {
        const char* what;
        std::string text;
        bool refused;
    } cases[] = {
        // Arrays and inline tables.
        {"arrays at the limit", nested(limit), false},
        {"arrays one past it", nested(limit + 1), true},
        {"inline tables", "a = " + repeated("{b = ", limit) + "1" + std::string(limit, '}') + "\n", false},
        {"inline tables past the limit", "a = " + repeated("{b = ", limit + 1), true},
        // The parser reads "{{{…" as a key of one inline table.
        {"braces without keys", "a = " + std::string(100, '{'), false},
        {"arrays of inline tables", "a = " + repeated("[{b = ", 33) + "1" + repeated("}]", 33) + "\n", true},
        {"closed as often as opened", "a = [" + repeated("[[1], {b = [2]}], ", 1000) + "]\n", false},
        // Dotted keys: a table for every part but the last.
        {"dotted key at the limit", dotted(limit + 1) + " = 1\n", false},
        {"dotted key one past it", dotted(limit + 2) + " = 1\n", true},
        {"dotted key of 150 000 parts", dotted(150000) + " = 1\n", true},
        {"quoted parts at the limit", dotted(limit + 1, "\"a.b\"") + " = 1\n", false},
        {"quoted parts past it", dotted(limit + 2, "\"a.b\"") + " = 1\n", true},
        {"literal parts", dotted(limit + 2, "'a'") + " = 1\n", true},
        {"blanks around the dots", repeated("a . ", limit + 1) + "a = 1\n", true},
        {"a key the parser gives up on after its tables", dotted(limit + 2) + "\n", true},
        {"dotted key and its value", dotted(limit) + " = [1]\n", false},
        {"dotted key and one array more", dotted(limit) + " = [[1]]\n", true},
        // Headers: two levels a part, as a part may be an array of tables.
        {"header at the limit", header(limit / 2), false},
        {"header one past it", header(limit / 2 + 1), true},
        {"array of tables one past it", "[[" + dotted(limit / 2 + 1, "t") + "]]\n", true},
        {"header of quoted parts", header(limit / 2 + 1, "\"t\""), true},
        {"header of 150 000 parts", header(150000), true},
        {"a header that is never closed", "[" + dotted(limit), true},
        // Levels add up: the header, the key's parts, the value's brackets,
        // dotted keys inside inline tables.
        {"header and dotted key at the limit", header(20) + dotted(25) + " = 1\n", false},
        {"header and dotted key past it", header(20) + dotted(26) + " = 1\n", true},
        {"header and arrays past it", header(31) + "a = [[[1]]]\n", true},
        {"dotted keys in inline tables", "a = {" + dotted(limit) + " = 1}\n", false},
        {"dotted keys in inline tables past it", "a = {" + dotted(limit + 1) + " = 1}\n", true},
        {"inline tables in arrays under a header", header(10) + "a.b = [{c.d = [{" + dotted(40) + " = 1}]}]\n", true},
        // Each key starts again at its table; each header at the root.
        {"keys of one inline table", "a = {" + dotted(40) + " = 1, " + dotted(40, "b") + " = 2}\n", false},
        {"keys of one table", header(10) + dotted(40) + " = 1\n" + dotted(40, "b") + " = 2\n", false},
        {"headers one after another", header(30) + header(30, "u") + header(30, "v"), false},
        {"key after a shallow header", header(30) + header(1, "u") + dotted(60) + " = 1\n", false},
        // Text that only looks like structure.
        {"in a basic string", "a = \"" + deep + "\"\n", false},
        {"after an escaped quote", "a = \"\\\"" + deep + "\"\n", false},
        {"in a literal string", "a = '" + deep + "'\n", false},
        {"in a multi-line string", "a = \"\"\"\n\"" + deep + "\n" + deep_key + "\"\"\"\n", false},
        {"in a multi-line literal string", "a = '''\n" + deep + "\n" + header(100) + "'''\n", false},
        {"in a comment", "# " + deep + "\n# " + deep_key + "a = 1\n", false},
        {"in a quoted part", "\"" + deep + "\".a = 1\n", false},
        {"after a string", "a = \"]]]\"\nb = " + deep, true},
        {"with Windows line ends", "a = 1\r\n" + header(40) + "\r\n", true},
        // Text the parser reads as structure although it looks like a string:
        // a quote inside a bare part, a quote that ends an array of values.
        {"a quote inside a bare part", "a\"b." + deep_key, true},
        {"a quote that ends an array", "a = [1 \"\n" + deep_key, true},
        {"a bracket that ends an array", "a = [1 [\n" + deep_key, true},
        {"a letter that ends an array", "a = [[1x, []]\n" + header(100) + "]\n", true},
        {"an array that goes on past a comment", "a = [1,\n# ]\n2, " + deep, true},
    };
    // Several texts never close what they open, so refusal must come as soon as the depth passes
    // the limit. "closed as often as opened" reaches only depth 3 across 1000 groups, so every
    // close must lower the count.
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
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"arrays", "a = 1\nb = \"[[\"\nc = " + std::string(10000, '[')},
        {"dotted key", "a = 1\n\n" + dotted(150000) + " = 1\n"},
        {"header", "b = \"\"\"\n\"\"\"\n" + header(150000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            helpers::parseToml(c.text);
            FAIL() << "parsed";
        } catch (const cpptoml::parse_exception& e) {
            EXPECT_STREQ(e.what(), "Tables and arrays nested deeper than 64 at line 3");
        }
    }
}

// The game's own files and the fuzzers' seeds are far from the limit, but
// for the seeds that lie just past it, for the fuzzers to mutate.
TEST(TomlNesting, BundledFilesParse) {
    namespace fs = std::filesystem;
    const fs::path root = QUERNWICK_SOURCE_DIR;
    std::vector<fs::path> files = {root / "init.toml", root / "data/buffers.toml", root / "data/imagesets.toml",
                                   root / "data/maps/level.toml", root / "tools/headless/init.toml"};
    std::vector<fs::path> too_deep;
    // Seeds whose file name starts with "deep_" must be refused; every other seed and bundled file
    // must parse.
    for (const char* target : {"buffers", "imagesets", "level", "settings"}) {
        for (const auto& seed : fs::directory_iterator(root / "fuzz/seeds" / target)) {
            // rfind from position 0 can only match at the start, so this is a prefix test.
            const bool deep = seed.path().filename().string().rfind("deep_", 0) == 0;
            (deep ? too_deep : files).push_back(seed.path());
        }
    }
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        EXPECT_NO_THROW(helpers::parseTomlFile(file.string()));
    }
    // Fails if no deep_ seed exists, so the refusal half of the test cannot pass by finding
    // nothing.
    ASSERT_FALSE(too_deep.empty());
    for (const auto& file : too_deep) {
        SCOPED_TRACE(file.string());
        EXPECT_THROW(helpers::parseTomlFile(file.string()), cpptoml::parse_exception);
    }
}

TEST(ParseTomlFile, RefusesWhatIsNotASmallReadableFile) {
    TempDir dir;
    const std::string valid = dir.write("valid.toml", "[game]\nsources = [\"data\"]\n");
    const std::string broken = dir.write("broken.toml", "[game\n");
    const std::string folder = dir.mkdir("folder");
    const std::string fifo = dir.file("fifo");
    // Nothing writes to this FIFO, so opening it to read would wait; it must be refused before
    // that.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = dir.write("large.toml", "");
    // Makes a sparse file one byte past the cap without writing data.
    std::filesystem::resize_file(large, helpers::max_toml_file_size + 1);
    // "a = 1\n" is 6 bytes, so 6 fewer spaces make the file exactly max_toml_file_size bytes.
    const std::string at_the_cap =
        dir.write("at_the_cap.toml", "a = 1\n" + std::string(helpers::max_toml_file_size - 6, ' '));
    const std::string unreadable = dir.write("unreadable.toml", "a = 1\n");
    // No permission bits at all; the geteuid() check below covers root, who can open it anyway.
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    const bool root = geteuid() == 0;

    const struct {
        const char* what;
        std::string path;
        std::string error;  // empty: the file parses
    } cases[] = {
        {"a valid file", valid, ""},
        {"a file of the largest size", at_the_cap, ""},
        {"a missing file", dir.file("missing.toml"), dir.file("missing.toml") + " could not be opened for parsing"},
        {"invalid TOML", broken, broken + ": Unterminated table declaration; did you forget a ']'? at line 1"},
        {"a directory", folder, folder + ": file not found (not a regular file)"},
        {"a FIFO without a writer", fifo, fifo + ": file not found (not a regular file)"},
        {"a device without end", "/dev/zero", "/dev/zero: file not found (not a regular file)"},
        {"a file past the cap", large, large + ": larger than 4194304 bytes"},
        // A regular file whose first byte cannot be read, even by root.
        {"a read error", "/proc/self/mem", "/proc/self/mem: read error: Input/output error"},
        // Root reads it all the same.
        {"a file without read permission", unreadable, root ? "" : unreadable + " could not be opened for parsing"},
    };
    // Errors are compared whole, each led by its path. A case with an empty error must parse, and
    // every other case must throw cpptoml::parse_exception with exactly that text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.error.empty()) {
            EXPECT_NO_THROW(helpers::parseTomlFile(c.path));
            continue;
        }
        try {
            helpers::parseTomlFile(c.path);
            ADD_FAILURE() << "parsed";
        } catch (const cpptoml::parse_exception& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}
