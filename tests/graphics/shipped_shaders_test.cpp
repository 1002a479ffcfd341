// The game's fragment shaders (data/shaders) against the sampler state that
// the texture loader gives every image set: mipmaps for a filtered set and
// the GL's largest anisotropy. A surface seen at a grazing angle must keep
// more of its detail with that anisotropy than with none, which it does only
// when the sampler, not the shader, picks the level.

#include "graphics/imagesets.h"
#include "graphics/renderer.h"
#include "graphics/shader.h"
#include "graphics/spritepool.h"

#include "common/gl_context.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "common/test_images.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using testing_support::LogCapture;

namespace {

using namespace entt::literals;

// Small, for a software rasteriser, with the game's field of view and aspect.
constexpr int width = 320;
constexpr int height = 240;

glm::mat4 projection() {
    return glm::perspective(glm::radians(60.0f), static_cast<float>(width) / height, 0.1f, 100.0f);
}

// Grey noise, opaque, no texel black: fine detail at every scale, which each
// mip level averages away.
std::string noisePng(int w, int h) {
    std::vector<std::uint8_t> pixels;
    std::uint32_t state = 12345;
    for (int i = 0; i < w * h; ++i) {
        state = state * 1664525u + 1013904223u;
        const auto grey = static_cast<std::uint8_t>(32 + (state >> 24) % 224);
        pixels.insert(pixels.end(), {grey, grey, grey, 255});
    }
    return testing_support::encodePng(w, h, 4, pixels);
}

// Luminance of the frame in the target, rows from the bottom.
std::vector<float> readLuminance() {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<float> luminance(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < luminance.size(); ++i) {
        luminance[i] = 0.299f * rgba[4 * i] + 0.587f * rgba[4 * i + 1] + 0.114f * rgba[4 * i + 2];
    }
    return luminance;
}

struct Band {
    int x0, x1, y0, y1;  // half-open, y from the bottom
};

// Detail as the spread (standard deviation) of the discrete Laplacian over
// the pixels of a band that the draw covered, their neighbours included:
// blur lowers it, sharp texels raise it. The clear colour is the only black.
struct Detail {
    double spread = 0.0;
    int pixels = 0;
};

Detail detail(const std::vector<float>& l, const Band& band) {
    const auto at = [&](int x, int y) { return static_cast<double>(l[static_cast<std::size_t>(y) * width + x]); };
    double sum = 0.0;
    double squares = 0.0;
    Detail result;
    for (int y = std::max(band.y0, 1); y < std::min(band.y1, height - 1); ++y) {
        for (int x = std::max(band.x0, 1); x < std::min(band.x1, width - 1); ++x) {
            const double centre = at(x, y);
            const double left = at(x - 1, y), right = at(x + 1, y), below = at(x, y - 1), above = at(x, y + 1);
            if (centre == 0.0 || left == 0.0 || right == 0.0 || below == 0.0 || above == 0.0) {
                continue;
            }
            const double laplacian = 4.0 * centre - left - right - below - above;
            sum += laplacian;
            squares += laplacian * laplacian;
            ++result.pixels;
        }
    }
    if (result.pixels > 0) {
        const double mean = sum / result.pixels;
        result.spread = std::sqrt(squares / result.pixels - mean * mean);
    }
    return result;
}

// A noise image in a folder mounted before the game's data, loaded as a
// filtered image set by the game's loader; the game's shaders read from data/.
class ShippedShaders : public testing_support::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &largest);
        sources = std::make_unique<testing_support::MountedSources>(
            std::vector<std::string>{dir.path(), std::string(QUERNWICK_SOURCE_DIR) + "/data"});
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    }

    void TearDown() override {
        imagesets.unload();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glBindVertexArray(0);
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE0);
        sources.reset();
        GLTest::TearDown();
    }

    // Loads the noise image as the filtered set "noise"; returns its unit.
    int loadNoise(int w, int h) {
        dir.write("noise.png", noisePng(w, h));
        LogCapture quiet;
        imagesets.load(entt::hashed_string{"noise"}, true, {"noise.png"});
        return imagesets.get("noise"_hs);
    }

    // The loader leaves the largest anisotropy on the array; the comparison
    // draw lowers it to 1.
    static void setAnisotropy(int unit, GLfloat anisotropy) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glTexParameterf(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
    }

    // Draws the scene with the loader's anisotropy, then with 1. Where a
    // pixel's footprint is long and thin, the sampler with the largest
    // anisotropy reads a level several times finer: the band keeps at least
    // twice the detail. A shader that picks its own level gains little or
    // nothing from the anisotropy.
    template<typename Draw>
    void expectMoreDetailWithTheLargestAnisotropy(int unit, const Draw& draw, const Band& band, int min_pixels) {
        ASSERT_EQ(anisotropyOf(unit), largest) << "the loader's sampler state";
        const Detail with_largest = detail(draw(), band);
        setAnisotropy(unit, 1.0f);
        const Detail with_one = detail(draw(), band);
        EXPECT_GE(with_largest.pixels, min_pixels) << "the band lies on the drawn surface";
        EXPECT_EQ(with_one.pixels, with_largest.pixels);
        EXPECT_GT(with_largest.spread, 2.0 * with_one.spread)
            << "detail " << with_largest.spread << " with anisotropy " << largest << ", " << with_one.spread
            << " with 1";
    }

    static GLfloat anisotropyOf(int unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        GLfloat anisotropy = 0.0f;
        glGetTexParameterfv(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
        return anisotropy;
    }

    testing_support::TempDir dir;
    std::unique_ptr<testing_support::MountedSources> sources;
    graphics::Imagesets imagesets;
    GLfloat largest = 0.0f;
};

} // namespace

