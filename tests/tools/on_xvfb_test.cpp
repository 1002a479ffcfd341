// tools/on-xvfb, the one way the scripts run a command on a virtual X server:
// the command gets the display and the server the options it was given; the
// command's status comes back; a bad call or a server that does not start
// says why; and however the script ends, a hangup of its terminal, a signal
// in its first milliseconds or SIGKILL included, neither the server nor its
// folder outlives it. A signal that comes after the command has ended
// changes neither the status nor what the script says; a second signal
// kills what the command started but not its clean-up, and then the
// command; what a command leaves running when a signal ends it goes too. Other tests run their own
// servers meanwhile: only the one whose folder lies in the test's TMPDIR is
// looked at, and only the processes working in the test's own folder.

#include "common/processes.h"
#include "common/program.h"
#include "common/temp_dir.h"
#include "common/text_match.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using testing_support::ProgramRun;
using testing_support::TempDir;

namespace {

// tools/on-xvfb with `args`, in a process group of its own as a shell's
// foreground job, its folder made in `tmp`. The shells and the server are not
// ours: a sanitized run's preload stays out of them.
testing_support::ProgramOptions onXvfb(const std::vector<std::string>& args, const std::string& tmp) {
    testing_support::ProgramOptions options;
    options.program = testing_support::sourceDir() + "/tools/on-xvfb";
    options.args = args;
    options.unset = {"DISPLAY", "XAUTHORITY", "TMPDIR", "LD_PRELOAD"};
    options.environment = {"TMPDIR=" + tmp};
    options.own_group = true;
    options.stop_on = "";
    options.stop_after = std::chrono::seconds(60);
    options.time_limit = std::chrono::seconds(30);
    return options;
}

// A script for a stand-in command: `body`, then a wait for ever in short
// reads of a FIFO that nobody writes, open as 3 from the start (bash runs a
// trap only between commands, and a signal that came just as a long read
// started would wait for its end).
std::string standIn(const TempDir& folder, const std::string& body) {
    const std::string never = folder.file("never");
    if (!std::filesystem::exists(never)) {
        mkfifo(never.c_str(), 0600);
    }
    return folder.writeScript("command", "#!/usr/bin/env bash\n"
                                         "exec 3<>'" + never + "'\n" +
                                             body + "while :; do read -r -t 0.1 -u 3 _; done\n");
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point then) {
    return std::chrono::duration<double>(Clock::now() - then).count();
}

// A run of on-xvfb on a stand-in command made in `root` (see standIn), and
// what it left there and in its TMPDIR. The stand-in says "started" once it
// runs, and `signal_number` goes then, to the script alone or to its group,
// and once more `again_after` that if set; `seconds` counts from the first.
struct SignalledRun {
    ProgramRun run;
    double seconds = 0;
    testing_support::Leftovers left;
};

SignalledRun runThenSignal(const TempDir& root, const std::string& command, int signal_number, bool to_group,
                           std::optional<std::chrono::milliseconds> again_after = std::nullopt) {
    TempDir tmp;
    testing_support::ProgramOptions options = onXvfb({command}, tmp.path());
    options.workdir = root.path();
    options.stop_signal = signal_number;
    options.stop_group = to_group;
    options.again_after = again_after;
    Clock::time_point signalled;
    options.watch = [&](int, const std::string& out) {
        signalled = Clock::now();
        return out.find("started\n") != std::string::npos;
    };
    SignalledRun result;
    result.run = testing_support::runProgram(options);
    result.seconds = secondsSince(signalled);
    result.left = testing_support::removeLeftovers(root.path(), tmp.path());
    return result;
}

// What a script left behind, once the ends that may follow a killed
// script's by a moment have had up to 5 s: its server's, which the kernel
// asks to end, with the children that the server runs (its keymap
// compiler), and its folder's janitor's.
testing_support::Leftovers leftoversAfterAMoment(const std::string& root, const std::string& tmp) {
    for (const auto deadline = Clock::now() + std::chrono::seconds(5); Clock::now() < deadline;) {
        const testing_support::Leftovers left = testing_support::leftoversOf(root, tmp);
        if (left.processes.empty() && left.servers.empty() && left.files.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return testing_support::removeLeftovers(root, tmp);
}

// One run of on-xvfb that `signal_number` reaches `delay` after its start,
// to the script alone or to its group: what went wrong, or nothing. The
// command would run until a signal ends it.
std::string faultOfAnEarlySignal(std::chrono::milliseconds delay, int signal_number, bool to_group) {
    TempDir root;
    TempDir tmp;
    testing_support::ProgramOptions options = onXvfb({"sleep", "1000"}, tmp.path());
    options.workdir = root.path();
    options.time_limit = std::chrono::seconds(20);
    options.stop_after = delay;
    options.stop_signal = signal_number;
    options.stop_group = to_group;
    const auto started = Clock::now();
    const ProgramRun run = testing_support::runProgram(options);
    const double seconds = secondsSince(started);
    const testing_support::Leftovers left = leftoversAfterAMoment(root.path(), tmp.path());
    std::string fault;
    if (run.timed_out) {
        fault = "hung";
    } else if (!(run.status == 128 + signal_number || (run.status == -1 && run.signal == signal_number))) {
        fault = "status " + std::to_string(run.status) + ", signal " + std::to_string(run.signal);
    } else if (seconds > 10) {
        fault = "ended only after " + std::to_string(seconds) + " s";
    } else if (!left.processes.empty() || !left.servers.empty() || !left.files.empty()) {
        fault = "left " + std::to_string(left.processes.size()) + " processes, " +
                std::to_string(left.servers.size()) + " servers, " + std::to_string(left.files.size()) + " files";
    }
    return fault.empty() ? fault : fault + "; " + run.err;
}

} // namespace

TEST(OnXvfb, RunsTheCommandOnItsServerAndPassesItsStatusBack) {
    // The command prints its display and the command line of its server,
    // which is on-xvfb's other child, then fails with a status of its own.
    TempDir tmp;
    const ProgramRun run = testing_support::runProgram(
        onXvfb({"-screen", "0", "640x480x24", "-noreset", "--", "sh", "-c",
                "echo \"$DISPLAY $XAUTHORITY\"; tr '\\0' ' ' </proc/$(pgrep -P $PPID -x Xvfb)/cmdline; exit 3"},
               tmp.path()));

    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(run.err, "");
    // The given options come after the defaults, so that a screen of the
    // caller's replaces the default one.
    EXPECT_TRUE(testing_support::matchesWhole(
        run.out, ":(\\d+) (" + tmp.path() + "/quernwick-xvfb\\.[A-Za-z0-9]{6})/Xauthority\n"
                 "Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -screen 0 640x480x24 -noreset "
                 "-auth \\2/Xauthority "))
        << run.out;
    EXPECT_EQ(testing_support::xServersUnder(tmp.path()), std::vector<pid_t>{});
    EXPECT_EQ(testing_support::namesIn(tmp.path()), std::vector<std::string>{})
        << "the server's folder outlived the script";
}

TEST(OnXvfb, SaysWhyWhenItIsCalledWronglyOrTheServerDoesNotStart) {
    const std::string usage = R"(usage: tools/on-xvfb \[server option\.\.\.\] -- command \[argument\.\.\.\]\n)";
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string expected;  // a pattern of the whole standard error
    } cases[] = {
        {"no command", {}, 2, usage},
        {"no command after the separator", {"--"}, 2, usage},
        {"server options without the separator", {"-noreset", "true"}, 2, usage},
        {"an option the server refuses", {"-no-such-option", "--", "true"}, 1,
         R"(tools/on-xvfb: Xvfb did not start:\n(.*\n)*.*Unrecognized option: -no-such-option\n(.*\n)*)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const ProgramRun run = testing_support::runProgram(onXvfb(c.args, tmp.path()));

        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(testing_support::matchesWhole(run.err, c.expected)) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(testing_support::namesIn(tmp.path()), std::vector<std::string>{})
            << "the server's folder outlived the script";
    }
}

TEST(OnXvfb, EndsItsServerHoweverTheScriptEnds) {
    const struct {
        const char* name;
        int signal_number;
        bool to_group;
    } cases[] = {
        {"a hangup: SIGHUP to the terminal's foreground group", SIGHUP, true},
        {"Ctrl-C: SIGINT to the group", SIGINT, true},
        {"SIGTERM to the group", SIGTERM, true},
        {"SIGHUP to the script alone", SIGHUP, false},
        {"SIGINT to the script alone", SIGINT, false},
        {"SIGTERM to the script alone", SIGTERM, false},
        // The server and the folder go all the same, and the command ends
        // on its SIGTERM, which the kernel sends it when the script dies.
        {"SIGKILL to the script alone, as the OOM killer sends it", SIGKILL, false},
        {"SIGKILL to the group, as a harness at its time limit sends it", SIGKILL, true},
    };
    // A command that says it runs, then waits in a read that nothing answers,
    // until a signal ends it.
    TempDir bin;
    const std::string never = bin.file("never");
    ASSERT_EQ(mkfifo(never.c_str(), 0600), 0);
    const std::string command = bin.writeScript("command",
                                                "#!/usr/bin/env bash\n"
                                                "echo \"running on $DISPLAY\"\n"
                                                "exec 3<>'" + never + "'\n"
                                                "read -r -u 3 _\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        testing_support::ProgramOptions options = onXvfb({command}, tmp.path());
        options.stop_signal = c.signal_number;
        options.stop_group = c.to_group;
        std::vector<pid_t> servers_running;
        options.watch = [&](int, const std::string& out) {
            if (out.find("running on :") == std::string::npos) {
                return false;
            }
            servers_running = testing_support::xServersUnder(tmp.path());
            return true;
        };
        const ProgramRun run = testing_support::runProgram(options);
        const testing_support::Leftovers left = leftoversAfterAMoment(bin.path(), tmp.path());

        ASSERT_FALSE(run.timed_out) << "the command outlived the script: " << run.out << run.err;
        EXPECT_EQ(servers_running.size(), 1u) << "no server of the script's own while the command ran";
        EXPECT_EQ(left.servers, std::vector<pid_t>{});
        if (c.signal_number == SIGKILL) {
            EXPECT_EQ(run.signal, SIGKILL);
        } else {
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.status, 128 + c.signal_number) << run.err;
        }
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(left.files, std::vector<std::string>{}) << "the server's folder outlived the script";
    }
}

TEST(OnXvfb, ASignalThatComesOnceTheCommandHasEndedChangesNothing) {
    // A server that takes 0.3 s to end once asked, a stand-in first on the
    // PATH before the real one: the script is still there, ending it, when
    // a signal comes 30 ms after the command has ended.
    TempDir bin;
    bin.writeScript("Xvfb", "#!/usr/bin/env bash\n"
                            "PATH=\"${PATH#*:}\" Xvfb \"$@\" &\n"
                            "server=$!\n"
                            "trap 'sleep 0.3; kill -TERM $server; wait $server; exit 0' TERM\n"
                            "wait $server\n");
    const auto withSlowServer = [&](const std::vector<std::string>& args, const std::string& tmp) {
        testing_support::ProgramOptions options = onXvfb(args, tmp);
        testing_support::putFirstOnPath(options, bin.path());
        return options;
    };

    // The command ends with 0 on the first signal, as the game does. Both
    // signals go to the script alone, or both to the group, as a quick
    // double Ctrl-C does.
    const struct {
        const char* name;
        bool to_group;
    } cases[] = {
        {"SIGTERM twice to the script alone", false},
        {"Ctrl-C twice: SIGINT twice to the group", true},
    };
    TempDir root;
    const std::string command = standIn(root, "trap 'echo ending; exit 0' TERM INT\necho running\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int attempt = 0; attempt < 10; ++attempt) {
            SCOPED_TRACE(attempt);
            TempDir tmp;
            testing_support::ProgramOptions options = withSlowServer({command}, tmp.path());
            options.workdir = root.path();
            options.stop_after = options.time_limit;
            const int signal_number = c.to_group ? SIGINT : SIGTERM;
            int sent = 0;
            Clock::time_point ended;
            options.watch = [&](int pid, const std::string& out) {
                const pid_t target = c.to_group ? -pid : pid;
                if (sent == 0 && out.find("running\n") != std::string::npos) {
                    kill(target, signal_number);
                    sent = 1;
                } else if (sent == 1 && out.find("ending\n") != std::string::npos) {
                    ended = Clock::now();
                    sent = 2;
                } else if (sent == 2 && Clock::now() - ended >= std::chrono::milliseconds(30)) {
                    kill(target, signal_number);
                    sent = 3;
                }
                return false;
            };
            const ProgramRun run = testing_support::runProgram(options);
            const testing_support::Leftovers left = testing_support::removeLeftovers(root.path(), tmp.path());

            ASSERT_FALSE(run.timed_out) << run.out << run.err;
            EXPECT_EQ(sent, 3) << "the second signal came after the script had ended";
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(left.processes, std::vector<std::string>{});
            EXPECT_EQ(left.servers, std::vector<pid_t>{});
            EXPECT_EQ(left.files, std::vector<std::string>{});
        }
    }
    // A command that fails, and a signal 30 ms later from an orphan of its:
    // the failure's own status stands.
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        TempDir tmp;
        const ProgramRun run = testing_support::runProgram(
            withSlowServer({"sh", "-c", "sleep 0.3; (sleep 0.03; kill -TERM $PPID) & exit 3"}, tmp.path()));

        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(testing_support::namesIn(tmp.path()), std::vector<std::string>{});
    }
}

