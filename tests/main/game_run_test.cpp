// The whole game under Xvfb: the start-up sequence, what every frame logs,
// the real frame on the display, memory over a long run, and the order of
// shutdown on the normal path and after an exception in a frame.

#include "capture.h"
#include "common/probe.h"
#include "common/program.h"
#include "common/temp_dir.h"
#include "common/text_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::SpriteRecord;
using testing_support::TempDir;

namespace {

// A working folder whose init file mounts an override folder first, then the
// headless shaders (but for the test of the window's picture, which shows
// the shipped ones) and the bundled data, so a test can replace single files.
struct Game : testing_support::GameFolder {
    std::string overrides = dir.mkdir("overrides");

    ProgramRun run(ProgramOptions options, const std::string& level = "info") {
        return GameFolder::run({overrides, testing_support::headlessData(), testing_support::bundledData()},
                               std::move(options), level);
    }

    ProgramRun runShippedShaders(ProgramOptions options) {
        return GameFolder::run({overrides, testing_support::bundledData()}, std::move(options));
    }
};

bool matches(const std::string& text, const std::string& pattern) {
    return testing_support::matchesWhole(text, pattern);
}

// Resident memory of a process in kB, from /proc.
long residentKb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

std::size_t countOf(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) {
        ++n;
    }
    return n;
}

} // namespace

TEST(GameRun, StartsUpInOrderAndBuildsItsWorldInTheFirstFrame) {
    Game game;
    const ProgramRun run = game.run({});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto messages = run.messages();
    const std::vector<std::string> expected = {
        "Logging with level 'info'",
        R"(Created window with OpenGL 4\.\d.*)",
        "Creating resources service",
        "Added 1 static buffers of 256 KB each for: sprites",
        "Allocating 256 KB for allocator",
        "Requesting 1 buffers of 256 KB with alignment of 16 bytes",
        "Total 256 KB allocated for 1 buffers",
        "Creating rendeding service",
        "Renderer",
        "Creating physics service",
        "Initialising services",
        R"(Texture limits: \d+ combined units, \d+/\d+/\d+ vs/gs/fs units, \d+ array layers, (\d+)x\1 max size)",
        R"(Shader limits: \d+ vertex attributes, \d+ varying vectors, \d+ vertex vectors, \d+ fragment vectors)",
        "Loading imagesets from 'imagesets.toml'",
        "Loading 99 images for tileset 'characters'",
        "Loading 18 images for tileset 'tiles'",
        "Loading shaders",
        "Loading level",
        "Loaded 1 combined surfaces",
        "Setting renderer config",
        "Initialising game systems",
        "Generating entities",
        "Ready",
        "Entity 0 added to physics system", "Entity 1 added to physics system", "Entity 2 added to physics system",
        "Entity 3 added to physics system", "Entity 4 added to physics system", "Entity 5 added to physics system",
        "Entity 6 added to physics system", "Entity 7 added to physics system", "Entity 8 added to physics system",
        "Entity 9 added to physics system",
        R"(Found static buffer: [0-9a-f]+)",
    };
    ASSERT_GE(messages.size(), expected.size()) << run.out;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(matches(messages[i], expected[i])) << i << ": " << messages[i] << " against " << expected[i];
    }
    EXPECT_EQ(run.count("Entity 0 added to physics system"), 1) << "the world is built once";
}

