// The supervisor behind tools/on-xvfb: runs a command on a virtual X server
// of its own, which ends with this process however it ends. The script's
// header gives the usage and what the caller may rely on; tools/on-xvfb
// builds this program the first time it runs, and again when it changes.
//
// One process, one thread. The signals it acts on (SIGHUP, SIGINT and SIGTERM,
// unless ignored when it started) and SIGCHLD stay blocked and are read one
// at a time from a signalfd, and every read reaps the children that have
// ended first: the command's end is known the moment it happens, a signal
// that comes later changes neither the status nor what this process says,
// and no signal is lost or acted on half way through starting a process. It is a child subreaper, so that whatever
// the command starts stays below it even once orphaned, where a second
// signal, or the end of the command after a first one, finds it; a pidfd
// makes sure that a signal reaches the process that was found, not a later
// one with its pid. The server runs in a session of its own, out of the
// terminal's reach, and like the command it gets SIGTERM from the kernel
// when this process dies, however it dies; a janitor process then removes
// the folder that holds the server's cookie and log.

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kMe = "tools/on-xvfb";
// How long the server may take to accept connections.
constexpr auto kServerStart = 30s;
// How long a command has to end after a hangup, and after a second signal
// while its clean-up runs; and a server or helper after SIGTERM.
constexpr auto kGrace = 5s;
// How long a command has to end after a second signal has killed what ran
// at the first, as a script does that cleans up once its children are gone;
// renewed while its clean-up goes on, up to the grace period.
constexpr auto kCleanUp = 1s;
constexpr int kTakenSignals[] = {SIGHUP, SIGINT, SIGTERM};

// Writes the whole of `text`, as far as there is still a reader: nothing is
// to be done about a closed terminal.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void say(const std::string& text) {
    writeAll(STDERR_FILENO, std::string(kMe) + ": " + text + "\n");
}

[[noreturn]] void usage() {
    std::fputs("usage: tools/on-xvfb [server option...] -- command [argument...]\n", stderr);
    std::exit(2);
}

struct Arguments {
    std::vector<std::string> server_options;
    std::vector<std::string> command;
};

// Server options come first, up to "--"; without any, "--" is optional.
Arguments parse(int argc, char** argv) {
    Arguments parsed;
    int i = 1;
    if (i < argc && argv[i][0] == '-') {
        while (i < argc && std::strcmp(argv[i], "--") != 0) {
            parsed.server_options.emplace_back(argv[i++]);
        }
        if (i == argc) {
            usage();
        }
    }
    if (i < argc && std::strcmp(argv[i], "--") == 0) {
        ++i;
    }
    if (i == argc) {
        usage();
    }
    parsed.command.assign(argv + i, argv + argc);
    return parsed;
}

bool onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string entries = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= entries.size()) {
        std::size_t end = entries.find(':', start);
        if (end == std::string::npos) {
            end = entries.size();
        }
        const std::string folder = end > start ? entries.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// TMPDIR, or /tmp, made absolute: a command that changes folder must still
// find its XAUTHORITY.
std::string temporaryFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    if (folder[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) {
            folder = std::string(cwd) + "/" + folder;
        }
    }
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// A cookie of 128 random bits in hex, as xauth takes it.
std::string makeCookie() {
    unsigned char bytes[16];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
        if (n < 0 && errno != EINTR) {
            say(std::string("no random bytes for the server's cookie: ") + std::strerror(errno));
            std::exit(1);
        }
        have += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

void removeTree(const std::string& folder) {
    nftw(
        folder.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path), 0; }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// Puts `fd` at `target` in a child about to run another program, without
// close-on-exec.
void placeAt(int fd, int target) {
    if (fd == target) {
        fcntl(fd, F_SETFD, 0);
    } else {
        dup2(fd, target);
    }
}

// A process as /proc lists it, and the moment it started, which tells it
// from a later process given the same pid.
struct Process {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t session = 0;
    char state = '?';
    unsigned long long start = 0;
    // The page faults of the children it has reaped: it grows with each
    // child that ran and ended.
    unsigned long long reaped_faults = 0;
};

bool readProcess(pid_t pid, Process& process) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) {
        return false;
    }
    text[n] = '\0';
    // The name, in parentheses, may hold anything. The fields after it,
    // counted from 0: the state, ppid, pgrp and session (0 to 3), the minor
    // and major faults of the reaped children (8 and 10), the start (19).
    const char* after_name = std::strrchr(text, ')');
    if (after_name == nullptr) {
        return false;
    }
    std::vector<std::string> fields;
    for (const char* p = after_name + 1; *p != '\0';) {
        while (*p == ' ') {
            ++p;
        }
        const char* end = p;
        while (*end != ' ' && *end != '\0' && *end != '\n') {
            ++end;
        }
        if (end == p) {
            break;
        }
        fields.emplace_back(p, end);
        p = end;
    }
    if (fields.size() < 20) {
        return false;
    }
    process.pid = pid;
    process.state = fields[0][0];
    process.ppid = static_cast<pid_t>(std::atol(fields[1].c_str()));
    process.session = static_cast<pid_t>(std::atol(fields[3].c_str()));
    process.start = std::strtoull(fields[19].c_str(), nullptr, 10);
    process.reaped_faults =
        std::strtoull(fields[8].c_str(), nullptr, 10) + std::strtoull(fields[10].c_str(), nullptr, 10);
    return true;
}

