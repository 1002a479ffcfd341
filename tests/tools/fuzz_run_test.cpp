// fuzz/run against stand-ins: a cmake that builds nothing and fuzzers that
// wait until a signal ends them, in a copy of the fuzz folder and of the data
// it reads; the real xvfb-run wraps the targets that need GL. However the
// script ends, on a failure part-way or a signal, no fuzzer it started may
// outlive it, nor an X server of xvfb-run, nor the files they leave in
// TMPDIR. Its generated deep inputs must not take the place of the committed
// seeds.

#include "common/program.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using testing_support::ProgramRun;
using testing_support::TempDir;

namespace fs = std::filesystem;

namespace {

// The processes still running in `root` (the script works there, and so does
// everything it starts), as "pid: command line".
std::vector<std::string> runningIn(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        std::error_code unreadable;
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            fs::read_symlink(entry.path() / "cwd", unreadable) != root) {
            continue;
        }
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        found.push_back(pid + ": " + cmdline);
    }
    return found;
}

} // namespace

TEST(FuzzRun, LeavesNoFuzzerRunningWhenItFailsOrIsSignalled) {
    const struct {
        const char* name;
        bool level_seeds;   // false: copying the third target's seeds fails
        int signal_number;  // 0: none
        int status;
    } cases[] = {
        {"a failure part-way", false, 0, 1},
        {"SIGTERM", true, SIGTERM, 143},
        {"SIGINT", true, SIGINT, 130},
    };
    const std::string source = testing_support::sourceDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        fs::create_directories(root.file("fuzz"));
        for (const char* file : {"run", "environment", "toml.dict"}) {
            fs::copy_file(source + "/fuzz/" + file, root.file("fuzz/" + std::string(file)));
        }
        fs::copy(source + "/fuzz/seeds", root.file("fuzz/seeds"), fs::copy_options::recursive);
        if (!c.level_seeds) {
            fs::remove_all(root.file("fuzz/seeds/level"));
        }
        fs::create_directories(root.file("data"));
        fs::copy_file(source + "/data/buffers.toml", root.file("data/buffers.toml"));
        fs::copy_file(source + "/data/imagesets.toml", root.file("data/imagesets.toml"));
        fs::copy_file(source + "/init.toml", root.file("init.toml"));

        TempDir bin;
        bin.writeScript("cmake", "#!/bin/sh\nexit 0\n");
        const std::string never = root.file("never");
        ASSERT_EQ(mkfifo(never.c_str(), 0600), 0);
        for (const char* target : {"buffers", "imagesets", "level", "settings"}) {
            // As a built target: its command line starts with its own path, it
            // makes a scratch folder in TMPDIR that only its end would remove,
            // ignores SIGTERM and SIGINT, which SDL takes over in the targets
            // that make GL objects, and ends on libFuzzer's SIGUSR1. Until then
            // it waits in a read that nothing answers.
            root.writeScript("build-fuzz/fuzz/" + std::string(target) + "_fuzzer",
                             "#!/usr/bin/env bash\n"
                             "[ -n \"${AS_BUILT:-}\" ] || AS_BUILT=1 exec -a \"$0\" bash \"$0\" \"$@\"\n"
                             "trap '' TERM INT\n"
                             "trap 'exit 0' USR1\n"
                             "mktemp -d -t quernwick-fuzz-XXXXXX >/dev/null\n"
                             "exec 3<>'" + never + "'\n"
                             "read -r -u 3 _\n");
        }
        const std::string tmp = root.mkdir("tmp");

        testing_support::ProgramOptions options;
        options.program = root.file("fuzz/run");
        options.args = {"600"};
        // The shell, xvfb-run and Xvfb are not ours: a sanitized run's preload stays out of them.
        options.unset = {"TMPDIR", "DISPLAY", "LD_PRELOAD"};
        options.environment = {"TMPDIR=" + tmp};
        testing_support::putFirstOnPath(options, bin.path());
        options.time_limit = std::chrono::seconds(30);
        // No line tells when every fuzzer runs: the signal goes once they have
        // had ample time to start.
        options.stop_on = "";
        options.stop_after = c.signal_number != 0 ? std::chrono::milliseconds(2000) : options.time_limit;
        options.stop_signal = c.signal_number;
        const ProgramRun run = testing_support::runProgram(options);
        const std::vector<std::string> left = runningIn(root.path());
        for (const std::string& process : left) {
            kill(std::atoi(process.c_str()), SIGKILL);
        }

        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(left, std::vector<std::string>{});
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 0)
            << "files left in TMPDIR";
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
