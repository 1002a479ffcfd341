#pragma once
// Settings from the command line and the initialisation file.
//
// readSettings runs first of all, before logging exists, and logs nothing.
// It throws cxxopts's parse exceptions for a bad command line and
// cpptoml::parse_exception for an initialisation file that cannot be opened
// or is not valid TOML; the caller decides how to end.

#include <string>
#include <vector>

struct Settings {
    std::vector<std::string> sources;
    std::string log_level;
    bool start;
};

Settings readSettings(int argc, char** argv);

// The command line's help text, for reporting a bad command line.
std::string settingsHelp();
