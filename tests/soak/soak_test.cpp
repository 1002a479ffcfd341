// Twenty thousand frames of the real program, played by the driver
// (common/game_driver.cpp) through a virtual game controller. Frames come in
// windows of 500: in the first half of the run the right shoulder is pressed
// every five frames, then one window lets the physics settle and the rest
// spawn nothing. At the end of each window the driver reads, inside the
// game, its resident memory, the bytes its allocator has handed out and the
// length of the resource service's instance list. From the warmed-up start
// the allocator's bytes may grow only by what the entities spawned since
// hold, and resident memory more loosely so; the quiet windows, with every
// entity still falling, must keep both resident memory and the allocator's
// bytes where the settling window left them, give or take noise. The
// instance list keeps its length, every press spawns one entity and nothing
// is logged but info lines: no GL error.
//
// Entities spawn at the origin a few milliseconds apart, inside each other,
// and the physics pushes them apart: contacts come and go, and Bullet
// allocates for them, for seconds of game time after the last spawn. How many
// frames that takes depends on the machine's speed, as game time follows the
// clock. So the settling window makes every frame longer than one physics
// step: the physics then advances its full 500 steps, over eight seconds of
// game time, whatever the speed, and the quiet windows hold only frames.
//
// The level is a small one of tests/data, mounted before the headless
// shaders and the game's data, and the left stick steps the camera back from
// the origin in the first window, where new entities would fill the screen:
// a software rasteriser then draws a frame in a few milliseconds.

#include "common/probe.h"
#include "common/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int window_frames = 500;
constexpr int press_every = 5;
// The first windows warm up the allocators, the driver's caches and Bullet's pools.
constexpr int warm_up_windows = 2;
// Resident memory is counted in pages, the C library returns them late, and
// it moves by a megabyte when the allocator places a large block that the GL
// driver makes anew now and then in a mapping of its own instead of in free
// heap (seen with llvmpipe).
constexpr long resident_noise_kb = 1536;
// The allocator's count is exact but for its blocks' rounding.
constexpr long heap_noise_bytes = 64 * 1024;
// What one entity may hold on the allocator's count: its components, its
// body, shape and motion state, their broadphase proxy and the engine's
// entries for it. From the warmed-up start they take 1.9 kB an entity, the
// same to a few bytes from run to run, and up to 2.1 kB over the first
// hundred, as containers grow in steps; one more kilobyte an entity fails.
constexpr long entity_budget_bytes = 2304;
// Resident memory per entity, a loose bound beside the exact one: it also
// sees what is mapped outside the allocator, such as by the GL driver.
constexpr long entity_resident_budget_kb = 4;
// Longer than the physics' fixed step of 1/60 s, so each frame takes a step.
constexpr int step_ms = 17;
// AddressSanitizer holds freed memory in its quarantine, so under it resident
// memory grows with every allocation and says nothing about leaks, and its
// allocator is not the C library's, whose count stays at nothing: there the
// soak runs only as long as its other checks need.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memory_tells = false;
constexpr int spawning_windows = 2;
constexpr int settling_windows = 0;
constexpr int windows = 4;
#else
constexpr bool memory_tells = true;
constexpr int spawning_windows = 20;
constexpr int settling_windows = 1;
constexpr int windows = 40;
#endif
constexpr int total_frames = windows * window_frames;

enum class Kind { Spawning, Settling, Quiet };

Kind kindOf(int window) {
    if (window < spawning_windows) {
        return Kind::Spawning;
    }
    return window < spawning_windows + settling_windows ? Kind::Settling : Kind::Quiet;
}

// Frames count from 1; window w holds frames w * 500 + 1 to (w + 1) * 500.
std::string script() {
    std::string s = "1 attach; 2 axis lefty 32767; " + std::to_string(window_frames) + " axis lefty 0";
    for (int w = 0; w < windows; ++w) {
        const int first = w * window_frames;
        const int last = first + window_frames;
        if (kindOf(w) == Kind::Spawning) {
            s += "; " + std::to_string(first + press_every) + "-" + std::to_string(last) + "/" +
                 std::to_string(press_every) + " press rightshoulder";
            s += "; " + std::to_string(first + 2) + "-" + std::to_string(last + 2) + "/" +
                 std::to_string(press_every) + " release rightshoulder";
        } else if (kindOf(w) == Kind::Settling) {
            s += "; " + std::to_string(first + 1) + "-" + std::to_string(last) + " sleep " + std::to_string(step_ms);
        }
        s += "; " + std::to_string(last) + " sample";
    }
    return s + "; " + std::to_string(total_frames) + " key Escape";
}

struct Sample {
    Kind kind;
    long spawned;
    long resident_kb;
    long heap_bytes;
    long instances;
};

long countOf(const std::vector<std::string>& messages, bool (*matches)(const std::string&)) {
    return std::count_if(messages.begin(), messages.end(), matches);
}

} // namespace

