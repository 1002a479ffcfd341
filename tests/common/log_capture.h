#pragma once
// Captures the lines that the code under test logs through spdlog's default
// logger, for exact assertions on the log contract.

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

struct LogLine {
    spdlog::level::level_enum level;
    std::string text;  // the formatted message, source-location prefix included

    // The message with the "(file:line:function) " prefix cut off.
    std::string message() const;
    // The three prefix fields; empty strings when the line has no prefix.
    std::string file() const;
    std::string line() const;
    std::string function() const;
};

class captured_sink;

// Replaces the default logger for its lifetime; the old one comes back after.
class LogCapture {
public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace);
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // The messages (prefix cut off), in order.
    std::vector<std::string> messages() const;
    // The messages of one level.
    std::vector<std::string> messages(spdlog::level::level_enum level) const;
    bool contains(const std::string& message) const;
    void clear();

private:
    std::shared_ptr<captured_sink> sink;
    std::shared_ptr<spdlog::logger> previous;
};

} // namespace testing_support
