#pragma once
// Logging and scope tracing.
//
// Every diagnostic goes through spdlog's default logger to standard output.
// Messages start with the source-location prefix "({}:{}:{}) ", filled by
// SOURCE_LOCATION with the file's base name, the line and the function name:
//
//     spdlog::info("({}:{}:{}) Loaded {} images", SOURCE_LOCATION, count);
//
// logging::init sets the level and line pattern once at start-up;
// logging::term drops the loggers at the very end. Logging after term() is
// harmless: it writes nothing.

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <type_traits>

namespace logging {

// Sets the default logger's level from its name ("trace", "debug", "info",
// "warn", "error", "off"; any other name gives trace) and the line pattern.
void init(const std::string& log_level);

// Drops every logger; later log calls write nothing.
void term();

namespace detail {

constexpr std::size_t basename_offset(const char* path) {
    std::size_t offset = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/') {
            offset = i + 1;
        }
    }
    return offset;
}

} // namespace detail

} // namespace logging

// The three values of the source-location prefix. The base name is cut from
// the path when the program is built, never at run time.
#define SOURCE_LOCATION                                                                              \
    (&__FILE__[std::integral_constant<std::size_t, ::logging::detail::basename_offset(__FILE__)>::value]), \
        __LINE__, __func__

// Logs "ENTER -- name" when made and "EXIT -- name" when its scope is left,
// also while an exception passes through.
class tracing {
public:
    static bool profiling_enabled;

    explicit tracing(const std::string& name);
    ~tracing();

    tracing(const tracing&) = delete;
    tracing& operator=(const tracing&) = delete;

private:
    const std::string name;
    const std::chrono::system_clock::time_point start_time;
};

// Traces the enclosing function under its unqualified name.
#define TRACE_FUNCTION() const tracing trace_function_object__(__func__)

// Traces a block as "function/label".
#define TRACE_BLOCK(label) const tracing trace_block_object_((std::string(__func__) + std::string("/")) + (label))
