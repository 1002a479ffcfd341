// tools/test against stand-ins: install-deps, cmake and fuzz/run that do
// nothing, and a ctest that reports its display and waits in the stage the
// case picks, in a copy of the scripts. Each ctest stage runs on a virtual X
// server that keeps its clients' connections across a reset (-noreset), and
// when the terminal hangs up, or Ctrl-C ends the run, neither that server
// nor anything the stage started is left running.

#include "common/processes.h"
#include "common/program.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

using testing_support::ProgramRun;
using testing_support::TempDir;

TEST(TestScript, NoStageLeavesItsServerRunningWhenTheTerminalHangsUpOrCtrlCEndsIt) {
    const struct {
        const char* name;
        const char* stage;   // the build folder where ctest waits
        int signal_number;   // sent to the script's process group
    } cases[] = {
        {"a hangup in the tests", "build", SIGHUP},
        {"a hangup in the sanitized tests", "build-sanitize", SIGHUP},
        {"Ctrl-C in the tests", "build", SIGINT},
        {"Ctrl-C in the sanitized tests", "build-sanitize", SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        testing_support::copySourceInto(root, {"tools/test"});
        testing_support::copyOnXvfbInto(root);
        root.writeScript("tools/install-deps", "#!/bin/sh\nexit 0\n");
        root.writeScript("fuzz/run", "#!/bin/sh\necho fuzzed\n");
        root.mkdir("build");
        root.mkdir("build-sanitize");
        const std::string never = root.file("never");
        ASSERT_EQ(mkfifo(never.c_str(), 0600), 0);
        TempDir bin;
        bin.writeScript("cmake", "#!/bin/sh\nexit 0\n");
        bin.writeScript("ctest", "#!/usr/bin/env bash\n"
                                 "stage=\"$(basename \"$PWD\")\"\n"
                                 "if [ \"$stage\" = '" + std::string(c.stage) + "' ]; then\n"
                                 "  echo \"ctest in $stage on ${DISPLAY:-no display}\"\n"
                                 "  exec 3<>'" + never + "'\n"
                                 "  read -r -u 3 _\n"
                                 "fi\n"
                                 "echo \"ctest in $stage passed\"\n");
        const std::string tmp = root.mkdir("tmp");

        testing_support::ProgramOptions options;
        options.program = root.file("tools/test");
        // The shells and Xvfb are not ours: a sanitized run's preload stays out of them.
        options.unset = {"TMPDIR", "DISPLAY", "XAUTHORITY", "LD_PRELOAD"};
        options.environment = {"TMPDIR=" + tmp};
        testing_support::putFirstOnPath(options, bin.path());
        options.own_group = true;
        options.stop_group = true;
        options.stop_signal = c.signal_number;
        options.stop_on = "";
        options.stop_after = std::chrono::seconds(60);
        options.time_limit = std::chrono::seconds(30);
        const std::string waiting = "ctest in " + std::string(c.stage) + " on :";
        std::string server;
        options.watch = [&](int, const std::string& out) {
            if (out.find(waiting) == std::string::npos) {
                return false;
            }
            for (const pid_t pid : testing_support::xServersUnder(tmp)) {
                server = testing_support::commandLineOf(pid);
            }
            return true;
        };
        const ProgramRun run = testing_support::runProgram(options);
        const testing_support::Leftovers left = testing_support::removeLeftovers(root.path(), tmp);

        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_NE(run.out.find(waiting), std::string::npos) << run.out << run.err;
        EXPECT_NE(server.find(" -noreset "), std::string::npos) << "the stage's server: " << server;
        EXPECT_EQ(left.servers, std::vector<pid_t>{});
        EXPECT_EQ(left.processes, std::vector<std::string>{});
        EXPECT_EQ(left.files, std::vector<std::string>{}) << "in TMPDIR";
        // The script ends as a shell script does on its terminal's signal, and
        // the fuzzing never starts.
        EXPECT_TRUE(run.signal == c.signal_number || run.status == 128 + c.signal_number)
            << "status " << run.status << ", signal " << run.signal;
        EXPECT_EQ(run.out.find("fuzzed"), std::string::npos) << run.out;
    }
}
