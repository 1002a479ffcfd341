#pragma once
// What the frame floor and the engine-frame harness share, so that both draw
// the same picture and time it the same way: the window, the placement of the
// N sprites, the frame clock and the one line of results. Plain C++ and GLM:
// the floor links no engine code, and neither does this header.

#include <glm/glm.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace frame_scene {

constexpr int width = 640;
constexpr int height = 480;

// The sprite records of entity i: spread evenly over the level's ground
// (x -50..50, z -100..0, as the game scatters its first entities) by a
// low-discrepancy sequence, so every run and both programs draw the same
// scene. Characters take three layers each; 33 of them exist.
inline glm::vec3 spritePosition(std::size_t i) {
    const double n = static_cast<double>(i);
    const double u = std::fmod(0.5 + n * 0.7548776662466927, 1.0);
    const double v = std::fmod(0.5 + n * 0.5698402909980532, 1.0);
    return glm::vec3(static_cast<float>(-50.0 + 100.0 * u), 0.0f, static_cast<float>(-100.0 * v));
}

inline float spriteBaseImage(std::size_t i) {
    return static_cast<float>((i % 33) * 3);
}

struct Options {
    std::size_t entities = 10;
    // Frames drawn before timing starts: shader variants, first uploads.
    int warmup = 5;
    // Timing runs until both limits are reached; with 100000 sprites a
    // software rasteriser takes seconds per frame.
    int min_frames = 10;
    double min_seconds = 2.0;
    // Paced by another process: each frame waits for a line on standard
    // input and answers with its own duration (frame_compare.py).
    bool paced = false;
};

// Reads "<entities> [min_seconds | --paced]" after the program name.
inline Options parseOptions(int argc, char** argv) {
    Options options;
    if (argc > 1) {
        options.entities = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
    }
    if (argc > 2) {
        if (std::string(argv[2]) == "--paced") {
            options.paced = true;
        } else {
            options.min_seconds = std::strtod(argv[2], nullptr);
        }
    }
    return options;
}

// Frame times the way the game measures them: from one present to the next.
// Paced, a frame is timed from its go-ahead to its present, so that the
// other program's frames in between do not count.
class FrameClock {
public:
    explicit FrameClock(const Options& options) : options{options} {}

    // Call before each frame; false when a pacing process says stop.
    bool begin() {
        if (!options.paced) {
            return true;
        }
        char line[16];
        if (std::fgets(line, sizeof line, stdin) == nullptr || line[0] != 'g') {
            return false;
        }
        last = std::chrono::steady_clock::now();
        return true;
    }

    // Call once right after each swap; false once enough frames are timed.
    bool end() {
        const auto now = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - last).count();
        if (options.paced) {
            std::printf("frame %.3f\n", ms);
            std::fflush(stdout);
            return true;
        }
        if (frames_seen++ >= options.warmup) {
            times.push_back(ms);
            timed_ms += ms;
        }
        last = now;
        return static_cast<int>(times.size()) < options.min_frames || timed_ms < options.min_seconds * 1000.0;
    }

    double median() {
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        return n == 0 ? 0.0 : (n % 2 == 1 ? times[n / 2] : 0.5 * (times[n / 2 - 1] + times[n / 2]));
    }

    // One line of results when not paced: program, N, frames, median.
    void report(const char* program) {
        if (options.paced) {
            return;
        }
        const std::size_t frames = times.size();
        const double mid = median();
        std::printf("%s entities=%zu frames=%zu median_ms=%.3f\n", program, options.entities, frames, mid);
        std::fflush(stdout);
    }

private:
    Options options;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    int frames_seen = 0;
    double timed_ms = 0.0;
    std::vector<double> times;
};

} // namespace frame_scene
