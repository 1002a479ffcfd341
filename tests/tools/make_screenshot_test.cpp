// tools/make-screenshot against stand-ins for cmake, the game and the
// screenshot tool, in a copy of the scripts: it saves the picture of a game
// that is ready and draws; it gives up, with its reason and the game's log,
// on a game that is not ready in time, killing one that SIGTERM does not end
// while it loads; and when the terminal hangs up, SIGTERM reaches the script
// alone, or a second Ctrl-C comes while a game deaf to both loads, neither
// the game, nor its X server, nor the script's files are left behind.

#include "common/processes.h"
#include "common/program.h"
#include "common/temp_dir.h"
#include "common/text_match.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using testing_support::ProgramRun;
using testing_support::TempDir;

TEST(MakeScreenshot, SavesTheReadyGameGivesUpOnAStuckOneAndLeavesNothingWhenSignalled) {
    // The ready game logs the lines the script waits for: "Ready", then a
    // request of the sprite buffer for each of three frames. The loading one
    // is deaf to SIGTERM and SIGINT, as a game is before its frame loop
    // reads SDL's quit event. Both wait in a read that nothing answers.
    const std::string ready_game = "echo 'info [12/17/26 10/00/00:000000] (main) Ready'\n"
                                   "for frame in 1 2 3; do echo 'Found static buffer: sprites'; done\n";
    const std::string loading_game = "trap '' TERM INT\n"
                                     "echo 'Loading the level'\n"
                                     "touch loading\n";
    const struct {
        const char* name;
        std::string game;       // what the stand-in game does before it waits
        bool capture_waits;     // the screenshot tool waits for ever
        const char* signal_on;  // the signal goes once the output holds this, or the game made this file
        int signal_number;      // 0: none
        bool to_group;          // to the script's group, as from its terminal
        bool twice;             // a second signal 0.3 s after the first
        int status;             // -1: ended by the signal, or 128 + its number
        const char* expected;   // a pattern of the whole standard error
    } cases[] = {
        {"a game that is ready and draws", ready_game, false, "", 0, false, false, 0, ""},
        {"a game not ready in 30 s that SIGTERM does not end", loading_game, false, "", 0, false, false, 1,
         R"(tools/make-screenshot: the game was not ready after 30 s; no screenshot taken\nLoading the level\n)"},
        {"a hangup while the picture is taken", ready_game, true, "capturing on :", SIGHUP, true, false, -1, ""},
        {"SIGTERM to the script alone while the picture is taken", ready_game, true, "capturing on :", SIGTERM,
         false, false, 143, ""},
        // The script ends on the first, the game on the second.
        {"Ctrl-C twice while the game loads", loading_game, false, "loading", SIGINT, true, true, 130, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        testing_support::copySourceInto(root, {"tools/make-screenshot"});
        testing_support::copyOnXvfbInto(root);
        const std::string never = root.file("never");
        ASSERT_EQ(mkfifo(never.c_str(), 0600), 0);
        const std::string wait_for_ever = "exec 3<>'" + never + "'\nread -r -u 3 _\n";
        root.writeScript("build/Quernwick", "#!/usr/bin/env bash\n" + c.game + wait_for_ever);
        root.writeScript("build/tools/screenshot",
                         "#!/usr/bin/env bash\n"
                         "echo \"capturing on $DISPLAY\"\n" +
                             (c.capture_waits ? wait_for_ever : "echo picture >\"$1\"\n"));
        TempDir bin;
        bin.writeScript("cmake", "#!/bin/sh\nexit 0\n");
        const std::string tmp = root.mkdir("tmp");
        const std::string picture = root.file("shot.png");

        testing_support::ProgramOptions options;
        options.program = root.file("tools/make-screenshot");
        options.args = {picture, "0"};
        // The shells and Xvfb are not ours: a sanitized run's preload stays out of them.
        options.unset = {"TMPDIR", "DISPLAY", "XAUTHORITY", "LD_PRELOAD"};
        options.environment = {"TMPDIR=" + tmp};
        testing_support::putFirstOnPath(options, bin.path());
        options.own_group = true;
        options.stop_group = c.to_group;
        options.stop_signal = c.signal_number;
        if (c.twice) {
            options.again_after = std::chrono::milliseconds(300);
        }
        options.stop_on = "";
        options.stop_after = std::chrono::seconds(120);
        options.time_limit = std::chrono::seconds(60);
        std::chrono::steady_clock::time_point signalled;
        options.watch = [&](int, const std::string& out) {
            signalled = std::chrono::steady_clock::now();
            return c.signal_number != 0 &&
                   (out.find(c.signal_on) != std::string::npos || std::filesystem::exists(root.file(c.signal_on)));
        };
        const ProgramRun run = testing_support::runProgram(options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        const testing_support::Leftovers left = testing_support::removeLeftovers(root.path(), tmp);

        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        if (c.status >= 0) {
            EXPECT_EQ(run.status, c.status) << run.err;
        } else {
            EXPECT_TRUE(run.signal == c.signal_number || run.status == 128 + c.signal_number)
                << "status " << run.status << ", signal " << run.signal;
        }
        EXPECT_TRUE(testing_support::matchesWhole(run.err, c.expected)) << run.err;
        EXPECT_EQ(std::filesystem::exists(picture), c.status == 0);
        if (c.status == 0) {
            EXPECT_TRUE(testing_support::matchesWhole(run.out, "capturing on :\\d+\n" + picture + "\n")) << run.out;
        }
        if (c.twice) {
            // Well before either grace period of 5 s would have ended the game.
            EXPECT_LT(seconds, 0.3 + 3) << "the second signal did not end the game";
        }
        EXPECT_EQ(left.processes, std::vector<std::string>{});
        EXPECT_EQ(left.servers, std::vector<pid_t>{});
        EXPECT_EQ(left.files, std::vector<std::string>{}) << "in TMPDIR";
    }
}
