/*
 * Builds the environment that preloads the GL probe, and optionally the game driver, into a child
 * program, then turns the child's standard error back into per-frame reports. readReports keeps
 * the driver and probe lines in order and files each one under a frame number. Driver lines go by
 * their "frame N:" prefix, upload counts by their upload number, sprite lines under the latest
 * upload, and a view matrix under the frame after the latest upload. readPicture loads a binary P6
 * file with a maximum value of 255 and flips its rows so that row 0 is the bottom.
 */
#include "common/probe.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

void preloadProbe(ProgramOptions& options, const std::string& script, long recorded_uploads) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Adjacent-literal concatenation, so QUERNWICK_GL_PROBE must expand to a string literal.
    std::string preload = "LD_PRELOAD=" QUERNWICK_GL_PROBE;
    if (!script.empty()) {
        // LD_PRELOAD takes a space-separated list; the driver loads after the probe.
        preload += " " QUERNWICK_GAME_DRIVER;
        options.environment.push_back("QUERNWICK_DRIVER=" + script);
    }
    options.environment.push_back(preload);
    options.environment.push_back("QUERNWICK_PROBE_RECORDS=" + std::to_string(recorded_uploads));
    // Keeps any existing ASAN_OPTIONS. For example "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    options.environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                                  "verify_asan_link_order=0");
}

const FrameReport& Reports::frame(long number) const {
    // A default report has records -1 and empty lists, so a frame that was never seen reads as
    // having no upload.
    static const FrameReport none;
    return number >= 1 && number <= static_cast<long>(frames.size()) ? frames[static_cast<std::size_t>(number - 1)]
                                                                       : none;
}

Reports readReports(const std::string& err) {
    Reports reports;
    // Within a frame the renderer sets the view before it uploads the
    // sprites, and the driver acts at the swap after both.
    long uploads = 0;
    // Grows frames so that frame N exists; frames whose numbers were skipped stay as default
    // reports.
    const auto frame = [&reports](long number) -> FrameReport& {
        if (static_cast<long>(reports.frames.size()) < number) {
            reports.frames.resize(static_cast<std::size_t>(number));
        }
        return reports.frames[static_cast<std::size_t>(number - 1)];
    };
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("game-driver: ", 0) == 0) {
            // 13 is the length of "game-driver: ".
            const std::string text = line.substr(13);
            reports.driver.push_back(text);
            long number = 0;
            int used = 0;
            // %n counts the characters consumed, so used > 0 proves the whole "frame N: " matched.
            // For "frame 3: pressed x", used is 9 and frame 3 gets "pressed x".
            if (std::sscanf(text.c_str(), "frame %ld: %n", &number, &used) == 1 && used > 0 && number >= 1) {
                frame(number).driven.push_back(text.substr(static_cast<std::size_t>(used)));
            }
            continue;
        }
        if (line.rfind("gl-probe: ", 0) != 0) {
            continue;
        }
        // 10 is the length of "gl-probe: "; lines that are neither uploads, sprites nor views stay
        // only in reports.probe.
        const std::string text = line.substr(10);
        reports.probe.push_back(text);
        long number = 0;
        long records = 0;
        SpriteRecord record{};
        std::array<float, 16> m{};
        if (std::sscanf(text.c_str(), "upload %ld: %ld records", &number, &records) == 2 && number >= 1) {
            uploads = number;
            frame(number).records = records;
        } else if (std::sscanf(text.c_str(), "sprite %f %f %f %f", &record.x, &record.y, &record.z, &record.image) ==
                       4 &&
                   uploads >= 1) {
            frame(uploads).sprites.push_back(record);
        } else if (std::sscanf(text.c_str(), "view %f %f %f %f %f %f %f %f %f %f %f %f %f %f %f %f", &m[0], &m[1],
                               &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8], &m[9], &m[10], &m[11], &m[12], &m[13],
                               &m[14], &m[15]) == 16) {
            // The view is set before its frame's upload, so after upload 2 a view line belongs to
            // frame 3.
            frame(uploads + 1).view = m;
        }
    }
    return reports;
}

FramePicture readPicture(const std::string& path) {
    FramePicture picture;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    // Consumes the single whitespace character after the maximum value, which separates the header
    // from the binary pixels.
    in.get();
    if (!in || magic != "P6" || width <= 0 || height <= 0 || depth != 255) {
        return picture;
    }
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> rgb(row * static_cast<std::size_t>(height));
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    // A file shorter than width × height × 3 bytes yields an empty picture.
    if (!in) {
        return picture;
    }
    // The file's rows run from the top.
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(rgb.size());
    for (int y = 0; y < height; ++y) {
        // File row height-1-y becomes picture row y. With a height of 480, the file's last row
        // becomes row 0 and its first row becomes row 479.
        std::copy(rgb.begin() + static_cast<long>(row * static_cast<std::size_t>(height - 1 - y)),
                  rgb.begin() + static_cast<long>(row * static_cast<std::size_t>(height - y)),
                  picture.rgb.begin() + static_cast<long>(row * static_cast<std::size_t>(y)));
    }
    return picture;
}

} // namespace testing_support
