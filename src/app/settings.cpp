#include "app/settings.h"

#include "util/toml.h"

#include <cpptoml.h>
#include <cxxopts.hpp>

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

} // namespace

Settings readSettings(int argc, char** argv) {
    Settings settings{};
    cxxopts::Options options = makeOptions();
    const cxxopts::ParseResult result = options.parse(argc, argv);

    const auto config = helpers::parseTomlFile(result["init"].as<std::string>());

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
    return settings;
}

std::string settingsHelp() {
    return makeOptions().help();
}