TEST(OnXvfb, ASecondSignalKillsWhatRanAtTheFirstButNotTheCommandsCleanUp) {
    // What a command starts, all of it deaf to SIGTERM: a child with a child
    // of its own, and an orphan in a session of its own, which the command's
    // group and session no longer hold. Bash's notes of the jobs that are
    // killed are not the script's: they go nowhere.
    const std::string tree = "exec 2>/dev/null\n"
                             "bash -c 'trap \"\" TERM; sleep 1000 & wait' &\n"
                             "( setsid bash -c 'trap \"\" TERM; exec sleep 1001' & )\n";
    const std::string killed = " did not end on the first signal and was killed\n";
    const std::string cleans_up = "touch scratch\n" + tree + "trap 'wait; rm scratch; exit 0' TERM\n";
    const struct {
        const char* name;
        std::string body;      // what the command does before it waits
        bool hangup;           // SIGHUP alone instead of SIGTERM twice, 0.3 s apart
        int status;
        std::string message;   // after the command's name; none if empty
        double least_seconds;  // from the first signal to the end
        double most_seconds;
    } cases[] = {
        {"a command that started nothing is killed 1 s later", "trap '' TERM\n", false, 137, killed, 1.1, 3.3},
        {"a command that started others and does not end is killed 1 s later", "trap '' TERM\n" + tree, false, 137,
         killed, 1.1, 3.3},
        // As a script does that waits for its children once asked to end,
        // then removes its files.
        {"a command that started others cleans up once they are gone", cleans_up, false, 137, killed, 0.3, 1.1},
        {"a hangup: the same 5 s later", cleans_up, true, 137, killed, 5, 6.5},
        // The second signal comes while the command's clean-up runs, which
        // it started after the first: that clean-up is not killed, and runs
        // past the moment the command has, and the command ends as it would
        // have.
        {"a command cleaning up after the first signal keeps its clean-up",
         "touch scratch\ntrap 'bash -c \"sleep 2; rm scratch\"; exit 0' TERM\n", false, 0, "", 1.5, 4.3},
        // Its clean-up has a step that ends before the moment does, then a
        // pause without any process running across the moment's end.
        {"a command pausing between two steps of its clean-up keeps them",
         "touch scratch\ntrap 'bash -c \"sleep 0.6\"; read -r -t 0.9 -u 3 _; rm scratch; exit 0' TERM\n", false, 0,
         "", 1.3, 3.3},
        // A clean-up left to run on its own is an orphan that did not run
        // at the first signal.
        {"a command that leaves its clean-up to run on its own keeps it",
         "touch scratch\ntrap '( bash -c \"sleep 0.5; rm scratch\" & ); sleep 0.8; exit 0' TERM\n", false, 0, "",
         0.5, 2.5},
        {"a clean-up that does not end is killed 5 s after the second signal",
         "trap 'bash -c \"trap \\\"\\\" TERM; sleep 1000\"' TERM\n", false, 137, killed, 5.3, 8.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const std::string command = standIn(root, c.body + "echo started\n");
        const auto [run, seconds, left] =
            c.hangup ? runThenSignal(root, command, SIGHUP, false)
                     : runThenSignal(root, command, SIGTERM, false, std::chrono::milliseconds(300));

        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.message.empty() ? "" : "tools/on-xvfb: " + command + c.message);
        EXPECT_GE(seconds, c.least_seconds);
        EXPECT_LE(seconds, c.most_seconds);
        EXPECT_EQ(left.processes, std::vector<std::string>{});
        EXPECT_EQ(left.servers, std::vector<pid_t>{});
        EXPECT_EQ(left.files, std::vector<std::string>{});
        std::vector<std::string> files = testing_support::namesIn(root.path());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"command", "never"})) << "the command's clean-up was cut short";
    }
}

