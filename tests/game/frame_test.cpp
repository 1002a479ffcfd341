// One frame of the game as the frame loop runs it: physics step, the three
// systems, the renderer, on the bundled data, read back from the frame.

#include "common/game_services.h"
#include "common/gl_context.h"
#include "common/log_capture.h"
#include "common/program.h"
#include "common/temp_dir.h"
#include "ecs/components/physics_body.h"
#include "ecs/components/position.h"
#include "ecs/components/sprite.h"
#include "ecs/systems/physics_simulation.h"
#include "ecs/systems/sprite_animation.h"
#include "ecs/systems/sprite_render.h"
#include "graphics/camera.h"
#include "graphics/renderer.h"
#include "physics/engine.h"
#include "services/locator.h"

#include <stb/stb_image.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

using ecs::components::physics_body;
using ecs::components::position;
using ecs::components::sprite;

namespace {

constexpr int width = 640;
constexpr int height = 480;
constexpr float step = 1.0f / 60.0f;

using Rgb = std::array<int, 3>;

struct Image {
    std::vector<std::uint8_t> rgba;  // rows from the bottom, as GL reads them
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
};

Image readFrame() {
    Image image;
    image.rgba.resize(width * height * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    return image;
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
        const std::string path = testing_support::sourceDir() + "/data/images/characters/" +
                                 std::string(3 - number.size(), '0') + number + ".png";
        int channels = 0;
        stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
        if (pixels != nullptr) {
            rgba.assign(pixels, pixels + width * height * 4);
            stbi_image_free(pixels);
        }
    }

    const std::uint8_t* texel(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }

    // The opaque colours of the layer.
    std::vector<Rgb> colours() const {
        std::set<Rgb> found;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            if (rgba[i + 3] == 255) {
                found.insert({rgba[i], rgba[i + 1], rgba[i + 2]});
            }
        }
        return {found.begin(), found.end()};
    }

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

struct Box {
    int left = width, right = -1, bottom = height, top = -1;
    long pixels = 0;
    bool empty() const { return pixels == 0; }
    int area() const { return empty() ? 0 : (right - left + 1) * (top - bottom + 1); }
};

// The game's services, systems and registry, built as the start-up builds
// them, drawing into an offscreen frame of the window's size.
class GameFrame : public testing_support::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        testing_support::LogCapture quiet(spdlog::level::off);
        game = std::make_unique<testing_support::GameServices>(
            std::vector<std::string>{testing_support::sourceDir() + "/data"});
        systems.push_back(std::make_unique<ecs::systems::physics_simulation>());
        systems.push_back(std::make_unique<ecs::systems::sprite_animation>());
        systems.push_back(std::make_unique<ecs::systems::sprite_render>());
        target = std::make_unique<testing_support::OffscreenTarget>();
    }

    void TearDown() override {
        target.reset();
        systems.clear();
        game.reset();
        GLTest::TearDown();
    }

    // One frame; returns it with the sprites and, drawn again without any
    // submission, without them.
    std::pair<Image, Image> frame() {
        testing_support::LogCapture quiet(spdlog::level::off);
        game->engine->stepSimulation(step);
        for (auto& system : systems) {
            system->run(registry);
        }
        game->renderer->render();
        Image with = readFrame();
        game->renderer->render();
        return {with, readFrame()};
    }

    static Box difference(const Image& a, const Image& b) {
        Box box;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (a.at(x, y) != b.at(x, y)) {
                    box.left = std::min(box.left, x);
                    box.right = std::max(box.right, x);
                    box.bottom = std::min(box.bottom, y);
                    box.top = std::max(box.top, y);
                    ++box.pixels;
                }
            }
        }
        return box;
    }

    // Share of the pixels that differ between the frames whose colour is one of `colours`.
    static double matchingShare(const Image& with, const Image& without, const std::vector<Rgb>& colours) {
        long differing = 0, matching = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgb pixel = with.at(x, y);
                if (pixel == without.at(x, y)) {
                    continue;
                }
                ++differing;
                matching += std::any_of(colours.begin(), colours.end(), [&](const Rgb& c) { return close(pixel, c); });
            }
        }
        return differing == 0 ? 0.0 : double(matching) / double(differing);
    }

    std::unique_ptr<testing_support::GameServices> game;
    std::vector<std::unique_ptr<ecs::system>> systems;
    ecs::registry_type registry;
    std::unique_ptr<testing_support::OffscreenTarget> target;
};

} // namespace

