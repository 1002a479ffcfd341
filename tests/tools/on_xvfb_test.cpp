// tools/on-xvfb, the one way the scripts run a command on a virtual X server:
// the command gets the display and the server the options it was given; the
// command's status comes back; a bad call or a server that does not start
// says why; and however the script ends, a hangup of its terminal included,
// neither the server nor its folder outlives it. Other tests run their own
// servers meanwhile: only the one whose folder lies in the test's TMPDIR is
// looked at.

#include "common/processes.h"
#include "common/program.h"
#include "common/temp_dir.h"
#include "common/text_match.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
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
        const std::vector<pid_t> servers_left = testing_support::xServersUnder(tmp.path());
        testing_support::killAll(servers_left);

        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(servers_running.size(), 1u) << "no server of the script's own while the command ran";
        EXPECT_EQ(servers_left, std::vector<pid_t>{});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 128 + c.signal_number) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(testing_support::namesIn(tmp.path()), std::vector<std::string>{})
            << "the server's folder outlived the script";
    }
}