TEST(OnXvfb, WhatTheCommandLeftRunningEndsWithItAfterASignal) {
    // The command ends on the signal at once, leaving an orphan that still
    // holds the script's output: one that ends on SIGTERM, or one deaf to it
    // from its start (the command ignores SIGTERM while it starts it). Ctrl-C
    // to the group ends the command, with a failure of its own, before the
    // script may have read its own copy of the signal, which must count all
    // the same, for the orphan (which ignores SIGINT) and for the status;
    // that case goes a few times, as the order varies.
    const struct {
        const char* name;
        const char* orphan;
        int signal_number;
        bool to_group;
        int runs;
        double least_seconds;  // from the signal to the end
        double most_seconds;
    } cases[] = {
        {"an orphan that ends on SIGTERM", "( exec sleep 1000 & )\n", SIGTERM, false, 1, 0, 2},
        {"an orphan deaf to SIGTERM is killed 5 s later", "trap '' TERM\n( exec sleep 1000 & )\ntrap - TERM\n",
         SIGTERM, false, 1, 4.5, 9},
        {"Ctrl-C that ends the command at once", "trap '' INT\n( exec sleep 1000 & )\ntrap 'exit 1' INT\n", SIGINT,
         true, 10, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int run_number = 0; run_number < c.runs; ++run_number) {
            SCOPED_TRACE(run_number);
            TempDir root;
            const std::string command = standIn(root, std::string(c.orphan) + "echo started\n");
            const auto [run, seconds, left] = runThenSignal(root, command, c.signal_number, c.to_group);

            ASSERT_FALSE(run.timed_out) << run.out << run.err;
            EXPECT_EQ(run.status, 128 + c.signal_number) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_GE(seconds, c.least_seconds);
            EXPECT_LE(seconds, c.most_seconds);
            EXPECT_EQ(left.processes, std::vector<std::string>{});
            EXPECT_EQ(left.servers, std::vector<pid_t>{});
            EXPECT_EQ(left.files, std::vector<std::string>{});
        }
    }
}