std::vector<Process> listProcesses() {
    std::vector<Process> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        Process process;
        if (pid > 0 && *end == '\0' && readProcess(static_cast<pid_t>(pid), process)) {
            found.push_back(process);
        }
    }
    closedir(proc);
    return found;
}

// Sends `signal_number` to the process that was listed, never to a later one
// with its pid: the pidfd holds on to whichever process has the pid now, and
// it is the listed one if it started at the same moment.
void signalListed(const Process& listed, int signal_number) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, listed.pid, 0));
    if (pidfd < 0 && errno != ENOSYS) {
        return;
    }
    Process now;
    if (readProcess(listed.pid, now) && now.start == listed.start) {
        // A kernel older than pidfds (5.3) leaves the narrow race of kill().
        if (pidfd < 0) {
            kill(listed.pid, signal_number);
        } else {
            syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0);
        }
    }
    if (pidfd >= 0) {
        close(pidfd);
    }
}

struct Child {
    pid_t pid = 0;
    bool ended = true;  // no process yet, or reaped
    int status = 0;     // its wait status, once reaped

    bool running() const { return pid > 0 && !ended; }
    void started(pid_t p) {
        pid = p;
        ended = p <= 0;
    }
};

class Supervisor {
public:
    explicit Supervisor(Arguments arguments);
    [[noreturn]] void run();

private:
    struct Event {
        enum Kind { kNothing, kChildEnded, kSignal, kReadable } kind = kNothing;
        int signal = 0;
    };

    void takeSignals();
    void restoreSignalsInChild() const;
    Event await(Clock::time_point deadline, int fd = -1);
    void reap();
    int pendingSignal();
    void leaveIfSignalled();

    template <typename Prepare>
    pid_t spawn(const std::vector<std::string>& words, Prepare prepare);
    void makeFolder();
    void addCookie(const std::string& display, const std::string& what);
    std::string startServer();
    void startCommand(const std::string& display);
    bool superviseCommand();
    void actOn(int signal_number);
    void killWhatRanAtTheFirstSignal();
    unsigned long long reapedByCommand() const;
    bool cleanUpProgress();
    void endCleanUp();
    // Processes by pid and start, as they were listed.
    using Listed = std::set<std::pair<pid_t, unsigned long long>>;
    std::vector<Process> startedByCommand(const Listed* below = nullptr) const;
    bool killStarted(const Listed* below = nullptr);
    void killEverything();
    void endLeftovers();

    void stop(Child& child);
    [[noreturn]] void leave(int status);

    Arguments arguments_;
    pid_t self_ = getpid();
    sigset_t taken_{};
    bool term_ignored_ = false;  // SIGTERM was ignored when this process started
    struct sigaction entry_chld_ {};
    struct sigaction entry_pipe_ {};
    int signal_fd_ = -1;

    std::string folder_;
    std::string cookie_;
    int janitor_fd_ = -1;
    Child janitor_;
    Child helper_;
    Child server_;
    Child command_;

