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

// The processes whose working folder is `folder` or lies inside it, as
// "pid: command line".
std::vector<std::string> processesIn(const std::string& folder);

// A process's command line, its words separated by spaces; empty once it has gone.
std::string commandLineOf(pid_t pid);

// Kills what a failed test left behind, as found by the two above.
void killAll(const std::vector<pid_t>& pids);
void killAll(const std::vector<std::string>& processes);

} // namespace testing_support
