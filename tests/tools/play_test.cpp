// tools/play without a display: it starts a virtual X server of its own,
// and Ctrl-C or SIGTERM must end the game as closing its window does, with
// the averages logged, the game's status, and neither the server nor its
// folder left behind; a second signal kills a game that did not end, and so
// does a hangup once the game has had 5 s to end; a failed step says what
// failed. Other tests run their own servers meanwhile:
// only the one this script started is looked at.

#include "common/processes.h"
#include "common/program.h"
#include "common/temp_dir.h"
#include "common/text_match.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using testing_support::ProgramRun;
using testing_support::TempDir;

namespace {

// The Xvfb of the script's own, found by its folder in `tmp`; 0 if none.
pid_t serverIn(const std::string& tmp) {
    const std::vector<pid_t> servers = testing_support::xServersUnder(tmp);
    return servers.empty() ? 0 : servers.front();
}

// Ends a server that outlived the script, as this test's own litter; true
// when there was one.
bool removeServer(const std::string& tmp) {
    const std::vector<pid_t> left = testing_support::xServersUnder(tmp);
    testing_support::killAll(left);
    return !left.empty();
}

// tools/play in a process group of its own, as a shell runs a foreground
// job, with no display in its environment, `game` as the game and its
// temporary folders made in `tmp`.
testing_support::ProgramOptions playOptions(const std::string& game, const std::string& tmp) {
    testing_support::ProgramOptions options;
    options.program = testing_support::sourceDir() + "/tools/play";
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "TMPDIR", "QUERNWICK_GAME", "LD_PRELOAD"};
    options.environment = {"TMPDIR=" + tmp, "QUERNWICK_GAME=" + game};
    options.own_group = true;
    return options;
}

struct PlayRun {
    ProgramRun run;
    pid_t server = 0;   // the script's Xvfb, as seen once the game was ready
};

// The game for the script to start. A sanitized run preloads the sanitizer
// runtime into every process it starts; the shell and the X server are not
// ours and report their memory at exit as leaks, so there the preload skips
// them and reaches the game alone, through a wrapper made in `folder`.
std::string gameFor(const TempDir& folder) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || *preload == '\0') {
        return testing_support::programPath();
    }
    return folder.writeScript("Quernwick",
                              "#!/bin/sh\nLD_PRELOAD='" + std::string(preload) + "' exec '" +
                                  testing_support::programPath() + "' \"$@\"\n");
}

// Runs tools/play on `game`. Once the game is ready and has drawn a few
// frames, `signal_number` goes to the group or to the script alone.
PlayRun play(const std::string& game, const std::string& tmp, int signal_number, bool to_group) {
    PlayRun result;
    testing_support::ProgramOptions options = playOptions(game, tmp);
    options.stop_group = to_group;
    options.stop_signal = signal_number;
    options.time_limit = std::chrono::seconds(90);
    options.watch = [&](int, const std::string& out) {
        if (result.server == 0 && out.find("Ready\n") != std::string::npos) {
            result.server = serverIn(tmp);
        }
        return false;
    };
    result.run = testing_support::runProgram(options);
    return result;
}

// A game stuck past its quit event, made in `folder`: it reports each
// signal and goes on, in short reads of a FIFO that nobody writes (bash runs
// a trap only between commands, and a signal that came just as a long read
// started would wait for its end). A hangup does not end it either. It
// starts no process of its own, and it holds the script's output open: the
// run ends only once the game is gone.
std::string stuckGame(const TempDir& folder) {
    const std::string never = folder.file("never");
    mkfifo(never.c_str(), 0600);
    return folder.writeScript("stuck-game", "#!/usr/bin/env bash\n"
                                            "trap 'echo \"Still running after SIGTERM\"' TERM\n"
                                            "trap 'echo \"Still running after SIGINT\"' INT\n"
                                            "trap '' HUP\n"
                                            "exec 3<>'" + never + "'\n"
                                            "echo Ready\n"
                                            "while :; do read -r -t 0.1 -u 3 _; done\n");
}

} // namespace

TEST(PlayScript, WithoutADisplaySignalsEndTheGameAsClosingItsWindowDoes) {
    const struct {
        const char* name;
        int signal_number;
        bool to_group;
    } cases[] = {
        {"Ctrl-C: SIGINT to the terminal's foreground group", SIGINT, true},
        {"SIGTERM to the script alone", SIGTERM, false},
    };
    TempDir wrapper;
    const std::string game = gameFor(wrapper);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const PlayRun played = play(game, tmp.path(), c.signal_number, c.to_group);
        const ProgramRun& run = played.run;
        const bool server_left = removeServer(tmp.path());
        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_GT(played.server, 0) << "no Xvfb of the script's own while the game ran";
        EXPECT_FALSE(server_left) << "Xvfb " << played.server << " outlived the script";
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 0) << run.out << run.err;

        const auto messages = run.messages();
        ASSERT_GE(messages.size(), 2u) << run.out << run.err;
        EXPECT_TRUE(testing_support::matchesWhole(messages[messages.size() - 2],
                                                  R"(Average frame time: [0-9.e+-]+ ms)"))
            << run.out;
        EXPECT_TRUE(testing_support::matchesWhole(messages.back(), R"(Average framerate: [0-9.e+-]+ FPS)"))
            << run.out;
        EXPECT_EQ(run.err.find("X connection"), std::string::npos) << run.err;

        EXPECT_EQ(testing_support::namesIn(tmp.path()), std::vector<std::string>{});
    }
}