    int signals_ = 0;    // the signals acted on while the command ran
    int signalled_ = 0;  // 128 + the first of them
    Listed running_at_first_signal_;
    bool killed_ = false;  // something the command started was killed, or the command
    Clock::time_point hangup_deadline_ = Clock::time_point::max();
    Clock::time_point cleanup_deadline_ = Clock::time_point::max();
    Clock::time_point cleanup_limit_ = Clock::time_point::max();
    unsigned long long cleanup_reaped_ = 0;
};

Supervisor::Supervisor(Arguments arguments) : arguments_(std::move(arguments)) {
    // A process started with a standard stream closed would otherwise hand
    // that number to the first file it opens, and its children would write
    // into it: before anything else is opened.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            open("/dev/null", O_RDWR);
        }
    }
    takeSignals();
}

// Blocks the signals this process acts on, and SIGCHLD, for the signalfd.
// Signals ignored at the start stay ignored, as a shell leaves them: a
// command started with nohup ignores the hangup. SIGCHLD must not be
// ignored, or the children would never be reaped; SIGPIPE is, so that a
// closed terminal does not end this process half way through its clean-up.
void Supervisor::takeSignals() {
    sigemptyset(&taken_);
    sigaddset(&taken_, SIGCHLD);
    for (const int signal_number : kTakenSignals) {
        struct sigaction current {};
        sigaction(signal_number, nullptr, &current);
        if (current.sa_handler != SIG_IGN) {
            sigaddset(&taken_, signal_number);
        }
    }
    sigprocmask(SIG_BLOCK, &taken_, nullptr);
    struct sigaction current_term {};
    sigaction(SIGTERM, nullptr, &current_term);
    term_ignored_ = current_term.sa_handler == SIG_IGN;
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &default_action, &entry_chld_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &entry_pipe_);
    signal_fd_ = signalfd(-1, &taken_, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) {
        say(std::string("cannot read signals: ") + std::strerror(errno));
        std::exit(1);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// A child starts with the dispositions this process was given and no signal
// blocked: one blocked here must not keep the server from ending, nor reach
// the command.
void Supervisor::restoreSignalsInChild() const {
    sigaction(SIGCHLD, &entry_chld_, nullptr);
    sigaction(SIGPIPE, &entry_pipe_, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Waits until `deadline` for a signal, a child's end, or `fd` to become
// readable. Children that have ended are reaped before a signal is handed
// over, so that the caller never acts on a signal for a command that has
// already gone.
Supervisor::Event Supervisor::await(Clock::time_point deadline, int fd) {
    for (;;) {
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
        }
        pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = poll(fds, fd >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return {};
        }
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                reap();
                if (info.ssi_signo == SIGCHLD) {
                    return {Event::kChildEnded, 0};
                }
                return {Event::kSignal, static_cast<int>(info.ssi_signo)};
            }
            continue;
        }
        if (fd >= 0 && fds[1].revents != 0) {
            return {Event::kReadable, 0};
        }
    }
}

// Reaps every child that has ended: ours, and the orphans of the command's
// that were handed to this process.
void Supervisor::reap() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        for (Child* child : {&janitor_, &helper_, &server_, &command_}) {
            if (child->pid == pid) {
                child->ended = true;
                child->status = status;
            }
        }
    }
}

// The first of the signals this process acts on that is waiting to be read;
// 0 if none is.
int Supervisor::pendingSignal() {
    for (;;) {
        const Event event = await(Clock::now());
        if (event.kind == Event::kSignal) {
            return event.signal;
        }
        if (event.kind == Event::kNothing) {
            return 0;
        }
    }
}

// A step that failed because a signal to the whole group ended it reports
// that signal, not the step.
void Supervisor::leaveIfSignalled() {
    if (const int signal_number = pendingSignal()) {
        leave(128 + signal_number);
    }
}

// Forks a child that runs `words` from the PATH, with the signals as this
// process was given them; `prepare` runs in the child first.
template <typename Prepare>
pid_t Supervisor::spawn(const std::vector<std::string>& words, Prepare prepare) {
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        prepare();
        restoreSignalsInChild();
        execvp(argv[0], argv.data());
        const int error = errno;
        say("cannot run " + words[0] + ": " + std::strerror(error));
        _exit(error == ENOENT ? 127 : 126);
    }
    if (pid < 0) {
        say(std::string("cannot start ") + words[0] + ": " + std::strerror(errno));
    }
    return pid;
}

