/*
 * Tests readSettings, which takes the log level and the sources list from a TOML init file and the
 * command line. The file is the one named by -i or --init, else init.toml in the working
 * directory, and -l or --loglevel overrides its telemetry.logging. Bad options surface as cxxopts
 * exceptions and unreadable files as cpptoml parse exceptions.
 */
#include "app/settings.h"

#include "app/command_line.h"
#include "common/temp_dir.h"

#include <cpptoml.h>
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

using testing_support::TempDir;

namespace {

// Builds an argv whose pointers point into `words`, which lives through the call. The program name
// is prepended as argv[0], and no null pointer ends the array.
Settings read(std::vector<std::string> words) {
    words.insert(words.begin(), "Quernwick");
    std::vector<char*> argv;
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    return readSettings(static_cast<int>(argv.size()), argv.data());
}

} // namespace

// The option overrides the file's level but not its sources; -d, --profiling and a positional word
// change neither.
TEST(ReadSettings, TakesLevelAndSourcesFromTheCommandLineAndTheFile) {
    TempDir dir;
    const std::string standard = dir.write("init.toml", R"(
[telemetry]
logging = "info"
[game]
sources = ["data", "pack.zip"]
)");
    const std::string other = dir.write("other.toml", R"(
[game]
sources = ["elsewhere"]
)");
    const struct {
        std::vector<std::string> args;
        std::string level;
        std::vector<std::string> sources;
    } cases[] = {
        {{"-i", standard}, "info", {"data", "pack.zip"}},
        {{"--init", standard, "-l", "debug"}, "debug", {"data", "pack.zip"}},
        {{"--init=" + standard, "--loglevel", "debug"}, "debug", {"data", "pack.zip"}},
        {{"-i", other, "--loglevel=warn"}, "warn", {"elsewhere"}},
        // No telemetry table and no option: the empty name, which logging turns into trace.
        {{"-i", other}, "", {"elsewhere"}},
        {{"-i", standard, "-d", "--profiling", "positional"}, "info", {"data", "pack.zip"}},
    };
    for (const auto& c : cases) {
        const Settings settings = read(c.args);
        EXPECT_EQ(settings.log_level, c.level);
        EXPECT_EQ(settings.sources, c.sources);
    }
}

TEST(ReadSettings, ReadsInitTomlOfTheWorkingDirectoryByDefault) {
    TempDir dir;
    dir.write("init.toml", "[telemetry]\nlogging = \"debug\"\n");
    const auto previous = std::filesystem::current_path();
    // The working directory is switched back right after the read, before any expectation. With no
    // [game] table the sources are empty.
    std::filesystem::current_path(dir.path());
    const Settings settings = read({});
    std::filesystem::current_path(previous);
    EXPECT_EQ(settings.log_level, "debug");
    EXPECT_TRUE(settings.sources.empty());
}

// Values attached to a short option, after "=" with a long one, or in the
// next word: the forms a player types.
TEST(ReadSettings, TakesValuesAttachedOrSeparate) {
    // These relative names resolve against the working directory, set below to the temporary one.
    TempDir dir;
    dir.write("init.toml", "[telemetry]\nlogging = \"info\"\n[game]\nsources = [\"data\"]\n");
    dir.write("other.toml", "[telemetry]\nlogging = \"warn\"\n[game]\nsources = [\"elsewhere\"]\n");
    const struct {
        std::vector<std::string> args;
        std::string level;
        std::vector<std::string> sources;
    } cases[] = {
        {{"-iother.toml"}, "warn", {"elsewhere"}},
        {{"-i", "other.toml"}, "warn", {"elsewhere"}},
        {{"--init=other.toml"}, "warn", {"elsewhere"}},
        {{"--init", "other.toml"}, "warn", {"elsewhere"}},
        {{"-ldebug"}, "debug", {"data"}},
        {{"-l", "debug"}, "debug", {"data"}},
        {{"--loglevel=debug"}, "debug", {"data"}},
        {{"--loglevel", "debug"}, "debug", {"data"}},
        {{"-ldebug", "-iother.toml"}, "debug", {"elsewhere"}},
    };
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // Catching inside the loop turns a throwing case into one failure, lets the remaining
        // cases run and still restores the directory.
        try {
            const Settings settings = read(c.args);
            EXPECT_EQ(settings.log_level, c.level);
            EXPECT_EQ(settings.sources, c.sources);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    std::filesystem::current_path(previous);
}

// Wrong-typed keys, missing keys, non-table sections and an empty file all read as empty values
// instead of throwing.
TEST(ReadSettings, IllTypedKeysReadAsEmpty) {
    TempDir dir;
    const struct {
        const char* toml;
        std::string level;
        std::vector<std::string> sources;
    } cases[] = {
        {"[telemetry]\nlogging = 3\n[game]\nsources = [1, 2]\n", "", {}},
        {"[telemetry]\n[game]\n", "", {}},
        {"[game]\nsources = \"data\"\n", "", {}},
        {"telemetry = 1\ngame = 2\n", "", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        const std::string path = dir.write("init.toml", c.toml);
        const Settings settings = read({"-i", path});
        EXPECT_EQ(settings.log_level, c.level);
        EXPECT_EQ(settings.sources, c.sources);
    }
}

// Even --help and -h throw, as do an unknown option, --loglevel without its value and a
// non-boolean --debug.
TEST(ReadSettings, BadCommandLinesThrowTheParsersErrors) {
    TempDir dir;
    const std::string init = dir.write("init.toml", "");
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"-h"}, {"--fullscreen"}, {"-i", init, "--loglevel"}, {"-i", init, "--debug=maybe"},
    };
    for (const auto& args : cases) {
        EXPECT_THROW(read(args), cxxopts::exceptions::exception) << args[0];
    }
}

TEST(ReadSettings, MissingOrInvalidInitFilesThrowParseExceptions) {
    TempDir dir;
    const std::string broken = dir.write("broken.toml", "[game\nsources = [");
    // The missing file's message is checked in full: the path, then " could not be opened for
    // parsing". Malformed TOML throws the same type.
    try {
        read({"-i", dir.file("missing.toml")});
        FAIL() << "no exception";
    } catch (const cpptoml::parse_exception& e) {
        EXPECT_EQ(std::string(e.what()), dir.file("missing.toml") + " could not be opened for parsing");
    }
    EXPECT_THROW(read({"-i", broken}), cpptoml::parse_exception);
}
