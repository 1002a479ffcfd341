/*
 * Checks logging::init, the SOURCE_LOCATION prefix and the tracing guards by reading what the
 * default spdlog logger writes. LogCapture collects messages with their level and function.
 * FormattedLog instead swaps in a logger backed by a string, so that the final text, in the
 * pattern init installs, can be matched as a whole.
 */
#include "util/logging.h"

#include "common/log_capture.h"
#include "common/text_match.h"

#include <spdlog/sinks/ostream_sink.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using testing_support::LogCapture;

namespace {

// Routes the default logger into a string with whatever pattern init sets.
class FormattedLog {
public:
    // Keeps the previous default logger so the destructor can put it back.
    FormattedLog() : previous{spdlog::default_logger()} {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("formatted", sink));
    }
    // Restores the logger while out still exists, since the swapped-in sink writes into out. The
    // level goes back to trace because init changes it.
    ~FormattedLog() {
        spdlog::set_default_logger(previous);
        spdlog::set_level(spdlog::level::trace);
    }
    std::string text() const { return out.str(); }

private:
    std::ostringstream out;
    std::shared_ptr<spdlog::logger> previous;
};

// Returns the line of its log call.
int logFromNamedFunction() {
    // The return stays on the same line as the log call, so the number matches the line that the
    // prefix reports.
    spdlog::warn("({}:{}:{}) Something {}", SOURCE_LOCATION, 42); return __LINE__;
}

void tracedFunction(bool fail) {
    TRACE_FUNCTION();
    {
        TRACE_BLOCK("inner");
        if (fail) {
            throw std::runtime_error("fail");
        }
    }
}

} // namespace

// Unknown names, including a different case and the empty name, fall back to trace. The
// confirmation is an info line from init, so it appears only at trace, debug and info.
TEST(Logging, LevelNamesSetTheLevelAndConfirmationLine) {
    const struct {
        const char* name;
        spdlog::level::level_enum level;
        bool confirmed;
    } cases[] = {
        {"trace", spdlog::level::trace, true}, {"debug", spdlog::level::debug, true},
        {"info", spdlog::level::info, true},   {"warn", spdlog::level::warn, false},
        {"error", spdlog::level::err, false},  {"off", spdlog::level::off, false},
        {"INFO", spdlog::level::trace, true},  {"verbose", spdlog::level::trace, true},
        {"", spdlog::level::trace, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        logging::init(c.name);
        EXPECT_EQ(spdlog::default_logger()->level(), c.level);
        const std::vector<std::string> expected =
            c.confirmed ? std::vector<std::string>{std::string("Logging with level '") + c.name + "'"}
                        : std::vector<std::string>{};
        EXPECT_EQ(log.messages(), expected);
        if (c.confirmed) {
            EXPECT_EQ(log.lines()[0].level, spdlog::level::info);
            EXPECT_EQ(log.lines()[0].function(), "init");
        }
    }
}

TEST(Logging, LinesFollowThePatternWithTheSourceLocationPrefix) {
    FormattedLog log;
    logging::init("info");
    // Debug is below info, so this line must not appear in the text.
    spdlog::debug("({}:{}:{}) dropped below the level", SOURCE_LOCATION);
    const int line = logFromNamedFunction();

    const std::string layout = R"(^info \[(\d\d)/(\d\d)/(\d\d) (\d\d)/(\d\d)/(\d\d):(\d{6})\] \(logging\.cpp:\d+:init\) Logging with level 'info'\n)"
                               R"(warning \[\d\d/\d\d/\d\d \d\d/\d\d/\d\d:\d{6}\] \(logging_test\.cpp:(\d+):logFromNamedFunction\) Something 42\n$)";
    const std::string text = log.text();
    const auto match = testing_support::matchWhole(text, layout);
    ASSERT_TRUE(match) << text;
    // Captures are numbered from the first group. The first field must be at most 12 and the
    // fourth at most 23, and the eighth is the line of the warning.
    EXPECT_LE(std::stoi((*match)[0]), 12);
    EXPECT_LE(std::stoi((*match)[3]), 23);
    EXPECT_EQ(std::stoi((*match)[7]), line);
}

TEST(Logging, OffWritesNothingThenOrAfterwards) {
    FormattedLog log;
    logging::init("off");
    spdlog::error("({}:{}:{}) an error", SOURCE_LOCATION);
    EXPECT_EQ(log.text(), "");
}

// Only checks that logging and tracing after term neither crash nor throw.
TEST(Logging, LoggingAfterTermIsHarmless) {
    LogCapture log;
    logging::term();
    spdlog::error("({}:{}:{}) after the end", SOURCE_LOCATION);
    { TRACE_BLOCK("late"); }
    SUCCEED();
}

TEST(Tracing, WritesEnterAndExitAroundFunctionsAndBlocks) {
    LogCapture log;
    tracedFunction(false);
    EXPECT_EQ(log.messages(spdlog::level::trace),
              (std::vector<std::string>{"ENTER -- tracedFunction", "ENTER -- tracedFunction/inner",
                                        "EXIT -- tracedFunction/inner", "EXIT -- tracedFunction"}));
}

// EXIT lines come from the guards' destructors, so they are written even while the exception
// unwinds.
TEST(Tracing, WritesExitWhileAnExceptionPasses) {
    LogCapture log;
    EXPECT_THROW(tracedFunction(true), std::runtime_error);
    EXPECT_EQ(log.messages(spdlog::level::trace),
              (std::vector<std::string>{"ENTER -- tracedFunction", "ENTER -- tracedFunction/inner",
                                        "EXIT -- tracedFunction/inner", "EXIT -- tracedFunction"}));
}

TEST(Tracing, ProfilingAddsTheDurationLine) {
    LogCapture log;
    // profiling_enabled is global, so it is switched off again before any assertion can end the
    // test early.
    tracing::profiling_enabled = true;
    { tracing trace("measured"); }
    tracing::profiling_enabled = false;
    const auto lines = log.lines();
    // The three lines are ENTER, the info-level duration, then EXIT.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(testing_support::matchesWhole(lines[1].text, R"(PROFILING -- measured = \d+\.\d{6} ms)")) << lines[1].text;
    EXPECT_EQ(lines[1].level, spdlog::level::info);
    EXPECT_EQ(lines[2].text, "EXIT -- measured");
}