// The janitor makes the folder, and removes it once this process has ended,
// whichever way: it reads a pipe of which only this process holds the
// writing end, until the end of the file. Made by the janitor, the folder
// never exists without it. It blocks every signal and leaves this process's
// group and session, so that nothing sent to them ends it early, and it
// holds nothing of its caller's: not the terminal, a stream or a folder.
void Supervisor::makeFolder() {
    const std::string parent = temporaryFolder();
    int control[2];
    int reply[2];
    if (pipe2(control, O_CLOEXEC) != 0 || pipe2(reply, O_CLOEXEC) != 0) {
        say(std::string("cannot start the folder's janitor: ") + std::strerror(errno));
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        setsid();
        if (chdir("/") != 0) {
            _exit(1);
        }
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) {
            dup2(null, fd);
        }
        const int low = std::min(control[0], reply[1]);
        const int high = std::max(control[0], reply[1]);
        close_range(3, static_cast<unsigned>(low) - 1, 0);
        close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
        close_range(static_cast<unsigned>(high) + 1, ~0U, 0);

        std::string name = parent + "/quernwick-xvfb.XXXXXX";
        const bool made = mkdtemp(name.data()) != nullptr;
        // Should this process have gone already, the answer goes nowhere, and
        // the end of the pipe below says so too: the folder goes at once.
        writeAll(reply[1], made ? name : "!cannot make a folder in " + parent + ": " + std::strerror(errno));
        close(reply[1]);
        if (!made) {
            _exit(1);
        }
        for (;;) {
            char byte;
            const ssize_t n = read(control[0], &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR)) {
                break;
            }
        }
        // Another process may still be writing into it as it goes (a server
        // that its own SIGTERM is ending): again until it has gone.
        for (int attempt = 0; attempt < 40; ++attempt) {
            removeTree(name);
            struct stat info {};
            if (lstat(name.c_str(), &info) != 0) {
                break;
            }
            poll(nullptr, 0, 50);
        }
        _exit(0);
    }
    close(control[0]);
    close(reply[1]);
    if (pid < 0) {
        say(std::string("cannot start the folder's janitor: ") + std::strerror(errno));
        std::exit(1);
    }
    janitor_.started(pid);
    janitor_fd_ = control[1];
    std::string answer;
    char chunk[4096];
    ssize_t n;
    while ((n = read(reply[0], chunk, sizeof chunk)) != 0) {
        if (n > 0) {
            answer.append(chunk, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(reply[0]);
    if (answer.empty() || answer[0] == '!') {
        say(answer.empty() ? "the folder's janitor did not start" : answer.substr(1));
        leave(1);
    }
    folder_ = answer;
}

// Runs xauth to add the cookie for `display` to the folder's file.
void Supervisor::addCookie(const std::string& display, const std::string& what) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        say(std::string("cannot run xauth: ") + std::strerror(errno));
        leave(1);
    }
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Should this process die, xauth stops writing into the folder that the
    // janitor removes.
    helper_.started(spawn({"xauth", "-q", "-f", folder_ + "/Xauthority", "add", display, ".", cookie_}, [&] {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != self_) {
            _exit(1);
        }
        placeAt(null, STDIN_FILENO);
        placeAt(output[1], STDOUT_FILENO);
        placeAt(output[1], STDERR_FILENO);
        close_range(3, ~0U, 0);
    }));
    close(null);
    close(output[1]);
    std::string message;
    int reading = output[0];
    while (reading >= 0 || helper_.running()) {
        const Event event = await(Clock::time_point::max(), reading);
        if (event.kind == Event::kSignal) {
            close(reading);
            leave(128 + event.signal);
        }
        if (event.kind == Event::kReadable) {
            char chunk[4096];
            const ssize_t n = read(reading, chunk, sizeof chunk);
            if (n > 0) {
                message.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(reading);
                reading = -1;
            }
        }
    }
    if (helper_.pid > 0 && WIFEXITED(helper_.status) && WEXITSTATUS(helper_.status) == 0) {
        return;
    }
    leaveIfSignalled();
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    for (char& c : message) {
        c = c == '\n' ? ' ' : c;
    }
    say("xauth could not add " + what + ": " + message);
    leave(1);
}

