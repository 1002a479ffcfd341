/*
 * Sends spdlog's default logger to an in-memory sink for the lifetime of a LogCapture, then puts
 * the earlier default logger back. The sink stores each record's level and raw payload. The query
 * methods take a copy of the stored lines under the sink's mutex, and the message methods strip
 * the source prefix through sourcePrefix.
 */
#include "common/log_capture.h"

#include "common/log_line.h"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>

namespace testing_support {

class captured_sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogLine> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy, so callers can walk the lines while other threads go on logging.
        return captured;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        captured.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // base_sink calls this with mutex_ held. Only the payload is kept, so no logger pattern,
        // level or time stamp is part of text.
        captured.push_back({msg.level, std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}

private:
    std::vector<LogLine> captured;
};

// With no prefix the length is 0, so the whole text comes back.
std::string LogLine::message() const { return text.substr(sourcePrefix(text).length); }

std::string LogLine::file() const { return sourcePrefix(text).file; }
std::string LogLine::line() const { return sourcePrefix(text).line; }
std::string LogLine::function() const { return sourcePrefix(text).function; }

LogCapture::LogCapture(spdlog::level::level_enum level)
    : sink{std::make_shared<captured_sink>()}, previous{spdlog::default_logger()} {
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    // Records below this level never reach the sink; the default of trace lets every level
    // through.
    logger->set_level(level);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() {
    spdlog::set_default_logger(previous);
}

std::vector<LogLine> LogCapture::lines() const { return sink->lines(); }

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> result;
    for (const auto& line : lines()) {
        result.push_back(line.message());
    }
    return result;
}

std::vector<std::string> LogCapture::messages(spdlog::level::level_enum level) const {
    std::vector<std::string> result;
    for (const auto& line : lines()) {
        if (line.level == level) {
            result.push_back(line.message());
        }
    }
    return result;
}

bool LogCapture::contains(const std::string& message) const {
    const auto all = messages();
    // A message must equal the whole text after the prefix; a partial match does not count.
    return std::find(all.begin(), all.end(), message) != all.end();
}

void LogCapture::clear() { sink->clear(); }

} // namespace testing_support
