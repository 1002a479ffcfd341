// The real program played under Xvfb through a virtual game controller and
// the keyboard: the driver (common/game_driver.cpp) presses, holds and moves
// the controls from inside the game's frame loop, the probe
// (common/gl_probe.cpp) reports what each frame uploads and how the camera
// looks, and the game's log says what it did.

#include "common/probe.h"
#include "common/program.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

using testing_support::FramePicture;
using testing_support::FrameReport;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::Reports;
using testing_support::SpriteRecord;

namespace {

constexpr int width = 640;
constexpr int height = 480;

using Rgb = std::array<int, 3>;

Rgb rgbAt(const FramePicture& picture, int x, int y) {
    const std::uint8_t* p = picture.at(x, y);
    return {p[0], p[1], p[2]};
}

bool close(const Rgb& a, const Rgb& b) {
    // Texture arrays are stored with 5-6-5 bit colour.
    return std::abs(a[0] - b[0]) <= 10 && std::abs(a[1] - b[1]) <= 6 && std::abs(a[2] - b[2]) <= 10;
}

// One layer of the character art, rows from the top.
struct Layer {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    explicit Layer(int layer) {
        const std::string number = std::to_string(layer);
        const std::string path =
            testing_support::bundledData() + "/images/characters/" + std::string(3 - number.size(), '0') + number + ".png";
        int channels = 0;
        stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
        if (pixels != nullptr) {
            rgba.assign(pixels, pixels + width * height * 4);
            stbi_image_free(pixels);
        }
    }

    const std::uint8_t* texel(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }

    // True when the texel and its eight neighbours are alike, so that no
    // filter can mix another colour in.
    bool uniformAround(int x, int y) const {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = std::clamp(x + dx, 0, width - 1);
                const int ny = std::clamp(y + dy, 0, height - 1);
                if (!std::equal(texel(x, y), texel(x, y) + 4, texel(nx, ny))) {
                    return false;
                }
            }
        }
        return true;
    }
};

// The view matrix in force in a frame: the last one reported up to it.
glm::mat4 viewIn(const Reports& reports, long frame) {
    for (long f = frame; f >= 1; --f) {
        if (reports.frame(f).view) {
            return glm::make_mat4(reports.frame(f).view->data());
        }
    }
    return glm::mat4(0.0f);
}

// The frames (from 1) whose messages include `message`, counted by the one
// "Found static buffer" line that every frame logs.
std::vector<long> framesLogging(const ProgramRun& run, const std::string& message) {
    std::vector<long> frames;
    long frame = 1;
    for (const auto& m : run.messages()) {
        if (m == message) {
            frames.push_back(frame);
        }
        frame += m.rfind("Found static buffer: ", 0) == 0 ? 1 : 0;
    }
    return frames;
}

long framesRun(const ProgramRun& run) {
    long frames = 0;
    for (const auto& m : run.messages()) {
        frames += m.rfind("Found static buffer: ", 0) == 0 ? 1 : 0;
    }
    return frames;
}

// The records of spawned entities: they stand on x = 0 with image 0, where
// no entity of the random start-up world stands.
std::vector<SpriteRecord> spawnedIn(const FrameReport& frame) {
    std::vector<SpriteRecord> spawned;
    std::copy_if(frame.sprites.begin(), frame.sprites.end(), std::back_inserter(spawned),
                 [](const SpriteRecord& r) { return r.x == 0.0f && r.image == 0.0f; });
    return spawned;
}

struct Box {
    int left = width, right = -1, bottom = height, top = -1;
    long pixels = 0;
};

// The time of a log line's time stamp ("[MM/DD/YY HH/MM/SS:micros]", the
// game's local time), in seconds since the start of 2000 there, so that
// times compare right across midnight and across a change of the clocks
// for daylight saving; -1 for a line without one. Counted from 2000 rather
// than 1970, a double still resolves the microseconds. An hour that the
// clocks repeat is ambiguous in the stamps themselves: it is read as the
// first.
double loggedAt(const std::string& line) {
    int month = 0, day = 0, year = 0, hours = 0, minutes = 0, seconds = 0, micros = 0;
    const std::size_t open = line.find('[');
    if (open == std::string::npos || std::sscanf(line.c_str() + open, "[%d/%d/%d %d/%d/%d:%d]", &month, &day, &year,
                                                 &hours, &minutes, &seconds, &micros) != 7) {
        return -1.0;
    }
    const auto local = [](int years_since_2000, int month_of_year, int day_of_month, int h, int m, int s) {
        std::tm date{};
        date.tm_year = 100 + years_since_2000;
        date.tm_mon = month_of_year - 1;
        date.tm_mday = day_of_month;
        date.tm_hour = h;
        date.tm_min = m;
        date.tm_sec = s;
        date.tm_isdst = -1;
        return std::mktime(&date);
    };
    return std::difftime(local(year, month, day, hours, minutes, seconds), local(0, 1, 1, 0, 0, 0)) + micros * 1e-6;
}

} // namespace