// The first frame draws the ten entities generated at start-up, where they
// were placed: the physics step of that frame has no time to advance.
TEST(GameRun, EachRunDrawsTenEntitiesOfItsOwnRandomWorld) {
    std::vector<std::vector<SpriteRecord>> worlds;
    for (int run_number = 0; run_number < 2; ++run_number) {
        Game game;
        ProgramOptions options;
        testing_support::preloadProbe(options);
        const ProgramRun run = game.run(options);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const auto sprites = testing_support::readReports(run.err).frame(1).sprites;
        ASSERT_EQ(sprites.size(), 10u) << run.err;
        for (const auto& s : sprites) {
            EXPECT_GE(s.x, -50.0f);
            EXPECT_LT(s.x, 50.0f);
            EXPECT_EQ(s.y, 0.0f);
            EXPECT_GE(s.z, -100.0f);
            EXPECT_LT(s.z, 0.0f);
            EXPECT_GE(s.image, 0.0f);
            EXPECT_LE(s.image, 96.0f);
            EXPECT_EQ(std::fmod(s.image, 3.0f), 0.0f) << "a character's first frame";
        }
        worlds.push_back(sprites);
    }
    bool differ = false;
    for (std::size_t i = 0; i < worlds[0].size(); ++i) {
        differ = differ || worlds[0][i].x != worlds[1][i].x || worlds[0][i].z != worlds[1][i].z;
    }
    EXPECT_TRUE(differ) << "two runs placed their entities alike";
}

TEST(GameRun, EveryFrameRequestsTheSameStaticBufferAndDrawsInsideItsTrace) {
    Game game;
    const ProgramRun run = game.run({}, "trace");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto messages = run.messages();

    std::set<std::string> addresses;
    std::size_t frames = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i] != "ENTER -- main/gameloop") {
            continue;
        }
        ++frames;
        // A frame's lines up to its end: one request, then the render nested inside.
        std::vector<std::string> frame;
        for (++i; i < messages.size() && messages[i] != "EXIT -- main/gameloop"; ++i) {
            frame.push_back(messages[i]);
        }
        ASSERT_LT(i, messages.size()) << "a frame without its end";
        std::size_t requests = 0;
        for (const auto& line : frame) {
            if (line.rfind("Found static buffer: ", 0) == 0) {
                addresses.insert(line);
                ++requests;
            }
        }
        EXPECT_EQ(requests, 1u);
        const auto render = std::find(frame.begin(), frame.end(), "ENTER -- render");
        ASSERT_NE(render, frame.end());
        EXPECT_EQ(frame.back(), "EXIT -- render");
    }
    EXPECT_GT(frames, 1u);
    EXPECT_EQ(addresses.size(), 1u) << "one buffer for the whole run";
    EXPECT_TRUE(matches(messages.back(), R"(Average framerate: [0-9.e+-]+ FPS)"));
}

TEST(GameRun, TheWindowShowsTheLevelJustAfterReady) {
    Game game;
    capture::Picture picture;
    ProgramOptions options;
    options.stop_on = "";
    options.stop_after = std::chrono::seconds(50);
    options.watch = [&picture, ready_at = std::chrono::steady_clock::time_point{}](int, const std::string& out) mutable {
        const auto now = std::chrono::steady_clock::now();
        if (ready_at == std::chrono::steady_clock::time_point{}) {
            if (out.find(") Ready\n") != std::string::npos) {
                ready_at = now;
            }
            return false;
        }
        // A few frames drawn as well: under load, or under the sanitizers,
        // the first frames can take longer than that.
        if (now - ready_at < std::chrono::milliseconds(300) || countOf(out, "Found static buffer") < 3) {
            return false;
        }
        picture = capture::window("Quernwick");
        return true;
    };
    const ProgramRun run = game.runShippedShaders(options);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 480);
    // Below the horizon the ground and the walls show several tile colours
    // and no clear colour.
    std::set<std::vector<std::uint8_t>> colours;
    long black = 0;
    for (int y = 250; y < 480; y += 3) {
        for (int x = 0; x < 640; x += 3) {
            const std::uint8_t* p = picture.at(x, y);
            colours.insert({p[0], p[1], p[2]});
            black += p[0] == 0 && p[1] == 0 && p[2] == 0;
        }
    }
    EXPECT_EQ(black, 0);
    EXPECT_GE(colours.size(), 50u);
}