// Starts the server and returns its display number once it accepts
// connections (Xvfb writes it to -displayfd then).
std::string Supervisor::startServer() {
    int display[2];
    if (pipe2(display, O_CLOEXEC) != 0) {
        say(std::string("cannot start Xvfb: ") + std::strerror(errno));
        leave(1);
    }
    const std::string log_path = folder_ + "/Xvfb.log";
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) {
        say("cannot write " + log_path + ": " + std::strerror(errno));
        leave(1);
    }
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> words = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    words.insert(words.end(), arguments_.server_options.begin(), arguments_.server_options.end());
    words.insert(words.end(), {"-auth", folder_ + "/Xauthority"});
    // The server gets SIGTERM when this process dies, even by SIGKILL; the
    // check after asking for it covers a death just before.
    // It holds nothing of the caller's but what it is given here.
    server_.started(spawn(words, [&] {
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != self_) {
            _exit(1);
        }
        setsid();
        for (const int signal_number : kTakenSignals) {
            signal(signal_number, SIG_DFL);
        }
        placeAt(null, STDIN_FILENO);
        placeAt(log, STDOUT_FILENO);
        placeAt(log, STDERR_FILENO);
        placeAt(display[1], 3);
        close_range(4, ~0U, 0);
    }));
    close(log);
    close(null);
    close(display[1]);

    std::string number;
    const auto deadline = Clock::now() + kServerStart;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        const Event event = await(deadline, display[0]);
        if (event.kind == Event::kSignal) {
            close(display[0]);
            leave(128 + event.signal);
        }
        if (event.kind == Event::kReadable) {
            char chunk[64];
            const ssize_t n = read(display[0], chunk, sizeof chunk);
            if (n == 0 || (n < 0 && errno != EINTR)) {
                break;
            }
            number.append(chunk, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        }
    }
    close(display[0]);
    number = number.substr(0, number.find('\n'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        leaveIfSignalled();
        say("Xvfb did not start:");
        const int saved = open(log_path.c_str(), O_RDONLY | O_CLOEXEC);
        char chunk[4096];
        ssize_t n;
        while (saved >= 0 && (n = read(saved, chunk, sizeof chunk)) > 0) {
            writeAll(STDERR_FILENO, std::string(chunk, static_cast<std::size_t>(n)));
        }
        if (saved >= 0) {
            close(saved);
        }
        leave(1);
    }
    return number;
}

// The command keeps this process's group, so that an interactive one keeps
// the terminal; SIGINT and SIGQUIT are at their defaults for it, as a shell
// leaves them ignored for a job in the background. Should this process die,
// the command gets SIGTERM, or SIGKILL if it ignores SIGTERM.
void Supervisor::startCommand(const std::string& display) {
    const std::string display_name = ":" + display;
    const std::string authority = folder_ + "/Xauthority";
    const int death_signal = term_ignored_ ? SIGKILL : SIGTERM;
    command_.started(spawn(arguments_.command, [&] {
        if (prctl(PR_SET_PDEATHSIG, death_signal) != 0 || getppid() != self_) {
            _exit(1);
        }
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        setenv("DISPLAY", display_name.c_str(), 1);
        setenv("XAUTHORITY", authority.c_str(), 1);
    }));
    if (!command_.running()) {
        leave(1);
    }
}