TEST(OnXvfb, WhatItsCallerGaveItReachesTheCommandButNotTheServer) {
    // Through a shell that closes standard error, or opens a file as 7, or
    // with SIGTERM blocked, as a caller may start it. Standard error closed
    // is /dev/null for the command, not the first file the script opens; a
    // descriptor of the caller's is the command's but not the server's; a
    // blocked signal is blocked for neither, so that the server still ends
    // at once when asked.
    TempDir root;
    const std::string script = testing_support::sourceDir() + "/tools/on-xvfb";
    const std::string marker = root.file("marker");
    const struct {
        const char* name;
        std::string shell;     // what the shell does before it becomes the script
        std::string command;   // what the command reports, in sh
        bool block_term;
        std::string expected;  // a pattern of the whole standard output
    } cases[] = {
        {"standard error closed", "exec 2>&-", "readlink /proc/$$/fd/2", false, "/dev/null\n"},
        {"a file open as 7", "exec 7>'" + marker + "'",
         "readlink /proc/$$/fd/7; ls -l /proc/$(pgrep -P $PPID -x Xvfb)/fd | grep -c marker", false,
         marker + "\n0\n"},
        {"SIGTERM blocked", "", "grep SigBlk /proc/$$/status", true, "SigBlk:\t0+\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        testing_support::ProgramOptions options =
            onXvfb({"-c", c.shell + "\nexec '" + script + "' sh -c '" + c.command + "'"}, tmp.path());
        options.program = "/bin/sh";
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigset_t before;
        pthread_sigmask(c.block_term ? SIG_BLOCK : SIG_UNBLOCK, &term, &before);
        const auto started = Clock::now();
        const ProgramRun run = testing_support::runProgram(options);
        const double seconds = secondsSince(started);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);

        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_TRUE(testing_support::matchesWhole(run.out, c.expected)) << run.out << run.err;
        EXPECT_LT(seconds, 3) << "the server did not end when asked";
        EXPECT_EQ(testing_support::namesIn(tmp.path()), std::vector<std::string>{});
    }
}