TEST(GameRun, MemoryStaysFlatOverThousandsOfFrames) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory in its quarantine: resident memory says nothing here";
#endif
    Game game;
    game.dir.write("overrides/maps/level.toml",
                   testing_support::readFile(testing_support::sourceDir() + "/tests/data/light/maps/level.toml"));
    constexpr std::size_t settle = 1000;
    constexpr std::size_t last = 10000;
    long settled_kb = -1;
    long last_kb = -1;
    ProgramOptions options;
    options.stop_on = "";
    options.stop_after = std::chrono::minutes(20);
    options.time_limit = std::chrono::minutes(20);
    options.watch = [&, counted = std::size_t{0}, scanned = std::size_t{0}](int pid, const std::string& out) mutable {
        const std::string word = "Found static buffer";
        // A word cut by the end of what was read so far starts at most one
        // character short of its length before that end; a whole one there
        // has been counted already.
        const std::size_t from = scanned >= word.size() ? scanned - word.size() + 1 : 0;
        counted += countOf(out.substr(from), word);
        scanned = out.size();
        if (settled_kb < 0 && counted >= settle) {
            settled_kb = residentKb(pid);
        }
        if (counted >= last) {
            last_kb = residentKb(pid);
            return true;
        }
        return false;
    };
    const ProgramRun run = game.run(options);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_GT(settled_kb, 0);
    ASSERT_GT(last_kb, 0);
    EXPECT_LE(last_kb - settled_kb, 2048) << settled_kb << " kB after " << settle << " frames, " << last_kb
                                          << " kB after " << last;
}

TEST(GameRun, TheRendererEndsWhileItsContextIsCurrent) {
    Game failing;
    // A pool of the invalid type makes the first frame's request fail.
    failing.dir.write("overrides/buffers.toml", R"([[buffer-pool]]
id = "sprites"
lifecycle = "static"
type = "invalid-type"
requests = "static"
buffers = 1
  [buffer-pool.buffer]
  alignment = 16
  size = 1024
  units = "b"
)");
    Game normal;
    const struct {
        const char* name;
        Game& game;
        int status;
        std::vector<std::string> tail;
    } cases[] = {
        {"normal run", normal, 0, {}},
        {"exception in a frame", failing, 1,
         {"Requested resource [0] does not exist", "Uncaught exception: Unrecoverable error", "Terminating."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOptions options;
        // The failing run ends by itself; a stop sent while it shuts down,
        // slowly under the sanitizers, would end it with the signal instead.
        if (c.status != 0) {
            options.stop_after = std::chrono::seconds(30);
        }
        testing_support::preloadProbe(options);
        const ProgramRun run = c.game.run(options);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(run.count("Ready"), 1);
        if (!c.tail.empty()) {
            const auto messages = run.messages();
            ASSERT_GE(messages.size(), c.tail.size());
            EXPECT_EQ(std::vector<std::string>(messages.end() - static_cast<long>(c.tail.size()), messages.end()),
                      c.tail);
        }
        EXPECT_EQ(run.out.find("OpenGL Error"), std::string::npos);

        // The level's arrays and buffers and the image sets' textures go
        // first, with the context current; then the context; nothing after.
        // Of the probe's lines only those of the shutdown count here.
        std::vector<std::string> probe;
        for (const auto& line : testing_support::readReports(run.err).probe) {
            if (line.rfind("upload ", 0) != 0 && line.rfind("sprite ", 0) != 0 && line.rfind("view ", 0) != 0) {
                probe.push_back(line);
            }
        }
        ASSERT_FALSE(probe.empty()) << run.err;
        EXPECT_EQ(probe.back(), "SDL_GL_DeleteContext");
        EXPECT_EQ(std::count(probe.begin(), probe.end(), "SDL_GL_DeleteContext"), 1);
        EXPECT_EQ(std::count(probe.begin(), probe.end(), "glDeleteVertexArrays"), 1) << "one level surface";
        EXPECT_EQ(std::count(probe.begin(), probe.end(), "glDeleteTextures"), 1) << "the image sets' arrays";
        EXPECT_GE(std::count(probe.begin(), probe.end(), "glDeleteBuffers"), 2);
        for (const auto& line : probe) {
            EXPECT_EQ(line.find("without a context"), std::string::npos) << line;
        }
    }
}