// One play of the bundled level: the right stick tilts the view down onto
// the ground, where the start-up world has fallen out of sight; a fresh right
// shoulder press spawns an entity at the origin, which the same frame draws
// in its art's colours and which then falls and moves along -z; holding the
// button spawns nothing more, pressing it again spawns another; the left
// stick pans the view; Escape ends the run.
TEST(Play, SpawnsOnAFreshPressSteersTheViewAndEndsOnEscape) {
    testing_support::GameFolder game;
    const std::string picture_before = game.dir.path() + "/before.ppm";
    const std::string picture_spawn = game.dir.path() + "/spawn.ppm";
    // Frames that sleep 17 ms are longer than the physics step, so each of
    // them and the next steps the world exactly once.
    const std::string script = "2 attach; "
                               "3 axis righty 32767; 3-73 sleep 17; 73 axis righty 0; "
                               "80 picture " + picture_before + "; 80 press rightshoulder; "
                               "81 picture " + picture_spawn + "; 81-125 sleep 17; "
                               "120 release rightshoulder; 125 press rightshoulder; "
                               "130 axis leftx 32767; 140 axis leftx 0; "
                               "150 key Escape";
    ProgramOptions options;
    options.stop_on = "";
    options.stop_after = std::chrono::minutes(3);
    options.time_limit = std::chrono::minutes(3);
    testing_support::preloadProbe(options, script, 160);
    const ProgramRun run = game.run({testing_support::headlessData(), testing_support::bundledData()}, options);
    ASSERT_FALSE(run.timed_out);
    const Reports reports = testing_support::readReports(run.err);

    // Escape, pushed after frame 150, is seen by frame 151, which still runs
    // to its end; then the averages close the run.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(framesRun(run), 151);
    EXPECT_EQ(reports.frames.size(), 151u);
    const auto messages = run.messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2].rfind("Average frame time: ", 0), 0u) << messages[messages.size() - 2];
    EXPECT_EQ(messages.back().rfind("Average framerate: ", 0), 0u) << messages.back();
    for (const auto& line : run.lines()) {
        EXPECT_TRUE(line.rfind("info [", 0) == 0) << "nothing but info lines: " << line;
    }
    for (const auto& line : reports.driver) {
        EXPECT_EQ(line.find("failed"), std::string::npos) << line;
    }
    EXPECT_EQ(framesLogging(run, "Gamepad detected Virtual Controller"), std::vector<long>{3});

    // Spawning: once for the press held over forty frames, once for the next.
    EXPECT_EQ(framesLogging(run, "Creating new physics enabled entity 1 0"), (std::vector<long>{81, 126}));
    EXPECT_EQ(framesLogging(run, "Entity 10 added to physics system"), std::vector<long>{81});
    EXPECT_EQ(framesLogging(run, "Entity 11 added to physics system"), std::vector<long>{126});
    for (long frame = 1; frame <= 151; ++frame) {
        EXPECT_EQ(reports.frame(frame).records, frame <= 80 ? 10 : frame <= 125 ? 11 : 12) << "frame " << frame;
    }
    // Seen from the view tilted down, the world of the start-up, falling
    // since the first frames, stands below the ground.
    for (const auto& record : reports.frame(80).sprites) {
        ASSERT_LT(record.y, -4.0f) << "the start-up world has not fallen out of sight";
    }
    // The frame of the press draws the new entity where it was made; from the
    // next frame on it follows its body's centre, one unit higher, and every
    // frame steps the world once: it falls and moves along -z.
    ASSERT_EQ(spawnedIn(reports.frame(81)).size(), 1u);
    const SpriteRecord made = spawnedIn(reports.frame(81))[0];
    EXPECT_EQ(made.y, 0.0f);
    EXPECT_EQ(made.z, 0.0f);
    SpriteRecord before = made;
    for (long frame = 82; frame <= 125; ++frame) {
        const auto spawned = spawnedIn(reports.frame(frame));
        ASSERT_EQ(spawned.size(), 1u) << "frame " << frame;
        if (frame == 82) {
            EXPECT_NEAR(spawned[0].y, 1.0f, 0.01f);
        } else {
            EXPECT_LT(spawned[0].y, before.y) << "frame " << frame;
        }
        EXPECT_LT(spawned[0].z, before.z) << "frame " << frame;
        before = spawned[0];
    }
    EXPECT_LT(before.z, -3.0f) << "44 steps at 5 units a second";
    const auto second = spawnedIn(reports.frame(126));
    EXPECT_EQ(second.size(), 2u);
    EXPECT_EQ(std::count_if(second.begin(), second.end(), [](const SpriteRecord& r) { return r.y == 0.0f && r.z == 0.0f; }),
              1);

    // Steering: the right stick turns the view half a degree a frame, whatever
    // the frame's duration, from the frame after it moved to the one before
    // it came back; the left stick pans it sideways; nothing else moves it.
    std::vector<long> view_changes;
    for (long frame = 2; frame <= 151; ++frame) {
        if (reports.frame(frame).view) {
            view_changes.push_back(frame);
        }
    }
    std::vector<long> expected_changes;
    for (long frame = 4; frame <= 73; ++frame) {
        expected_changes.push_back(frame);
    }
    for (long frame = 131; frame <= 140; ++frame) {
        expected_changes.push_back(frame);
    }
    EXPECT_EQ(view_changes, expected_changes);
    const glm::mat4 tilted = viewIn(reports, 80);
    // The view's third row is the camera's backward direction.
    const float pitch = glm::degrees(std::asin(-tilted[1][2]));
    EXPECT_NEAR(pitch, -70 * 0.5f, 0.01f);
    const glm::vec3 eye = glm::inverse(tilted)[3];
    EXPECT_NEAR(glm::distance(eye, glm::vec3(0.0f, 1.0f, 2.0f)), 0.0f, 1e-4f) << "turning leaves the eye in place";
    glm::vec3 panned_from = eye;
    for (long frame = 131; frame <= 140; ++frame) {
        const glm::mat4 view = viewIn(reports, frame);
        const glm::vec3 at = glm::inverse(view)[3];
        EXPECT_GT(at.x, panned_from.x) << "frame " << frame;
        EXPECT_NEAR(at.y, eye.y, 1e-4f) << "frame " << frame;
        EXPECT_NEAR(at.z, eye.z, 1e-4f) << "frame " << frame;
        EXPECT_NEAR(view[1][2], tilted[1][2], 1e-6f) << "panning does not turn";
        panned_from = at;
    }

    // The frames before and of the spawn, as drawn.
    const FramePicture without = testing_support::readPicture(picture_before);
    const FramePicture with = testing_support::readPicture(picture_spawn);
    ASSERT_EQ(without.width, width);
    ASSERT_EQ(without.height, height);
    ASSERT_EQ(with.width, width);
    ASSERT_EQ(with.height, height);

    // The level fills the view with its textures. The headless shaders fetch
    // single texels from the mip levels that the GL made of the DXT1 arrays,
    // a few of which it left transparent: at most specks of the clear colour.
    std::set<Rgb> colours;
    long sampled = 0, black = 0;
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x += 2) {
            colours.insert(rgbAt(without, x, y));
            black += rgbAt(without, x, y) == Rgb{0, 0, 0};
            ++sampled;
        }
    }
    EXPECT_LE(black, sampled / 1000);
    EXPECT_GE(colours.size(), 50u);

    // The new sprite stands at the origin, its quad 1 unit wide and 2 high
    // around its bottom centre, square to the view. Map every pixel of the
    // quad back to its texel: where the art is uniform, an opaque texel shows
    // its own colour and a transparent one what the frame before showed.
    const glm::mat4 projection = glm::perspective(glm::radians(60.0f), 640.0f / 480.0f, 0.1f, 100.0f);
    const glm::vec4 anchor = tilted * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const auto screen = [&](float dx, float dy) {
        const glm::vec4 p = projection * (anchor + glm::vec4(dx, dy, 0.0f, 0.0f));
        return glm::vec2((p.x / p.w + 1.0f) * 0.5f * width, (p.y / p.w + 1.0f) * 0.5f * height);
    };
    const glm::vec2 low = screen(-0.5f, 0.0f);
    const glm::vec2 high = screen(0.5f, 2.0f);
    const Layer art(0);
    ASSERT_EQ(art.width, 96);
    long checked = 0, wrong = 0;
    for (int y = std::max(0, int(low.y) + 1); y < std::min(height, int(high.y)); ++y) {
        for (int x = std::max(0, int(low.x) + 1); x < std::min(width, int(high.x)); ++x) {
            const float u = (x + 0.5f - low.x) / (high.x - low.x);
            const float v = 1.0f - (y + 0.5f - low.y) / (high.y - low.y);
            const int tx = std::clamp(int(u * art.width), 0, art.width - 1);
            const int ty = std::clamp(int(v * art.height), 0, art.height - 1);
            if (!art.uniformAround(tx, ty)) {
                continue;
            }
            const std::uint8_t* texel = art.texel(tx, ty);
            const bool opaque = texel[3] == 255;
            ++checked;
            wrong += opaque ? !close(rgbAt(with, x, y), {texel[0], texel[1], texel[2]})
                            : rgbAt(with, x, y) != rgbAt(without, x, y);
        }
    }
    EXPECT_GT(checked, 5000);
    EXPECT_LE(wrong, checked / 100) << "of " << checked << " pixels";
    // Nothing else changed.
    Box box;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (rgbAt(with, x, y) != rgbAt(without, x, y)) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.bottom = std::min(box.bottom, y);
                box.top = std::max(box.top, y);
                ++box.pixels;
            }
        }
    }
    EXPECT_GT(box.pixels, 1000);
    EXPECT_GE(box.left, int(low.x) - 1);
    EXPECT_LE(box.right, int(high.x) + 1);
    EXPECT_GE(box.bottom, int(low.y) - 1);
    EXPECT_LE(box.top, int(high.y) + 1);
}

