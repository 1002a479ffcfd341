// The runner that the end-to-end and script tests start programs with: a
// run ends when its program does, whatever that program left running with
// its output sent elsewhere; and a program in a group of its own, out of
// reach of a hangup that ends the test run, gets one of its own when the
// test that started it dies.

#include "common/program.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using testing_support::ProgramRun;
using testing_support::TempDir;

namespace {

// Waits up to `limit` for a file to hold something; its content, or "".
std::string awaitFile(const std::string& path, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string content;
    while ((content = testing_support::readFile(path)).empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return content;
}

} // namespace

TEST(RunProgram, EndsWithTheProgramThoughWhatItStartedRunsOn) {
    TempDir dir;
    testing_support::ProgramOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "sleep 30 >/dev/null 2>&1 </dev/null & echo $! >'" + dir.file("pid") + "'; echo gone; exit 3"};
    options.unset = {"LD_PRELOAD"};
    options.stop_on = "";
    options.stop_after = std::chrono::seconds(60);
    options.time_limit = std::chrono::seconds(20);
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = testing_support::runProgram(options);
    const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(static_cast<pid_t>(std::atoi(testing_support::readFile(dir.file("pid")).c_str())), SIGKILL);

    EXPECT_FALSE(run.timed_out);
    EXPECT_LT(took_s, 10.0);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "gone\n");
}

TEST(RunProgram, AProgramInAGroupOfItsOwnHangsUpWhenItsTestDies) {
    // The test that dies is a child of this one, which runs a script that
    // notes its pid and waits, and reports a hangup when one comes.
    TempDir dir;
    const std::string started = dir.file("started");
    const std::string hung_up = dir.file("hung-up");
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        testing_support::ProgramOptions options;
        options.program = "/bin/bash";
        options.args = {"-c", "trap \"echo hung up >'" + hung_up + "'; exit 0\" HUP; echo $$ >'" + started +
                                  "'; while :; do sleep 0.05; done"};
        options.unset = {"LD_PRELOAD"};
        options.own_group = true;
        options.stop_on = "";
        options.stop_after = std::chrono::seconds(60);
        options.time_limit = std::chrono::seconds(30);
        testing_support::runProgram(options);
        _exit(0);
    }
    const std::string script = awaitFile(started, std::chrono::seconds(10));
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    const std::string hangup = awaitFile(hung_up, std::chrono::seconds(10));
    if (!script.empty()) {
        kill(static_cast<pid_t>(std::atoi(script.c_str())), SIGKILL);
    }

    ASSERT_NE(script, "") << "the script never started";
    EXPECT_EQ(hangup, "hung up\n");
}
