#pragma once
// Reads what a window shows on an X display, for screenshots of the running
// game and for tests that look at its real frames.

#include <cstdint>
#include <string>
#include <vector>

namespace capture {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows from the top, three bytes a pixel

    const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// The contents of the first viewable window titled `title` on the display
// named by DISPLAY; an empty picture when there is none.
Picture window(const std::string& title);

// Writes the picture as a PNG file; false when the file cannot be written.
bool writePng(const Picture& picture, const std::string& path);

} // namespace capture
