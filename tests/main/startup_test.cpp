// The real program under Xvfb: start-up, the frame loop's end and the
// failure paths before and inside the guarded scope.

#include "common/program.h"
#include "common/temp_dir.h"
#include "common/text_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::TempDir;

namespace {

// Besides being a game source, this path is matched literally in the debug line that
// LogLevelsFilterTheOutput expects.
const std::string bundled_data = testing_support::sourceDir() + "/data";
// The bundled data behind the shaders for a software rasteriser.
const std::vector<std::string> game_sources = {testing_support::headlessData(), bundled_data};

using Game = testing_support::GameFolder;

// Every pattern below is written to cover a whole line, ending in .* wherever more text may
// follow.
bool matches(const std::string& text, const std::string& pattern) {
    return testing_support::matchesWhole(text, pattern);
}

} // namespace

// Checks the outline of a good run's log: the level confirmation first, the window line second,
// the two averages last, a level and timestamp prefix on every standard output line, and nothing
// on standard error.
TEST(Startup, NormalRunEndsOnQuitWithTheAverages) {
    Game game;
    const ProgramRun run = game.run(game_sources);
    // A run that timed out has no averages, so the checks that follow would only add noise.
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;

    const auto messages = run.messages();
    const long ready = run.find("Ready");
    ASSERT_GE(ready, 0) << run.out;
    EXPECT_EQ(messages.front(), "Logging with level 'info'");
    EXPECT_TRUE(matches(messages[1], R"(Created window with OpenGL 4\.\d.*)")) << messages[1];
    ASSERT_GE(messages.size(), 2u);
    // The frame time comes second to last and the framerate last; the number class also accepts
    // exponent forms such as 1.5e-05.
    EXPECT_TRUE(matches(messages[messages.size() - 2], R"(Average frame time: [0-9.e+-]+ ms)")) << run.out;
    EXPECT_TRUE(matches(messages.back(), R"(Average framerate: [0-9.e+-]+ FPS)")) << run.out;
    for (const auto& line : run.lines()) {
        // Each raw line is a level name, a bracketed timestamp and then the message. The timestamp
        // is two groups of three slash-separated two-digit fields, split by a space, then a colon
        // and six digits.
        EXPECT_TRUE(matches(line, R"((trace|debug|info|warning|error) \[\d\d/\d\d/\d\d \d\d/\d\d/\d\d:\d{6}\] .*)")) << line;
    }
    EXPECT_EQ(run.err, "");
}