TEST(OnXvfb, TheCommandFindsItsAuthorityFromAnyFolderWhenTmpdirIsRelative) {
    // TMPDIR relative to where the script starts, as "tmp"; the command then
    // changes folder, as ctest does for each test.
    TempDir work;
    work.mkdir("tmp");
    testing_support::ProgramOptions options =
        onXvfb({"sh", "-c", "cd / && test -r \"$XAUTHORITY\" && echo \"$XAUTHORITY\""}, "tmp");
    options.workdir = work.path();
    const ProgramRun run = testing_support::runProgram(options);

    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(
        testing_support::matchesWhole(run.out, work.path() + "/tmp/quernwick-xvfb\\.[A-Za-z0-9]{6}/Xauthority\n"))
        << run.out;
    EXPECT_EQ(testing_support::namesIn(work.file("tmp")), std::vector<std::string>{});
}

TEST(OnXvfb, ASignalInItsFirstMillisecondsEndsItAndLeavesNothing) {
    // SIGTERM, or SIGKILL, at a random moment of the script's start: while
    // the shell starts, the program starts, and it makes its folder, its
    // cookie and its server; to the script alone or to its group. Hundreds
    // of runs, four side by side, so that a fault of one run in a hundred
    // shows. Each must end at once with 128 + the signal's number, or be
    // ended by the signal itself, and leave nothing.
    constexpr int kRuns = 600;
    constexpr int kSideBySide = 4;
    // How long the start takes here, up to the command: the slowest of a few
    // runs, which also build the script's program before the clock matters.
    std::chrono::milliseconds start_up{30};
    for (int i = 0; i < 3; ++i) {
        TempDir tmp;
        testing_support::ProgramOptions options = onXvfb({"echo", "started"}, tmp.path());
        const auto begun = Clock::now();
        options.watch = [&](int, const std::string& out) {
            if (out == "started\n") {
                start_up = std::max(start_up, std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - begun));
            }
            return false;
        };
        ASSERT_EQ(testing_support::runProgram(options).status, 0);
    }
    std::atomic<int> next{0};
    std::mutex failures_lock;
    std::vector<std::string> failures;
    const auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        for (int run_number; (run_number = next++) < kRuns;) {
            const std::chrono::milliseconds delay(
                std::uniform_int_distribution<long>(0, static_cast<long>(start_up.count()))(random));
            const bool to_group = run_number % 2 == 1;
            const int signal_number = run_number % 4 < 2 ? SIGTERM : SIGKILL;
            std::string fault;
            try {
                fault = faultOfAnEarlySignal(delay, signal_number, to_group);
            } catch (const std::exception& error) {
                fault = error.what();
            }
            if (!fault.empty()) {
                const std::lock_guard<std::mutex> hold(failures_lock);
                failures.push_back("run " + std::to_string(run_number) + ", " + strsignal(signal_number) +
                                   " after " + std::to_string(delay.count()) + " ms" +
                                   (to_group ? " to the group" : "") + ": " + fault);
            }
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < kSideBySide; ++i) {
        workers.emplace_back(worker, std::random_device{}());
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_EQ(failures, std::vector<std::string>{}) << "the start took up to " << start_up.count() << " ms";
}