TEST_F(GameFrame, ShowsTheLevelAndASpriteInItsLayersColours) {
    const auto entity = registry.create();
    registry.assign<position>(entity, glm::vec3(0.0f, 0.0f, -3.0f));
    registry.assign<sprite>(entity, 42.0f);
    const auto [with, without] = frame();

    // The level: the ground below the horizon is textured, not the clear colour.
    std::set<Rgb> ground;
    for (int x = 0; x < width; x += 8) {
        for (int y = 0; y < 100; y += 4) {
            ground.insert(without.at(x, y));
        }
    }
    EXPECT_EQ(ground.count({0, 0, 0}), 0u);
    EXPECT_GE(ground.size(), 8u) << "tiles show several colours";

    // The sprite stands 5 units ahead of the camera, facing it: its quad
    // spans x -0.5 to 0.5 and y 0 to 2 around its bottom centre. Map every
    // pixel of the quad back to its texel: where the art is uniform, an
    // opaque texel shows its own colour and a transparent one the level.
    const glm::mat4 clip = game->renderer->projection() * entt::service_locator<graphics::camera>::ref().view();
    const auto screen = [&](const glm::vec3& corner) {
        const glm::vec4 p = clip * glm::vec4(corner, 1.0f);
        return glm::vec2((p.x / p.w + 1.0f) * 0.5f * width, (p.y / p.w + 1.0f) * 0.5f * height);
    };
    const glm::vec2 low = screen({-0.5f, 0.0f, -3.0f});
    const glm::vec2 high = screen({0.5f, 2.0f, -3.0f});
    const Layer art(42);
    ASSERT_EQ(art.width, 96);
    long checked = 0, wrong = 0;
    for (int y = int(low.y) + 1; y < int(high.y); ++y) {
        for (int x = int(low.x) + 1; x < int(high.x); ++x) {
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
            wrong += opaque ? !close(with.at(x, y), {texel[0], texel[1], texel[2]}) : with.at(x, y) != without.at(x, y);
        }
    }
    EXPECT_GT(checked, 5000);
    EXPECT_LE(wrong, checked / 100) << "of " << checked << " pixels";
    // Nothing of the sprite lies outside its quad.
    const Box box = difference(with, without);
    EXPECT_GE(box.left, int(low.x) - 1);
    EXPECT_LE(box.right, int(high.x) + 1);
    EXPECT_GE(box.bottom, int(low.y) - 1);
    EXPECT_LE(box.top, int(high.y) + 1);
}

TEST_F(GameFrame, ASpawnedEntityAppearsFallsAndMovesAway) {
    const auto entity = registry.create();
    registry.assign<position>(entity, glm::vec3(0.0f, 0.0f, 0.0f));
    registry.assign<sprite>(entity, 0.0f);
    registry.assign<physics_body>(entity);
    const std::vector<Rgb> art = Layer(0).colours();

    std::vector<glm::vec3> path;
    std::vector<int> areas;
    for (int i = 0; i < 40; ++i) {
        const auto [with, without] = frame();
        const Box box = difference(with, without);
        ASSERT_FALSE(box.empty()) << "frame " << i;
        // Edge pixels mix the art with its transparent surroundings.
        EXPECT_GE(matchingShare(with, without, art), 0.7) << "frame " << i;
        path.push_back(registry.get<position>(entity).position);
        areas.push_back(box.area());
    }
    // The first frame draws the entity where it was made; from the second on
    // it follows its body, one unit higher, falling and moving along -z.
    EXPECT_EQ(path[0], glm::vec3(0.0f));
    EXPECT_NEAR(path[1].y, 1.0f, 0.01f);
    for (std::size_t i = 2; i < path.size(); ++i) {
        EXPECT_LT(path[i].y, path[i - 1].y) << "frame " << i;
        EXPECT_LT(path[i].z, path[i - 1].z) << "frame " << i;
    }
    EXPECT_LT(areas.back(), areas[5]) << "it grows smaller as it moves away";
}
