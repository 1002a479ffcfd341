// fuzz/run against stand-ins: a cmake that builds nothing and fuzzers that
// wait until a signal ends them, in a copy of the fuzz folder and of the data
// it reads; the real tools/on-xvfb gives the run its display. However the
// script ends, on a failure part-way, a signal to it, a hangup of its
// terminal, or a second Ctrl-C while the fuzzers finish their inputs, no
// fuzzer it started may outlive it, nor its X server, nor the files they
// leave in TMPDIR. The targets that make GL objects find the
// display, and the generated deep inputs must not take the place of the
// committed seeds.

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

namespace fs = std::filesystem;

TEST(FuzzRun, LeavesNoFuzzerRunningWhenItFailsOrIsSignalled) {
    const struct {
        const char* name;
        bool level_seeds;   // false: copying the third target's seeds fails
        int signal_number;  // 0: none
        bool to_group;      // the signal goes to the script's process group, as a terminal's does
        bool twice;         // a second signal 0.5 s after the first
        int usr1_seconds;   // how long a fuzzer takes to exit on SIGUSR1: the input it runs may take 20 s
        int status;
    } cases[] = {
        {"a failure part-way", false, 0, false, false, 0, 1},
        {"SIGTERM", true, SIGTERM, false, false, 0, 143},
        {"SIGINT", true, SIGINT, false, false, 0, 130},
        {"a hangup: SIGHUP to the group", true, SIGHUP, true, false, 0, 129},
        {"Ctrl-C: SIGINT to the group", true, SIGINT, true, false, 0, 130},
        {"Ctrl-C twice while the fuzzers finish their inputs", true, SIGINT, true, true, 20, 137},
    };
    const std::string source = testing_support::sourceDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        testing_support::copySourceInto(root, {"fuzz/run", "fuzz/environment", "fuzz/toml.dict", "fuzz/seeds",
                                               "data/buffers.toml", "data/imagesets.toml", "init.toml"});
        testing_support::copyOnXvfbInto(root);
        if (!c.level_seeds) {
            fs::remove_all(root.file("fuzz/seeds/level"));
        }

        TempDir bin;
        bin.writeScript("cmake", "#!/bin/sh\nexit 0\n");
        const std::string never = root.file("never");
        ASSERT_EQ(mkfifo(never.c_str(), 0600), 0);
        for (const char* target : {"buffers", "imagesets", "level", "settings"}) {
            // As a built target: it notes the display it was given, makes a
            // scratch folder in TMPDIR that only its end would remove, ignores
            // SIGTERM and SIGINT, which SDL takes over in the targets that make
            // GL objects, and ends on libFuzzer's SIGUSR1, once the input it
            // runs is done. Until then it waits
            // in reads that nothing answers, each of them short: bash runs a
            // trap only between commands, and a signal that comes just as a
            // read starts would wait for the end of that read.
            root.writeScript("build-fuzz/fuzz/" + std::string(target) + "_fuzzer",
                             "#!/usr/bin/env bash\n"
                             "echo \"${DISPLAY:-}\" >'" + root.file(std::string(target) + ".display") + "'\n"
                             "trap '' TERM INT\n"
                             "trap 'sleep " + std::to_string(c.usr1_seconds) + "; exit 0' USR1\n"
                             "mktemp -d -t quernwick-fuzz-XXXXXX >/dev/null\n"
                             "exec 3<>'" + never + "'\n"
                             "while :; do read -r -t 0.1 -u 3 _; done\n");
        }
        const std::string tmp = root.mkdir("tmp");

        testing_support::ProgramOptions options;
        options.program = root.file("fuzz/run");
        options.args = {"600"};
        // The shells and Xvfb are not ours: a sanitized run's preload stays out of them.
        options.unset = {"TMPDIR", "DISPLAY", "LD_PRELOAD"};
        options.environment = {"TMPDIR=" + tmp};
        testing_support::putFirstOnPath(options, bin.path());
        options.time_limit = std::chrono::seconds(30);
        // The signal goes once every fuzzer has noted its display.
        options.stop_on = "";
        options.stop_after = options.time_limit;
        options.stop_signal = c.signal_number;
        if (c.twice) {
            options.again_after = std::chrono::milliseconds(500);
        }
        options.watch = [&](int, const std::string&) {
            for (const char* target : {"buffers", "imagesets", "level", "settings"}) {
                if (!fs::exists(root.file(std::string(target) + ".display"))) {
                    return false;
                }
            }
            return c.signal_number != 0;
        };
        options.own_group = true;
        options.stop_group = c.to_group;
        const ProgramRun run = testing_support::runProgram(options);
        const testing_support::Leftovers left = testing_support::removeLeftovers(root.path(), tmp);

        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        if (c.twice) {
            EXPECT_EQ(run.err, "tools/on-xvfb: fuzz/run did not end on the first signal and was killed\n");
        }
        EXPECT_EQ(left.processes, std::vector<std::string>{});
        EXPECT_EQ(left.servers, std::vector<pid_t>{});
        EXPECT_EQ(left.files, std::vector<std::string>{}) << "in TMPDIR";
        if (c.signal_number != 0) {
            for (const char* target : {"imagesets", "level"}) {
                EXPECT_TRUE(testing_support::matchesWhole(
                    testing_support::readFile(root.file(std::string(target) + ".display")), R"(:\d+\n)"))
                    << target << " was given no display";
            }
        }
        // The first target's corpus holds the committed deep seeds beside the
        // generated ones of 150 000 parts.
        for (const std::string seed : {"deep_dotted_key", "deep_header"}) {
            const std::string corpus = root.file("build-fuzz/corpus/buffers/");
            EXPECT_TRUE(testing_support::readFile(corpus + seed + ".toml") ==
                        testing_support::readFile(source + "/fuzz/seeds/buffers/" + seed + ".toml"))
                << seed << ".toml is not the committed seed";
            std::error_code missing;
            EXPECT_GT(fs::file_size(corpus + seed + "_150000.toml", missing), 300000u) << seed << "_150000.toml";
        }
    }
}