TEST(Soak, MemoryAndInstancesStayFlatWhileEntitiesSpawn) {
    testing_support::GameFolder game;
    testing_support::ProgramOptions options;
    options.stop_on = "";
    options.stop_after = std::chrono::minutes(20);
    options.time_limit = std::chrono::minutes(20);
    testing_support::preloadProbe(options, script(), 0);
    const auto started = std::chrono::steady_clock::now();
    const testing_support::ProgramRun run = game.run(
        {testing_support::sourceDir() + "/tests/data/soak", testing_support::headlessData(),
         testing_support::bundledData()},
        options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.status, 0) << run.err;
    const testing_support::Reports reports = testing_support::readReports(run.err);

    const auto messages = run.messages();
    const long presses = spawning_windows * (window_frames / press_every);
    EXPECT_EQ(countOf(messages, [](const std::string& m) { return m == "Creating new physics enabled entity 1 0"; }),
              presses)
        << "every press spawns exactly one entity";
    EXPECT_EQ(countOf(messages,
                      [](const std::string& m) {
                          return m.rfind("Entity ", 0) == 0 && m.find(" added to physics system") != std::string::npos;
                      }),
              10 + presses);
    // Escape, pushed after the last window, is seen by one more frame.
    EXPECT_EQ(countOf(messages, [](const std::string& m) { return m.rfind("Found static buffer: ", 0) == 0; }),
              total_frames + 1);
    for (const auto& line : run.lines()) {
        ASSERT_EQ(line.rfind("info [", 0), 0u) << "no GL error nor any other warning: " << line;
    }
    for (const auto& line : reports.driver) {
        ASSERT_EQ(line.find("failed"), std::string::npos) << line;
    }

    std::vector<Sample> samples;
    for (int w = 0; w < windows; ++w) {
        SCOPED_TRACE("window " + std::to_string(w));
        const long frame = static_cast<long>(w + 1) * window_frames;
        Sample sample{kindOf(w), reports.frame(frame).records - 10, -1, -1, -1};
        std::vector<std::string> sampled;
        for (const auto& driven : reports.frame(frame).driven) {
            if (driven.rfind("sample", 0) == 0) {
                sampled.push_back(driven);
            }
        }
        ASSERT_EQ(sampled.size(), 1u) << "one sample at the window's last frame";
        ASSERT_EQ(std::sscanf(sampled[0].c_str(), "sample: resident %ld kB, heap %ld bytes, instances %ld",
                              &sample.resident_kb, &sample.heap_bytes, &sample.instances),
                  3)
            << sampled[0];
        samples.push_back(sample);
    }
    ASSERT_EQ(samples.back().spawned, presses) << "the last frames draw every entity";
    // Containers grow geometrically, so one spawning window may grow by more
    // than its own entities hold. What entities hold is therefore checked
    // from the warmed-up start to each window.
    const Sample& warm = samples[warm_up_windows - 1];
    const Sample& settled = samples[std::max(0, spawning_windows + settling_windows - 1)];
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("window " + std::to_string(i) + (samples[i].kind == Kind::Quiet ? " (quiet)" : ""));
        ASSERT_GT(samples[i].resident_kb, 0);
        ASSERT_GT(samples[i].instances, 0) << "the instance list was not found";
        EXPECT_EQ(samples[i].instances, samples[0].instances);
        if (i < warm_up_windows || !memory_tells) {
            continue;
        }
        const long grown_bytes = samples[i].heap_bytes - warm.heap_bytes;
        const long new_entities = samples[i].spawned - warm.spawned;
        EXPECT_LE(grown_bytes, heap_noise_bytes + new_entities * entity_budget_bytes)
            << warm.heap_bytes << " bytes handed out when warmed up, " << samples[i].heap_bytes << " now, "
            << new_entities << " entities spawned since";
        EXPECT_LE(samples[i].resident_kb - warm.resident_kb,
                  resident_noise_kb + new_entities * entity_resident_budget_kb)
            << warm.resident_kb << " kB when warmed up, " << samples[i].resident_kb << " kB now, " << new_entities
            << " entities spawned since";
        if (samples[i].kind == Kind::Quiet) {
            // Frames that spawn nothing keep nothing: a leak grows the count
            // window after window, where noise comes and goes.
            EXPECT_LE(samples[i].heap_bytes - settled.heap_bytes, heap_noise_bytes)
                << settled.heap_bytes << " bytes handed out when settled, " << samples[i].heap_bytes << " now";
            EXPECT_LE(samples[i].resident_kb - settled.resident_kb, resident_noise_kb)
                << settled.resident_kb << " kB when settled, " << samples[i].resident_kb << " kB now";
        }
    }
    const Sample& last = samples.back();
    std::printf("%d frames in %.1f s; resident memory: %ld kB after the first window, %ld kB after the last; "
                "%ld entities spawned; %.0f bytes handed out per entity from the warmed-up start\n",
                total_frames, seconds, samples.front().resident_kb, last.resident_kb, last.spawned,
                double(last.heap_bytes - warm.heap_bytes) / double(std::max(1L, last.spawned - warm.spawned)));
}
