#include "common/program.h"

#include "common/log_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

std::string programPath() { return QUERNWICK_BINARY; }
std::string sourceDir() { return QUERNWICK_SOURCE_DIR; }
std::string bundledData() { return sourceDir() + "/data"; }
std::string headlessData() { return sourceDir() + "/tools/headless"; }

std::vector<std::string> ProgramRun::lines() const {
    std::vector<std::string> result;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

std::vector<std::string> ProgramRun::messages() const {
    std::vector<std::string> result;
    for (const auto& line : lines()) {
        // Lines without the level and time stamp (a sanitizer's report) stay whole.
        const std::size_t header = headerLength(line);
        if (header == 0) {
            result.push_back(line);
            continue;
        }
        const std::string_view message = std::string_view(line).substr(header);
        result.emplace_back(message.substr(sourcePrefix(message).length));
    }
    return result;
}

long ProgramRun::find(const std::string& message, std::size_t from) const {
    const auto all = messages();
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i] == message) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

long ProgramRun::count(const std::string& message) const {
    long n = 0;
    for (const auto& m : messages()) {
        n += m == message ? 1 : 0;
    }
    return n;
}

std::vector<std::string> ProgramRun::errors() const {
    std::vector<std::string> result;
    const auto all_lines = lines();
    const auto all_messages = messages();
    for (std::size_t i = 0; i < all_lines.size(); ++i) {
        if (all_lines[i].rfind("error [", 0) == 0) {
            result.push_back(all_messages[i]);
        }
    }
    return result;
}

void copySourceInto(const TempDir& root, const std::vector<std::string>& paths) {
    namespace fs = std::filesystem;
    for (const std::string& path : paths) {
        const fs::path to = root.file(path);
        fs::create_directories(to.parent_path());
        fs::copy(sourceDir() + "/" + path, to, fs::copy_options::recursive);
    }
}

void copyOnXvfbInto(const TempDir& root) {
    namespace fs = std::filesystem;
    copySourceInto(root, {"tools/on-xvfb", "tools/supervisor"});
    const fs::path built = sourceDir() + "/build/tools/on-xvfb";
    const fs::path source = sourceDir() + "/tools/supervisor/on_xvfb.cpp";
    std::error_code missing;
    const auto built_at = fs::last_write_time(built, missing);
    if (!missing && built_at >= fs::last_write_time(source)) {
        const fs::path to = root.file("build/tools/on-xvfb");
        fs::create_directories(to.parent_path());
        fs::copy_file(built, to);
        // Newer than the copied source, as the script's check wants it.
        const auto source_at = fs::last_write_time(root.file("tools/supervisor/on_xvfb.cpp"));
        fs::last_write_time(to, source_at + std::chrono::seconds(1));
    }
}

void putFirstOnPath(ProgramOptions& options, const std::string& folder) {
    const char* path = std::getenv("PATH");
    options.unset.push_back("PATH");
    options.environment.push_back("PATH=" + folder + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
}

ProgramRun runProgram(const ProgramOptions& options) {
    // Close-on-exec: the child's standard output and error are its only ends
    // of the pipes. An end left open under another number would go to every
    // process it starts, and one that outlives it, such as a server started
    // with its output sent elsewhere, would hold the run open to its time
    // limit and hide why it failed.
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }

    std::vector<std::string> words{options.program.empty() ? programPath() : options.program};
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(options.unset.begin(), options.unset.end(), name) == options.unset.end()) {
            env.push_back(entry);
        }
    }
    // An extra entry replaces the inherited one of the same name, but for
    // LD_PRELOAD, which joins the inherited list behind it: a sanitized run
    // preloads its runtime, which has to stay first.
    for (const auto& extra : options.environment) {
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::string value = extra;
        for (auto e = env.begin(); e != env.end();) {
            if (e->rfind(name, 0) != 0) {
                ++e;
                continue;
            }
            if (name == "LD_PRELOAD=" && e->size() > name.size()) {
                value = *e + " " + extra.substr(name.size());
            }
            e = env.erase(e);
        }
        env.push_back(value);
    }

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A child in a group of its own is out of reach of a hangup that ends
        // the test run: it gets one of its own when the test dies, as it would
        // from the terminal, and a script then ends what it started.
        if (prctl(PR_SET_PDEATHSIG, SIGHUP) != 0 || getppid() != parent) {
            _exit(126);
        }
        if (options.own_group) {
            setpgid(0, 0);
        }
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // SDL only turns SIGINT and SIGTERM into quit events when they are not ignored.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        if (!options.workdir.empty() && chdir(options.workdir.c_str()) != 0) {
            _exit(126);
        }
        std::vector<char*> argv;
        for (auto& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (options.own_group) {
        // Set on both sides, so that no signal can reach the group before it exists.
        setpgid(pid, pid);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    const pid_t stop_target = options.own_group && options.stop_group ? -pid : pid;

    ProgramRun run;
    const auto start = std::chrono::steady_clock::now();
    auto stop_at = options.stop_on.empty() ? start + options.stop_after : std::chrono::steady_clock::time_point::max();
    bool stop_sent = false;
    auto again_at = std::chrono::steady_clock::time_point::max();
    const auto sendStop = [&] {
        kill(stop_target, options.stop_signal);
        stop_sent = true;
        if (options.again_after) {
            again_at = std::chrono::steady_clock::now() + *options.again_after;
        }
    };
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    const std::string stop_line = options.stop_on + "\n";
    std::size_t scanned = 0;
    char buffer[65536];
    while (open_fds > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now - start > options.time_limit) {
            kill(options.own_group ? -pid : pid, SIGKILL);
            run.timed_out = true;
            break;
        }
        if (!stop_sent && now >= stop_at) {
            sendStop();
        }
        if (now >= again_at) {
            kill(stop_target, options.stop_signal);
            again_at = std::chrono::steady_clock::time_point::max();
        }
        // Every 20 ms at most, and in time for a signal that is due sooner.
        auto next = now + std::chrono::milliseconds(20);
        next = std::min({next, stop_sent ? next : stop_at, again_at});
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        if (poll(fds, 2, static_cast<int>(std::max<long long>(wait, 0))) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
        }
        if (!stop_sent && options.watch && options.watch(pid, run.out)) {
            sendStop();
        }
        if (!options.stop_on.empty() && stop_at == std::chrono::steady_clock::time_point::max()) {
            if (run.out.find(stop_line, scanned) != std::string::npos) {
                stop_at = std::chrono::steady_clock::now() + options.stop_after;
            }
            scanned = run.out.size() > stop_line.size() ? run.out.size() - stop_line.size() : 0;
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int wstatus = 0;
    rusage usage{};
    wait4(pid, &wstatus, 0, &usage);
    run.peak_resident_kib = usage.ru_maxrss;
    if (WIFEXITED(wstatus)) {
        run.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        run.signal = WTERMSIG(wstatus);
    }
    return run;
}

ProgramRun GameFolder::run(const std::vector<std::string>& sources, ProgramOptions options, const std::string& level) {
    std::string list;
    for (const auto& source : sources) {
        list += (list.empty() ? "" : ", ") + ("\"" + source + "\"");
    }
    dir.write("init.toml", "[telemetry]\nlogging = \"" + level + "\"\n[game]\nsources = [" + list + "]\n");
    options.workdir = dir.path();
    return runProgram(options);
}

} // namespace testing_support
