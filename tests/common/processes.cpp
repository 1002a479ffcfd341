#include "common/processes.h"

#include "common/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

// The pids in /proc, which a process may leave at any moment.
std::vector<fs::path> processFolders() {
    std::vector<fs::path> found;
    std::error_code unreadable;
    for (const auto& entry : fs::directory_iterator("/proc", unreadable)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// The command line's words, separated by NUL as the kernel keeps them;
// empty, or cut short, once the process has gone. (A stream would throw
// when the process ends half way through the read.)
std::string commandLine(const fs::path& process) {
    std::string text;
    const int fd = open((process / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

bool isInside(const std::string& path, const std::string& folder) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// The processes whose working folder is `folder` or lies inside it, as
// "pid: command line".
std::vector<std::string> processesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const fs::path& process : processFolders()) {
        std::error_code unreadable;
        if (!isInside(fs::read_symlink(process / "cwd", unreadable).string(), folder)) {
            continue;
        }
        // A process whose command line has gone is ending: its memory is
        // already released.
        const std::string pid = process.filename().string();
        const std::string command = commandLineOf(static_cast<pid_t>(std::atoi(pid.c_str())));
        if (!command.empty()) {
            found.push_back(pid + ": " + command);
        }
    }
    return found;
}

// Kills the processes as processesIn lists them.
void killAll(const std::vector<std::string>& processes) {
    for (const std::string& process : processes) {
        kill(static_cast<pid_t>(std::atoi(process.c_str())), SIGKILL);
    }
}

} // namespace

std::vector<pid_t> xServersUnder(const std::string& folder) {
    std::vector<pid_t> found;
    for (const fs::path& process : processFolders()) {
        const std::string cmdline = commandLine(process);
        const std::string program = cmdline.substr(0, cmdline.find('\0'));
        if (program.size() >= 4 && program.compare(program.size() - 4, 4, "Xvfb") == 0 &&
            cmdline.find(folder + "/") != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::atoi(process.filename().c_str())));
        }
    }
    return found;
}

std::string commandLineOf(pid_t pid) {
    std::string cmdline = commandLine(fs::path("/proc") / std::to_string(pid));
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    return cmdline;
}

void killAll(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) {
        kill(pid, SIGKILL);
    }
}

Leftovers leftoversOf(const std::string& root, const std::string& tmp) {
    Leftovers left;
    left.processes = processesIn(root);
    left.servers = xServersUnder(tmp);
    left.files = namesIn(tmp);
    return left;
}

Leftovers removeLeftovers(const std::string& root, const std::string& tmp) {
    const Leftovers left = leftoversOf(root, tmp);
    killAll(left.processes);
    killAll(left.servers);
    return left;
}

} // namespace testing_support
