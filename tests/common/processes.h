#pragma once
// The processes that the script tests look for once a script has ended: the
// X servers and the commands it started, found by what they name or where
// they work, so that other tests' processes running meanwhile are never
// taken for them.

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

// The Xvfb processes whose command line names a path inside `folder` (a
// script's server names its authorisation file, made in TMPDIR).
std::vector<pid_t> xServersUnder(const std::string& folder);

// A process's command line, its words separated by spaces; empty once it has gone.
std::string commandLineOf(pid_t pid);

// Kills what a failed test left behind.
void killAll(const std::vector<pid_t>& pids);

// What a script run from a copy of the tree in `root`, with TMPDIR at `tmp`,
// left behind once it ended: the processes working in the root or a folder
// inside it that have not begun to end, as "pid: command line", the X
// servers of its folders in TMPDIR (both killed once found), then the names
// of the files left in TMPDIR. A script that cleaned up leaves all three empty.
struct Leftovers {
    std::vector<std::string> processes;
    std::vector<pid_t> servers;
    std::vector<std::string> files;
};
Leftovers removeLeftovers(const std::string& root, const std::string& tmp);

// The same, as they are found, killing nothing: what is still going away
// may be looked at again.
Leftovers leftoversOf(const std::string& root, const std::string& tmp);

} // namespace testing_support
