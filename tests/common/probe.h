#pragma once
// The GL probe (gl_probe.cpp) and the game driver (game_driver.cpp), which
// the end-to-end tests preload into the real program, and what they report
// on its standard error, read back frame by frame.

#include "common/program.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Preloads the probe into the program, with the records of the first
// `recorded_uploads` sprite uploads reported, and the driver with `script`
// when there is one (see game_driver.cpp for the script's words). Under the
// sanitizers the runtime stays first and is told not to insist on it.
void preloadProbe(ProgramOptions& options, const std::string& script = "", long recorded_uploads = 1);

struct SpriteRecord {
    float x, y, z, image;
};

// One frame of the game as the probe and the driver saw it.
struct FrameReport {
    long records = -1;                          // the frame's sprite upload; -1: none seen
    std::vector<SpriteRecord> sprites;          // its records, for the first uploads
    std::optional<std::array<float, 16>> view;  // the view matrix, when it changed in this frame
    std::vector<std::string> driven;            // what the driver did at the frame's swap
};

struct Reports {
    std::vector<std::string> probe;   // the probe's lines, in order, without the prefix
    std::vector<std::string> driver;  // the driver's lines, in order, without the prefix
    std::vector<FrameReport> frames;  // frames[0] is the first frame

    // The frame numbered `frame` from 1; an empty report for a frame not seen.
    const FrameReport& frame(long frame) const;
};

Reports readReports(const std::string& err);

// A picture that the driver took of a frame: rows from the bottom, as GL
// counts them, three bytes a pixel. Empty when the file cannot be read.
struct FramePicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

FramePicture readPicture(const std::string& path);

} // namespace testing_support