// Until the command ends: the first signal asks it to end (SIGTERM), and
// after a hangup, which no second signal can follow, it has the grace
// period; a second signal, or the end of that period, kills what it started
// and, soon after, the command. Returns whether a signal came, while the
// command ran or together with its end: a signal to the whole group, as
// Ctrl-C, may end the command before this process has read its own copy,
// and counts as the first.
bool Supervisor::superviseCommand() {
    while (command_.running()) {
        const Event event = await(std::min(hangup_deadline_, cleanup_deadline_));
        if (!command_.running()) {
            if (event.kind == Event::kSignal && signals_ == 0) {
                ++signals_;
                signalled_ = 128 + event.signal;
            }
            break;
        }
        if (event.kind == Event::kSignal) {
            actOn(event.signal);
        } else if (Clock::now() >= hangup_deadline_) {
            ++signals_;
            killWhatRanAtTheFirstSignal();
        } else if (Clock::now() >= cleanup_deadline_) {
            endCleanUp();
        }
    }
    if (const int signal_number = pendingSignal(); signal_number != 0 && signals_ == 0) {
        ++signals_;
        signalled_ = 128 + signal_number;
    }
    return signals_ > 0;
}

void Supervisor::actOn(int signal_number) {
    ++signals_;
    if (signals_ == 1) {
        signalled_ = 128 + signal_number;
        for (const Process& process : startedByCommand()) {
            running_at_first_signal_.insert({process.pid, process.start});
        }
        kill(command_.pid, SIGTERM);
        if (signal_number == SIGHUP) {
            hangup_deadline_ = Clock::now() + kGrace;
        }
    } else if (signals_ == 2) {
        killWhatRanAtTheFirstSignal();
    } else {
        killEverything();
    }
}

// At a second signal, or the end of the grace period after a hangup: what
// ran at the first signal goes, with what it started since, but not what
// the command itself started since: that is its clean-up, as a script's
// that removes its files once what it waits for is gone. Whether the
// command is such a script, between two steps of its clean-up, or a
// program stuck past its quit, no look at it tells: either has a moment to
// end.
void Supervisor::killWhatRanAtTheFirstSignal() {
    hangup_deadline_ = Clock::time_point::max();
    killed_ = killStarted(&running_at_first_signal_) || killed_;
    cleanup_deadline_ = Clock::now() + kCleanUp;
    cleanup_limit_ = Clock::now() + kGrace;
    cleanup_reaped_ = reapedByCommand();
}

// The page faults of the children that the command has reaped so far.
unsigned long long Supervisor::reapedByCommand() const {
    Process command;
    return readProcess(command_.pid, command) ? command.reaped_faults : 0;
}

// Whether the command runs processes of its own, or has reaped one since
// the last look: a script between two steps of its clean-up runs none for a
// moment.
bool Supervisor::cleanUpProgress() {
    const unsigned long long reaped = reapedByCommand();
    const bool progress = reaped != cleanup_reaped_ || !startedByCommand().empty();
    cleanup_reaped_ = reaped;
    return progress;
}

// At the end of the moment after a second signal: a command whose clean-up
// went on meanwhile has another moment, up to the grace period; then it
// goes, with everything.
void Supervisor::endCleanUp() {
    if (cleanUpProgress() && Clock::now() < cleanup_limit_) {
        cleanup_deadline_ = std::min(Clock::now() + kCleanUp, cleanup_limit_);
        return;
    }
    killEverything();
}

// The processes below this one that the command started, as they run now:
// all of them but the command, orphans included; or, `below` a list, those
// in it or below one in it. (An orphan made since the list was taken may be
// the command's clean-up, which it left to run on its own.) The server's
// session and the janitor are not the command's.
std::vector<Process> Supervisor::startedByCommand(const Listed* below) const {
    const std::vector<Process> all = listProcesses();
    std::map<pid_t, const Process*> by_pid;
    for (const Process& process : all) {
        by_pid[process.pid] = &process;
    }
    const auto isStarted = [&](const Process& process) {
        if (process.state == 'Z' || process.state == 'X' || process.pid == self_ ||
            (janitor_.running() && process.pid == janitor_.pid) ||
            (command_.running() && process.pid == command_.pid) ||
            (server_.running() && process.session == server_.pid)) {
            return false;
        }
        const Process* above = &process;
        for (std::size_t depth = 0; depth < all.size(); ++depth) {
            if (below != nullptr && below->count({above->pid, above->start}) != 0) {
                return true;
            }
            if (above->ppid == self_) {
                // A child of this process that is none of its own is the
                // command or an orphan of the command's.
                return below == nullptr && !(server_.running() && above->pid == server_.pid) &&
                       !(janitor_.running() && above->pid == janitor_.pid);
            }
            const auto parent = by_pid.find(above->ppid);
            if (parent == by_pid.end()) {
                return false;
            }
            above = parent->second;
        }
        return false;
    };
    std::vector<Process> started;
    for (const Process& process : all) {
        if (isStarted(process)) {
            started.push_back(process);
        }
    }
    return started;
}

