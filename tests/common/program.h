#pragma once
// Runs the real Quernwick program as a child process, for start-up, shutdown
// and failure paths. Needs a display (tools/test runs the tests on a virtual
// X server).

#include "common/temp_dir.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramRun {
    int status = -1;          // exit status, or -1 when killed by a signal
    int signal = 0;           // the signal that ended the process, if any
    bool timed_out = false;   // killed after the time limit
    std::string out;          // everything written to standard output
    std::string err;          // everything written to standard error
    long peak_resident_kib = 0;  // the child's largest resident set (its ru_maxrss)

    std::vector<std::string> lines() const;
    // The messages of the log lines (level, time and prefix cut off).
    std::vector<std::string> messages() const;
    // Index of the first message equal to `message` at or after `from`, or -1.
    long find(const std::string& message, std::size_t from = 0) const;
    long count(const std::string& message) const;
    // The messages of the lines logged at error level, in order.
    std::vector<std::string> errors() const;
};

struct ProgramOptions {
    std::string program;             // what runs: the game unless set
    std::vector<std::string> args;   // command-line words after the program path
    std::string workdir;             // working directory of the child
    // Once standard output holds a line ending with this text, wait
    // `stop_after` and send `stop_signal` (SDL turns SIGINT and SIGTERM into
    // a quit event). With no text, it goes `stop_after` after the start.
    std::string stop_on = "Ready";
    std::chrono::milliseconds stop_after{300};
    int stop_signal = SIGTERM;
    // When set, the stop signal goes once more this long after the first, as
    // a second Ctrl-C.
    std::optional<std::chrono::milliseconds> again_after;
    std::chrono::seconds time_limit{60};
    std::vector<std::string> environment;   // extra NAME=value entries
    std::vector<std::string> unset;         // names left out of the inherited environment
    // The child leads a process group of its own, as a shell's foreground
    // job does; with `stop_group` the stop signal goes to the whole group, as
    // a terminal's Ctrl-C would.
    bool own_group = false;
    bool stop_group = false;
    // Called with the child's pid and everything read so far of its standard
    // output, after every read and at least every 20 ms, until the stop
    // signal goes; returning true sends it at once.
    std::function<bool(int pid, const std::string& out)> watch;
};

ProgramRun runProgram(const ProgramOptions& options);

// Puts `folder` first on the child's PATH, before this process's own, so
// that the stand-ins in it are found instead of the system's tools.
void putFirstOnPath(ProgramOptions& options, const std::string& folder);

// A working folder for the program with an init file of its own.
struct GameFolder {
    TempDir dir;

    // Writes an init file that logs at `level` and mounts `sources` in
    // order, then runs the program in the folder.
    ProgramRun run(const std::vector<std::string>& sources, ProgramOptions options = {},
                   const std::string& level = "info");
};

// Copies files and folders of the repository, named from its root, to the
// same places under `root`: a script then runs from a copy of the tree, beside
// stand-ins for what it calls.
void copySourceInto(const TempDir& root, const std::vector<std::string>& paths);

// Copies tools/on-xvfb and the source of its program to the same places
// under `root`, and the program too where the repository has it built: the
// copy then need not build it again.
void copyOnXvfbInto(const TempDir& root);

// The path of the built program.
std::string programPath();
// The repository's root folder.
std::string sourceDir();
// The game's bundled data (data/).
std::string bundledData();
// The data source for runs on a software rasteriser (tools/headless/): its
// shaders fetch texels instead of sampling, and mounted before the bundled
// data they hide the shipped ones. Every run of many frames mounts it.
std::string headlessData();

} // namespace testing_support
