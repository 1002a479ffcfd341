// tools/play without a display: it starts a virtual X server of its own,
// and Ctrl-C or SIGTERM must end the game as closing its window does, with
// the averages logged, the game's status, and neither the server nor its
// folder left behind. Other tests run their own servers meanwhile: only the
// one this script started is looked at.

#include "common/program.h"
#include "common/temp_dir.h"
#include "common/text_match.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using testing_support::ProgramRun;
using testing_support::TempDir;

namespace {

// The pid of the Xvfb process whose command line names something inside
// `folder` (the script gives the server an auth file there), or 0.
pid_t serverIn(const std::string& folder) {
    pid_t found = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/cmdline", std::ios::binary);
        const std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string program = cmdline.substr(0, cmdline.find('\0'));
        if (program.size() >= 4 && program.compare(program.size() - 4, 4, "Xvfb") == 0 &&
            cmdline.find(folder + "/") != std::string::npos) {
            found = pid;
        }
    }
    closedir(proc);
    return found;
}

bool exists(pid_t pid) {
    return kill(pid, 0) == 0 || errno != ESRCH;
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
    const std::string wrapper = folder.write("Quernwick", "#!/bin/sh\nLD_PRELOAD='" + std::string(preload) +
                                                             "' exec '" + testing_support::programPath() +
                                                             "' \"$@\"\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    return wrapper;
}

// Runs tools/play on `game` in a process group of its own, as a shell runs a
// foreground job, with no display in its environment and its temporary
// folders made in `tmp`. Once the game is ready and has drawn a few frames,
// `signal_number` goes to the group or to the script alone.
PlayRun play(const std::string& game, const std::string& tmp, int signal_number, bool to_group) {
    PlayRun result;
    testing_support::ProgramOptions options;
    options.program = testing_support::sourceDir() + "/tools/play";
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "TMPDIR", "QUERNWICK_GAME", "LD_PRELOAD"};
    options.environment = {"TMPDIR=" + tmp, "QUERNWICK_GAME=" + game};
    options.own_group = true;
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
        // A server left behind is this test's own litter: it goes, whatever the outcome.
        const bool server_left = played.server > 0 && exists(played.server);
        if (server_left) {
            kill(played.server, SIGKILL);
        }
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

        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}