// Kills, with SIGKILL, the processes that the command started, as
// startedByCommand picks them, and what they start meanwhile. Returns
// whether there was anything to kill.
bool Supervisor::killStarted(const Listed* below) {
    Listed marked = below != nullptr ? *below : Listed{};
    bool any = false;
    const auto give_up = Clock::now() + kGrace;
    for (;;) {
        const std::vector<Process> targets = startedByCommand(below != nullptr ? &marked : nullptr);
        for (const Process& process : targets) {
            signalListed(process, SIGKILL);
            marked.insert({process.pid, process.start});
        }
        any = any || !targets.empty();
        reap();
        if (targets.empty() || Clock::now() >= give_up) {
            return any;
        }
        // A moment for the killed to become zombies, before the next look
        // for what they started meanwhile.
        poll(nullptr, 0, 2);
    }
}

void Supervisor::killEverything() {
    killed_ = true;
    hangup_deadline_ = Clock::time_point::max();
    cleanup_deadline_ = Clock::time_point::max();
    if (command_.running()) {
        kill(command_.pid, SIGKILL);
    }
    killStarted();
}

// After a signal, what the command started and left running is asked to
// end too (SIGTERM), and killed at the end of the grace period or at a
// further signal. Only the status and the message are the command's alone.
void Supervisor::endLeftovers() {
    const std::vector<Process> left = startedByCommand();
    if (left.empty()) {
        return;
    }
    for (const Process& process : left) {
        signalListed(process, SIGTERM);
    }
    const auto deadline = Clock::now() + kGrace;
    // Only the orphans among them are this process's children: the others'
    // ends are seen by looking again.
    while (!startedByCommand().empty()) {
        if (Clock::now() >= deadline || await(std::min(deadline, Clock::now() + 20ms)).kind == Event::kSignal) {
            killStarted();
            return;
        }
    }
}

// Asks a child to end, and kills it if it has not within the grace period.
// Signals meanwhile change nothing.
void Supervisor::stop(Child& child) {
    if (!child.running()) {
        return;
    }
    kill(child.pid, SIGTERM);
    const auto deadline = Clock::now() + kGrace;
    while (child.running() && Clock::now() < deadline) {
        await(deadline);
    }
    if (child.running()) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &child.status, 0);
        child.ended = true;
    }
}

// Ends the helper and the server, waits for them, and then for the janitor
// that removes the folder; exits with `status`.
void Supervisor::leave(int status) {
    stop(helper_);
    stop(server_);
    if (janitor_fd_ >= 0) {
        close(janitor_fd_);
        janitor_fd_ = -1;
        if (janitor_.running()) {
            waitpid(janitor_.pid, nullptr, 0);
            janitor_.ended = true;
        }
    }
    std::exit(status);
}

void Supervisor::run() {
    if (!onPath("Xvfb") || !onPath("xauth")) {
        say("no Xvfb and xauth to make a display with; tools/install-deps installs them");
        std::exit(1);
    }
    makeFolder();
    // The server accepts the clients that hold this cookie; it reads every
    // entry of the file, whatever display the entry names. The command's
    // entry, for the display the server picks, is added once that number is
    // known.
    cookie_ = makeCookie();
    addCookie(":0", "the server's cookie");
    const std::string display = startServer();
    addCookie(":" + display, "the entry for display :" + display);
    leaveIfSignalled();

    startCommand(display);
    if (superviseCommand()) {
        endLeftovers();
    }

    if (killed_) {
        say(arguments_.command[0] + " did not end on the first signal and was killed");
        leave(137);
    }
    const int status =
        WIFEXITED(command_.status) ? WEXITSTATUS(command_.status) : 128 + WTERMSIG(command_.status);
    leave(signalled_ != 0 && status != 0 ? signalled_ : status);
}

} // namespace

int main(int argc, char** argv) {
    Supervisor(parse(argc, argv)).run();
}