// Each case fails after logging has started. The run must exit with status 1, never log Ready, and
// end with the case's tail of messages, each one logged at error level.
TEST(Startup, FailuresInsideTheGuardedScopeEndWithTheErrorLines) {
    TempDir sources;
    // Three prepared source folders: one without a mapping file, one with an empty mapping file,
    // and one where the mapping file's name is a directory.
    const std::string empty = sources.mkdir("empty");
    const std::string empty_mappings = sources.mkdir("empty-mappings");
    sources.write("empty-mappings/gamecontrollerdb.txt", "");
    const std::string directory_mappings = sources.mkdir("directory-mappings");
    sources.mkdir("directory-mappings/gamecontrollerdb.txt");

    const struct {
        const char* name;
        std::vector<std::string> sources;
        std::vector<std::string> tail;
    } cases[] = {
        {"no mapping file", {empty},
         {"Uncaught exception: File could not be read: gamecontrollerdb.txt", "Terminating."}},
        {"no sources", {}, {"Uncaught exception: File could not be read: gamecontrollerdb.txt", "Terminating."}},
        {"empty mapping file", {empty_mappings},
         {"Could not read gamepad mapping database.", "Uncaught exception: Unrecoverable error", "Terminating."}},
        {"mapping file is a directory", {directory_mappings},
         {"Uncaught exception: file not found: gamecontrollerdb.txt", "Terminating."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Game game;
        const ProgramRun run = game.run(c.sources);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(run.find("Ready"), -1);
        const auto messages = run.messages();
        ASSERT_GE(messages.size(), c.tail.size()) << run.out;
        // Compares the last tail.size() messages with the tail in order; for the empty mapping
        // file that is the last three.
        EXPECT_EQ(std::vector<std::string>(messages.end() - static_cast<long>(c.tail.size()), messages.end()), c.tail)
            << run.out;
        const auto lines = run.lines();
        // Checks the raw lines that carry the tail: each must begin with the error level and the
        // timestamp's opening bracket.
        for (std::size_t i = lines.size() - c.tail.size(); i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind("error [", 0), 0u) << lines[i];
        }
    }
}

// Settings and command-line failures happen before logging starts. Each case must exit with status
// 2, not by a signal, write nothing to standard output, and write exactly the expected text to
// standard error.
TEST(Startup, BadSettingsEndBeforeLoggingWithOneLineOnStandardError) {
    Game game;
    game.dir.write("broken.toml", "[game\nsources = [");
    game.dir.mkdir("folder");
    // Opening a FIFO for reading would block until a writer appears. ASSERT stops the test if the
    // FIFO could not be made, since that case would then test nothing.
    ASSERT_EQ(mkfifo(game.dir.file("fifo").c_str(), 0600), 0);
    // 4 * 1024 * 1024 + 1 = 4194305 bytes, one byte over the 4194304 cap named in the expected
    // message.
    std::filesystem::resize_file(game.dir.write("large.toml", ""), 4 * 1024 * 1024 + 1);
    const std::string unreadable = game.dir.write("unreadable.toml", "[game\n");
    // With no permissions an ordinary user cannot open the file, but root still can. That is why
    // the case below depends on root.
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    const bool root = geteuid() == 0;

    // cxxopts's help text, which follows a bad command line after a blank line.
    const std::string options_help =
        "Game Engine\n"
        "Usage:\n"
        "  Quernwick [OPTION...]\n"
        "\n"
        "  -d, --debug         Enable debug rendering\n"
        "  -p, --profiling     Enable profiling\n"
        "  -l, --loglevel arg  Log level\n"
        "  -i, --init arg      Initialisation file (default: init.toml)\n";
    // Every initialisation-file error begins with this prefix, followed by the file name as given
    // on the command line.
    const std::string init_file = "Quernwick: initialisation file: ";
    const std::string unterminated = "Unterminated table declaration; did you forget a ']'? at line 1";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;  // all of standard error
    } cases[] = {
        {"unknown option", {"--fullscreen"}, "Quernwick: Option ‘fullscreen’ does not exist\n\n" + options_help},
        {"help is not an option", {"--help"}, "Quernwick: Option ‘help’ does not exist\n\n" + options_help},
        {"option without its value", {"--loglevel"},
         "Quernwick: Option ‘loglevel’ is missing an argument\n\n" + options_help},
        // Every failure of the initialisation file names it and says why.
        {"missing init file", {"-i", "missing.toml"}, init_file + "missing.toml could not be opened for parsing\n"},
        {"init file that is not TOML", {"-i", "broken.toml"}, init_file + "broken.toml: " + unterminated + "\n"},
        {"a directory", {"-i", "folder"}, init_file + "folder: file not found (not a regular file)\n"},
        // Refused at once, not waited on for a writer that never comes.
        {"a FIFO", {"-i", "fifo"}, init_file + "fifo: file not found (not a regular file)\n"},
        {"a device without end", {"--init", "/dev/zero"},
         init_file + "/dev/zero: file not found (not a regular file)\n"},
        {"a file past the size cap", {"--init=large.toml"}, init_file + "large.toml: larger than 4194304 bytes\n"},
        {"a file whose bytes cannot be read", {"-i/proc/self/mem"},
         init_file + "/proc/self/mem: read error: Input/output error\n"},
        // Root reads the file all the same, and finds it is not TOML.
        {"a file without read permission", {"-i", "unreadable.toml"},
         init_file + (root ? "unreadable.toml: " + unterminated : "unreadable.toml could not be opened for parsing") +
             "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOptions options;
        options.args = c.args;
        options.workdir = game.dir.path();
        // A read that blocks, as on a FIFO or /dev/zero, then shows up as timed_out instead of
        // hanging the test.
        options.time_limit = std::chrono::seconds(20);
        // Runs the program directly in the game folder with only the case's arguments.
        const ProgramRun run = testing_support::runProgram(options);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// For each level, checks which kinds of line reach standard output. At warn and quieter levels
// nothing appears, not even the confirmation. The unknown level LOUD is expected to show
// everything that trace shows.
TEST(Startup, LogLevelsFilterTheOutput) {
    const struct {
        const char* level;
        const char* confirmation;   // nullptr: no confirmation line
        bool traces;                // the frame loop's scope traces
        bool debug;                 // the mounted sources' debug lines
        bool ready;
    } cases[] = {
        {"trace", "Logging with level 'trace'", true, true, true},
        {"debug", "Logging with level 'debug'", false, true, true},
        {"info", "Logging with level 'info'", false, false, true},
        {"warn", nullptr, false, false, false},
        {"error", nullptr, false, false, false},
        {"off", nullptr, false, false, false},
        {"LOUD", "Logging with level 'LOUD'", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        Game game;
        ProgramOptions options;
        options.args = {"--loglevel", c.level};
        // Quiet levels never log "Ready": stop after a fixed time instead.
        options.stop_on = c.ready ? "Ready" : "";
        options.stop_after = std::chrono::milliseconds(c.ready ? 200 : 2500);
        const ProgramRun run = game.run(game_sources, options, "error");
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const auto messages = run.messages();
        // At these levels standard output must be empty, and nothing else is checked.
        if (c.confirmation == nullptr) {
            EXPECT_EQ(run.out, "");
            continue;
        }
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.front(), c.confirmation);
        // Only trace, and LOUD, show the frame loop's ENTER and EXIT scope lines.
        EXPECT_EQ(run.find("ENTER -- main/gameloop") >= 0, c.traces);
        EXPECT_EQ(run.find("EXIT -- main/gameloop") >= 0, c.traces);
        EXPECT_EQ(run.find("Adding " + bundled_data + " to search path") >= 0, c.debug);
        EXPECT_EQ(run.find("Ready") >= 0, c.ready);
    }
}

// Each SDL_VIDEODRIVER value, with or without a display, makes start-up fail at some platform
// stage. The run must end with status 1, no Ready, and exactly three error lines (or four without
// a display): the failure, the uncaught exception and Terminating.
TEST(Startup, PlatformFailuresEndWithTheirReason) {
    const std::string no_display =
        "No display found (DISPLAY is not set); tools/play runs the game on a virtual X server of its own";
    const struct {
        const char* name;
        const char* driver;   // nullptr: SDL picks one
        bool display;         // false: neither an X nor a Wayland display is named
        std::vector<std::string> starts;  // the first error line starts with one of these
    } cases[] = {
        {"SDL cannot start", "nosuchdriver", true, {"Failed to initialise SDL"}},
        {"no OpenGL window", "dummy", true, {"Could not create window: "}},
        // Without X the GL functions cannot be loaded for the context, or no context is made at all.
        {"no X display", "offscreen", true, {"Could not create OpenGL context: ", "Could not load OpenGL functions: "}},
        // Without a display the line after the failure says how to run the game headless.
        {"no display, SDL's choice", nullptr, false,
         {"Failed to initialise SDL", "Could not create window: ", "Could not create OpenGL context: ",
          "Could not load OpenGL functions: "}},
        {"no display for X", "x11", false, {"Failed to initialise SDL"}},
        {"no display, no OpenGL window", "dummy", false, {"Could not create window: "}},
        {"no display, no GLX", "offscreen", false,
         {"Could not create OpenGL context: ", "Could not load OpenGL functions: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Game game;
        ProgramOptions options;
        // A null driver sets the variable to an empty value rather than leaving it out.
        options.environment = {"SDL_VIDEODRIVER=" + std::string(c.driver != nullptr ? c.driver : "")};
        if (!c.display) {
            // Both display variables are set to empty values rather than removed from the
            // environment.
            options.environment.insert(options.environment.end(), {"DISPLAY=", "WAYLAND_DISPLAY="});
        }
        const ProgramRun run = game.run(game_sources, options);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(run.find("Ready"), -1);
        std::vector<std::string> errors = run.errors();
        ASSERT_EQ(errors.size(), c.display ? 3u : 4u) << run.out;
        // Which stage fails first can vary, so any one of the case's prefixes is accepted for the
        // first error line.
        EXPECT_TRUE(std::any_of(c.starts.begin(), c.starts.end(),
                                [&](const std::string& start) { return errors[0].rfind(start, 0) == 0; }))
            << errors[0];
        if (!c.display) {
            EXPECT_EQ(errors[1], no_display);
            // Once the display hint is removed, both shapes of output have the exception line
            // second and Terminating third.
            errors.erase(errors.begin() + 1);
        }
        EXPECT_EQ(errors[1], "Uncaught exception: Unrecoverable error");
        EXPECT_EQ(errors[2], "Terminating.");
    }
}