TEST(PlayScript, WithoutADisplayASecondSignalKillsAGameThatDidNotEnd) {
    const struct {
        const char* name;
        int signal_number;
        bool to_group;
    } cases[] = {
        {"Ctrl-C twice", SIGINT, true},
        {"SIGTERM twice to the script alone", SIGTERM, false},
        {"SIGHUP twice to the script alone", SIGHUP, false},
    };
    TempDir bin;
    const std::string game = stuckGame(bin);
    const std::string killed = "tools/on-xvfb: " + game + " did not end on the first signal and was killed\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        testing_support::ProgramOptions options = playOptions(game, tmp.path());
        options.time_limit = std::chrono::seconds(20);
        // Both signals come from the watch: the runner's own stop would come
        // only after the time limit. The second goes once the game has had
        // the script's SIGTERM, so that the script has acted on the first.
        options.stop_on = "";
        options.stop_after = options.time_limit;
        pid_t server = 0;
        int sent = 0;
        options.watch = [&](int pid, const std::string& out) {
            const bool next = sent == 0 ? out.find("Ready\n") != std::string::npos
                                        : out.find("Still running after SIGTERM\n") != std::string::npos;
            if (sent < 2 && next) {
                if (sent == 0) {
                    server = serverIn(tmp.path());
                }
                kill(c.to_group ? -pid : pid, c.signal_number);
                ++sent;
            }
            return false;
        };
        const ProgramRun run = testing_support::runProgram(options);
        const bool server_left = removeServer(tmp.path());

        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(sent, 2) << run.out;
        EXPECT_GT(server, 0) << "no Xvfb of the script's own while the game ran";
        EXPECT_FALSE(server_left) << "Xvfb " << server << " outlived the script";
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 137) << run.out << run.err;
        EXPECT_EQ(run.err, killed);
        // The script sent SIGTERM once; the second signal killed the game instead.
        EXPECT_EQ(run.count("Still running after SIGTERM"), 1) << run.out;
        EXPECT_EQ(testing_support::namesIn(tmp.path()), std::vector<std::string>{});
    }
}

TEST(PlayScript, WithoutADisplayAHangupKillsAGameThatHasNotEndedWithin5s) {
    // The terminal closes: SIGHUP to the whole group, and no second signal
    // can follow.
    TempDir bin;
    const std::string game = stuckGame(bin);
    TempDir tmp;
    testing_support::ProgramOptions options = playOptions(game, tmp.path());
    options.time_limit = std::chrono::seconds(20);
    options.stop_on = "Ready";
    options.stop_after = std::chrono::milliseconds(0);
    options.stop_signal = SIGHUP;
    options.stop_group = true;
    pid_t server = 0;
    std::chrono::steady_clock::time_point hangup;
    options.watch = [&](int, const std::string& out) {
        if (server == 0 && out.find("Ready\n") != std::string::npos) {
            server = serverIn(tmp.path());
        }
        hangup = std::chrono::steady_clock::now();
        return false;
    };
    const ProgramRun run = testing_support::runProgram(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hangup).count();
    const bool server_left = removeServer(tmp.path());

    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_GT(server, 0) << "no Xvfb of the script's own while the game ran";
    EXPECT_FALSE(server_left) << "Xvfb " << server << " outlived the script";
    EXPECT_EQ(run.status, 137) << run.out << run.err;
    EXPECT_EQ(run.err, "tools/on-xvfb: " + game + " did not end on the first signal and was killed\n");
    EXPECT_EQ(run.count("Still running after SIGTERM"), 1) << run.out;
    EXPECT_GE(seconds, 4.5);
    EXPECT_LE(seconds, 9.0);
    EXPECT_EQ(testing_support::namesIn(tmp.path()), std::vector<std::string>{});
}

TEST(PlayScript, XauthFailuresNameTheStepAndXauthsMessage) {
    // A stand-in xauth first on the PATH refuses one of the script's calls
    // with a message of two lines and passes the others to the real one.
    const struct {
        const char* name;
        int refused;           // the call it refuses, counting from 1
        const char* expected;  // the whole standard error
    } cases[] = {
        {"the server's cookie", 1,
         R"(tools/on-xvfb: xauth could not add the server's cookie: xauth: refused :0 for the test\n)"},
        {"the game's entry", 2,
         R"(tools/on-xvfb: xauth could not add the entry for display :(\d+): xauth: refused :\1 for the test\n)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bin;
        bin.writeScript("xauth",
                        "#!/usr/bin/env bash\n"
                        "echo >>'" + bin.file("calls") + "'\n"
                        "if [ \"$(wc -l <'" + bin.file("calls") + "')\" -eq " + std::to_string(c.refused) + " ]; then\n"
                        "  printf 'xauth: refused %s\\nfor the test\\n' \"$5\" >&2\n"
                        "  exit 1\n"
                        "fi\n"
                        "PATH=\"${PATH#*:}\" exec xauth \"$@\"\n");
        TempDir tmp;
        testing_support::ProgramOptions options = playOptions(testing_support::programPath(), tmp.path());
        testing_support::putFirstOnPath(options, bin.path());
        const ProgramRun run = testing_support::runProgram(options);
        const bool server_left = removeServer(tmp.path());

        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(testing_support::matchesWhole(run.err, c.expected)) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(server_left) << "Xvfb outlived the script";
        EXPECT_EQ(testing_support::namesIn(tmp.path()), std::vector<std::string>{});
    }
}
