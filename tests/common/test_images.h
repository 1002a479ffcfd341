#pragma once
// Small PNG files for the texture, image-set and level tests, encoded in
// memory with stb_image_write and written into a TempDir.

#include "common/temp_dir.h"

#include <stb/stb_image_write.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// The PNG bytes of width x height pixels with `channels` channels each, rows
// tightly packed from the top.
inline std::string encodePng(int width, int height, int channels, const std::vector<std::uint8_t>& pixels) {
    std::string png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        },
        &png, width, height, channels, pixels.data(), width * channels);
    return png;
}

// A PNG whose every pixel is the first `channels` bytes of `pixel`; returns
// the file's absolute path.
inline std::string writeSolidPng(const TempDir& dir, const std::string& name, int width, int height, int channels,
                                 std::array<std::uint8_t, 4> pixel) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < width * height; ++i) {
        pixels.insert(pixels.end(), pixel.begin(), pixel.begin() + channels);
    }
    return dir.write(name, encodePng(width, height, channels, pixels));
}

} // namespace testing_support
