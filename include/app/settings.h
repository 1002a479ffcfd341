#pragma once
// Settings from the command line and the initialisation file.
//
// readSettings runs first of all, before logging exists, and logs nothing.
// It throws cxxopts's parse exceptions for a bad command line and
// cpptoml::parse_exception for every failure of the initialisation file: one
// that cannot be opened, is no regular file, is larger than a few megabytes,
// cannot be read, is not valid TOML or nests too deep. That exception's text
// names the file and the reason; the caller decides how to end.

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
