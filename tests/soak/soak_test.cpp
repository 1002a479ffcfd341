// Twenty thousand frames of the real program, played by the driver
// (common/game_driver.cpp) through a virtual game controller. Frames come in
// windows of 500: in every other window the right shoulder is pressed every
// five frames, in the others nothing is spawned. At the end of each window
// the driver reads, inside the game, its resident memory and the length of
// the resource service's instance list. Quiet windows must not grow resident
// memory (beyond page noise); from the settled start it may grow only by what
// the entities spawned since hold. The instance list keeps its length, every
// press spawns one entity and nothing is logged but info lines: no GL error.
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
// The first windows settle the allocators, the driver's caches and Bullet's pools.
constexpr int settling_windows = 2;
// Resident memory is counted in pages and the C library returns them late.
constexpr long page_noise_kb = 512;
// What one entity may hold: its components, its body, shape and motion state,
// their broadphase proxy and the engine's entries for it.
constexpr long entity_budget_kb = 4;
// AddressSanitizer holds freed memory in its quarantine, so under it resident
// memory grows with every allocation and says nothing about leaks: there the
// soak runs only as long as its other checks need.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool resident_memory_tells = false;
constexpr int windows = 4;
#else
constexpr bool resident_memory_tells = true;
constexpr int windows = 40;
#endif
constexpr int total_frames = windows * window_frames;

bool busy(int window) { return window % 2 == 0; }

// Frames count from 1; window w holds frames w * 500 + 1 to (w + 1) * 500.
std::string script() {
    std::string s = "1 attach; 2 axis lefty 32767; " + std::to_string(window_frames) + " axis lefty 0";
    for (int w = 0; w < windows; ++w) {
        const int first = w * window_frames;
        const int last = first + window_frames;
        if (busy(w)) {
            s += "; " + std::to_string(first + press_every) + "-" + std::to_string(last) + "/" +
                 std::to_string(press_every) + " press rightshoulder";
            s += "; " + std::to_string(first + 2) + "-" + std::to_string(last + 2) + "/" +
                 std::to_string(press_every) + " release rightshoulder";
        }
        s += "; " + std::to_string(last) + " sample";
    }
    return s + "; " + std::to_string(total_frames) + " key Escape";
}

struct Sample {
    bool busy;
    long spawned;
    long resident_kb;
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
    const long presses = windows / 2 * (window_frames / press_every);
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
        const long frame = static_cast<long>(w + 1) * window_frames;
        Sample sample{busy(w), reports.frame(frame).records - 10, -1, -1};
        for (const auto& driven : reports.frame(frame).driven) {
            std::sscanf(driven.c_str(), "sample: resident %ld kB, instances %ld", &sample.resident_kb,
                        &sample.instances);
        }
        samples.push_back(sample);
    }
    ASSERT_EQ(samples.back().spawned, presses) << "the last frames draw every entity";
    // Containers grow geometrically and the C library takes memory from the
    // system in steps, so one busy window may grow by more than its own
    // entities hold. What entities hold is therefore checked from the settled
    // start to each window, and quiet windows, whose frames allocate nothing
    // that lasts, must together stay within page noise.
    const Sample& settled = samples[settling_windows - 1];
    long quiet_growth_kb = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("window " + std::to_string(i) + (samples[i].busy ? " (spawning)" : " (quiet)"));
        ASSERT_GT(samples[i].resident_kb, 0) << "no sample";
        ASSERT_GT(samples[i].instances, 0) << "the instance list was not found";
        EXPECT_EQ(samples[i].instances, samples[0].instances);
        if (i < settling_windows || !resident_memory_tells) {
            continue;
        }
        if (!samples[i].busy) {
            quiet_growth_kb += std::max(0L, samples[i].resident_kb - samples[i - 1].resident_kb);
        }
        const long grown_kb = samples[i].resident_kb - settled.resident_kb;
        const long new_entities = samples[i].spawned - settled.spawned;
        EXPECT_LE(grown_kb, page_noise_kb + new_entities * entity_budget_kb)
            << settled.resident_kb << " kB when settled, " << samples[i].resident_kb << " kB now, " << new_entities
            << " entities spawned since";
    }
    if (resident_memory_tells) {
        EXPECT_LE(quiet_growth_kb, page_noise_kb) << "frames that spawn nothing keep no memory";
    }
    std::printf("%d frames in %.1f s; resident memory: %ld kB after the first window, %ld kB after the last; "
                "%ld entities spawned\n",
                total_frames, seconds, samples.front().resident_kb, samples.back().resident_kb,
                samples.back().spawned);
}
