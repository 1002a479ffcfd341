#include "util/logging.h"

#include <spdlog/sinks/null_sink.h>

#include <map>

namespace logging {

void init(const std::string& log_level) {
    std::map<std::string, spdlog::level::level_enum> log_levels{
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off},
    };
    // The inserting lookup turns every unknown name, the empty one included, into trace (0).
    const spdlog::level::level_enum level = log_levels[log_level];

    spdlog::set_level(level);
    spdlog::set_pattern("%l [%D %H/%M/%S:%f] %v", spdlog::pattern_time_type::local);
    // Log lines are read by people and tools while the game runs, often through a pipe.
    spdlog::flush_on(spdlog::level::trace);

    if (level != spdlog::level::off) {
        spdlog::info("({}:{}:{}) Logging with level '{}'", SOURCE_LOCATION, log_level);
    }
}

void term() {
    spdlog::drop_all();
    // Destructors that run after main returns may still log; a logger without
    // sinks takes those calls and writes nothing.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(""));
}

} // namespace logging

bool tracing::profiling_enabled = false;

tracing::tracing(const std::string& name) : name{name}, start_time{std::chrono::system_clock::now()} {
    spdlog::trace("ENTER -- {}", this->name);
}

tracing::~tracing() {
    if (profiling_enabled) {
        const auto ticks = (std::chrono::system_clock::now() - start_time).count();
        const float millis = (static_cast<float>(ticks) / 1000000000.0f) * 1000.0f;
        spdlog::info("PROFILING -- {} = {:.6f} ms", name, millis);
    }
    spdlog::trace("EXIT -- {}", name);
}