// The closing averages count every frame as it was measured, frames longer
// than a second too, which game time leaves out: on a slow machine all of
// them. Frames made long by the driver's sleep in the swap.
TEST(Play, AveragesCountEveryFrameLongerThanASecondToo) {
    const struct {
        const char* name;
        std::string script;
        long frames;
        long long_frames;
    } cases[] = {
        {"two long frames among short ones", "2-3 sleep 1100; 4 key Escape", 5, 2},
        {"every frame long", "1-3 sleep 1100; 2 key Escape", 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::GameFolder game;
        ProgramOptions options;
        options.stop_on = "";
        options.stop_after = std::chrono::minutes(2);
        options.time_limit = std::chrono::minutes(2);
        testing_support::preloadProbe(options, c.script);
        const ProgramRun run = game.run({testing_support::headlessData(), testing_support::bundledData()}, options);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_EQ(framesRun(run), c.frames);

        const auto lines = run.lines();
        const auto messages = run.messages();
        ASSERT_GE(messages.size(), 2u);
        float average_ms = 0.0f;
        float fps = 0.0f;
        ASSERT_EQ(std::sscanf(messages[messages.size() - 2].c_str(), "Average frame time: %f ms", &average_ms), 1)
            << messages[messages.size() - 2];
        ASSERT_EQ(std::sscanf(messages.back().c_str(), "Average framerate: %f FPS", &fps), 1) << messages.back();
        EXPECT_TRUE(std::isfinite(average_ms) && average_ms > 0.0f) << average_ms;
        EXPECT_TRUE(std::isfinite(fps) && fps > 0.0f) << fps;

        // The run went on from just before "Ready" to the end of its last
        // frame: at least from "Ready" to the last frame's request, at most
        // from "Generating entities" to the averages, and at least as long as
        // its sleeps. Each average is checked against that span on its own,
        // as one computed from the other would agree with it whatever the
        // span. The time stamps count whole microseconds, and the game's
        // clock is not the log's: ten microseconds either way.
        double generating = -1, ready = -1, last_request = -1, averages = -1;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const double at = loggedAt(lines[i]);
            generating = messages[i] == "Generating entities" ? at : generating;
            ready = messages[i] == "Ready" ? at : ready;
            last_request = messages[i].rfind("Found static buffer: ", 0) == 0 ? at : last_request;
            averages = messages[i].rfind("Average frame time: ", 0) == 0 ? at : averages;
        }
        ASSERT_GE(generating, 0.0);
        const double shortest_s = std::max(last_request - ready - 1e-5, 1.1 * double(c.long_frames));
        const double longest_s = averages - generating + 1e-5;
        ASSERT_LT(shortest_s, longest_s);
        const double total_ms = double(average_ms) * double(c.frames);
        EXPECT_GE(total_ms, shortest_s * 1000.0) << "average frame time " << average_ms << " ms";
        EXPECT_LE(total_ms, longest_s * 1000.0) << "average frame time " << average_ms << " ms";
        EXPECT_GE(double(fps), double(c.frames) / longest_s) << "average framerate " << fps << " FPS";
        EXPECT_LE(double(fps), double(c.frames) / shortest_s) << "average framerate " << fps << " FPS";
    }
}

TEST(Play, LogTimeStampsCountAcrossMidnightAndAChangeOfTheClocks) {
    const struct {
        const char* name;
        const char* zone;   // a POSIX rule, which needs no time zone files
        const char* before;
        const char* after;
    } cases[] = {
        {"New Year's midnight", "UTC0", "info [12/31/24 23/59/59:999999] a", "info [01/01/25 00/00/00:000001] b"},
        {"clocks going forward an hour at 02:00", "CET-1CEST,M3.5.0,M10.5.0/3", "info [03/29/26 01/59/59:999999] a",
         "info [03/29/26 03/00/00:000001] b"},
    };
    const char* saved = std::getenv("TZ");
    const std::string zone_before = saved != nullptr ? saved : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_NEAR(loggedAt(c.after) - loggedAt(c.before), 2e-6, 1e-7);
    }
    if (saved != nullptr) {
        setenv("TZ", zone_before.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
