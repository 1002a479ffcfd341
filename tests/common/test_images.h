#pragma once
// Small PNG files for the texture, image-set and level tests, encoded in
// memory with stb_image_write and written into a TempDir; and the pieces of
// PNG files built by hand, for files that no encoder would write.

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

inline std::string bigEndian32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

inline const std::string png_signature("\x89PNG\r\n\x1a\n", 8);

// A chunk of a PNG file: length, type, data and CRC.
inline std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian32(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian32(crc32(type + data));
}

// The header chunk of an 8-bit PNG of the given colour type.
inline std::string pngHeader(std::uint32_t width, std::uint32_t height, char colour_type) {
    return pngChunk("IHDR", bigEndian32(width) + bigEndian32(height) + std::string{8, colour_type, 0, 0, 0});
}

// An RGBA PNG whose header claims the given size and that holds no pixels.
inline std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
    return png_signature + pngHeader(width, height, 6) + pngChunk("IEND", "");
}

} // namespace testing_support
