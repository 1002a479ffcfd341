#include "app/settings.h"

#include "app/command_line.h"
#include "util/toml.h"

#include <cpptoml.h>

#include <new>
#include <string>

namespace {

cxxopts::Options makeOptions() {
    cxxopts::Options options("Quernwick", "Game Engine");
    options.add_options("")
        ("d,debug", "Enable debug rendering", cxxopts::value<bool>(), "")
        ("p,profiling", "Enable profiling", cxxopts::value<bool>(), "")
        ("l,loglevel", "Log level", cxxopts::value<std::string>(), "")
        ("i,init", "Initialisation file", cxxopts::value<std::string>()->default_value("init.toml"), "");
    return options;
}

// The level, unless the command line gives one, and the sources.
void readInitialisationFile(const std::string& path, const cxxopts::ParseResult& result, Settings& settings) {
    const auto config = helpers::parseTomlFile(path);

    // A missing table reads like a table without keys: an empty level name
    // (trace) and no sources.
    const auto telemetry = config->get_table("telemetry");
    if (result.count("loglevel") != 0) {
        settings.log_level = result["loglevel"].as<std::string>();
    } else if (telemetry) {
        settings.log_level = telemetry->get_as<std::string>("logging").value_or("");
    }

    // An array that holds anything but strings gives no sources at all.
    if (const auto game = config->get_table("game")) {
        const auto sources = game->get_array_of<std::string>("sources");
        if (sources) {
            for (const auto& source : *sources) {
                settings.sources.push_back(source);
            }
        }
    }
}

} // namespace

Settings readSettings(int argc, char** argv) {
    Settings settings{};
    cxxopts::Options options = makeOptions();
    const cxxopts::ParseResult result = options.parse(argc, argv);

    const std::string path = result["init"].as<std::string>();
    try {
        readInitialisationFile(path, result, settings);
    } catch (const std::bad_alloc&) {
        // Named like every other failure of the file, which the reader reports itself.
        throw cpptoml::parse_exception(path + ": out of memory");
    }
    return settings;
}

std::string settingsHelp() {
    return makeOptions().help();
}