TEST_F(ShippedShaders, GroundKeepsItsDetailAtAGrazingAngle) {
    ASSERT_GE(largest, 4.0f) << "the GL offers too little anisotropy to compare";
    const int unit = loadNoise(64, 64);
    // Ground 16 wide and 64 deep, laid flat from just below the camera's
    // start (height 1, looking along -z) into the distance.
    std::string rows;
    for (int row = 0; row < 64; ++row) {
        rows += std::string(row == 0 ? "" : ", ") + "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]";
    }
    dir.write("level.toml", "[[surface]]\nposition = [-8, 0, 1]\nrotate = [-90, 0, 0]\nimageset = \"noise\"\n"
                            "tiles = [" + rows + "]\n");
    std::vector<graphics::Surface> level;
    {
        LogCapture quiet;
        level = graphics::loadLevel(imagesets, "level.toml");
    }
    ASSERT_EQ(level.size(), 1u);

    testing_support::OffscreenTarget target(width, height);
    graphics::shader tiles = graphics::shader::load(
        {{graphics::shader::Vertex, "shaders/tiles.vert"}, {graphics::shader::Fragment, "shaders/tiles.frag"}});
    tiles.use();
    tiles.uniform("projection_view")
        .set(projection() * glm::lookAt(glm::vec3(0, 1, 2), glm::vec3(0, 1, 1), glm::vec3(0, 1, 0)));
    const auto draw = [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        level[0].draw(tiles.uniform("texture_albedo"));
        return readLuminance();
    };

    // The horizon lies on row 120. Rows 90 to 110 see the ground 7 to 20
    // units away, where one pixel spans 2 to 6 texels across the view and 15
    // to 130 along it.
    expectMoreDetailWithTheLargestAnisotropy(unit, draw, Band{0, width, 90, 110}, 2000);

    tiles.unload();
    graphics::unloadLevel(level);
}

TEST_F(ShippedShaders, FilteredSpriteSetKeepsItsMipmapsAndAnisotropy) {
    ASSERT_GE(largest, 4.0f) << "the GL offers too little anisotropy to compare";
    // Half as wide as tall, like the quad: texels are square on the sprite.
    const int unit = loadNoise(96, 192);

    testing_support::OffscreenTarget target(width, height);
    graphics::shader sprites = graphics::shader::load(
        {{graphics::shader::Vertex, "shaders/spritepool.vert"}, {graphics::shader::Fragment, "shaders/spritepool.frag"}});
    sprites.use();
    graphics::SpritePool pool;
    {
        LogCapture quiet;
        pool.init(sprites, unit);
    }
    // A sprite facing the camera square on is sampled alike in both
    // directions. Standing upright (billboarding on) and seen from high
    // above, it is foreshortened: one pixel spans about one texel across it
    // and more than ten along it.
    const glm::vec3 centre(0.0f, 1.0f, 0.0f);
    const float pitch = glm::radians(86.0f);
    const glm::vec3 eye = centre + 2.4f * glm::vec3(0.0f, std::sin(pitch), std::cos(pitch));
    sprites.uniform("projection").set(projection());
    sprites.uniform("view").set(glm::lookAt(eye, centre, glm::vec3(0, 1, 0)));
    sprites.uniform("billboarding").set(1);
    graphics::Sprite record{{0.0f, 0.0f, 0.0f}, 0.0f};
    const auto draw = [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        LogCapture quiet;
        pool.render(&record, 1);
        return readLuminance();
    };

    expectMoreDetailWithTheLargestAnisotropy(unit, draw, Band{0, width, 0, height}, 1000);

    sprites.unload();
}
