#include "graphics/textures.h"

#include "common/gl_context.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "common/test_images.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using testing_support::LogCapture;
using testing_support::writeSolidPng;
using Rgba = std::array<std::uint8_t, 4>;

namespace {

const Rgba RED{255, 0, 0, 255};
const Rgba GREEN{0, 255, 0, 255};
const Rgba BLUE{0, 0, 255, 255};
const Rgba YELLOW{255, 255, 0, 255};

GLint integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

GLint level(GLenum target, GLint lod, GLenum name) {
    GLint value = -1;
    glGetTexLevelParameteriv(target, lod, name, &value);
    return value;
}

GLint parameter(GLenum target, GLenum name) {
    GLint value = -1;
    glGetTexParameteriv(target, name, &value);
    return value;
}

// Level 0 of the bound array, decompressed, layer after layer.
std::vector<std::uint8_t> arrayPixels() {
    const auto size = static_cast<std::size_t>(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH)) *
                      static_cast<std::size_t>(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_HEIGHT)) *
                      static_cast<std::size_t>(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH)) * 4;
    std::vector<std::uint8_t> pixels(size);
    glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

Rgba texel(const std::vector<std::uint8_t>& pixels, int width, int height, int x, int y, int layer) {
    const std::size_t at = ((static_cast<std::size_t>(layer) * height + y) * width + x) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

// DXT1 keeps colours at 5-6-5 bits.
::testing::AssertionResult near(const Rgba& actual, const Rgba& expected) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (std::abs(actual[i] - expected[i]) > 8) {
            return ::testing::AssertionFailure() << "got (" << +actual[0] << ", " << +actual[1] << ", " << +actual[2]
                                                 << ", " << +actual[3] << "), expected (" << +expected[0] << ", "
                                                 << +expected[1] << ", " << +expected[2] << ", " << +expected[3] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Image files in a fresh directory mounted as the virtual file system.
class Textures : public testing_support::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        sources = std::make_unique<testing_support::MountedSources>(std::vector<std::string>{dir.path()});
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    void TearDown() override {
        glDeleteTextures(static_cast<GLsizei>(made.size()), made.data());
        sources.reset();
        GLTest::TearDown();
    }

    GLuint keep(GLuint texture) {
        made.push_back(texture);
        return texture;
    }

    testing_support::TempDir dir;
    std::unique_ptr<testing_support::MountedSources> sources;
    std::vector<GLuint> made;
};

} // namespace

TEST_F(Textures, ArrayHoldsOneCompressedLayerPerFileInListOrder) {
    writeSolidPng(dir, "red.png", 8, 8, 4, RED);
    writeSolidPng(dir, "green.png", 8, 8, 4, GREEN);
    writeSolidPng(dir, "blue.png", 8, 8, 4, BLUE);
    LogCapture log;

    const GLuint array = keep(textures::loadArray(false, {"green.png", "blue.png", "red.png"}));

    EXPECT_NE(array, 0u);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D_ARRAY), static_cast<GLint>(array));
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_INTERNAL_FORMAT), 0x83F1);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_COMPRESSED), GL_TRUE);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH), 8);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_HEIGHT), 8);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH), 3);
    const auto pixels = arrayPixels();
    EXPECT_TRUE(near(texel(pixels, 8, 8, 3, 5, 0), GREEN));
    EXPECT_TRUE(near(texel(pixels, 8, 8, 7, 0, 1), BLUE));
    EXPECT_TRUE(near(texel(pixels, 8, 8, 0, 7, 2), RED));

    EXPECT_EQ(log.messages(spdlog::level::debug),
              (std::vector<std::string>{"Loaded image 'green.png', width=8 height=8 components=4",
                                        "Loaded image 'blue.png', width=8 height=8 components=4",
                                        "Loaded image 'red.png', width=8 height=8 components=4",
                                        "Loaded 3 images into texture array (8x8x4)"}));
    EXPECT_EQ(log.messages(spdlog::level::trace), (std::vector<std::string>{"ENTER -- loadArray", "EXIT -- loadArray"}));
}

TEST_F(Textures, FilteringChoosesSamplingAndMipmapsButAnisotropyIsAlwaysSet) {
    writeSolidPng(dir, "yellow.png", 8, 8, 4, YELLOW);
    GLfloat max_anisotropy = 0.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy);
    ASSERT_GT(max_anisotropy, 0.0f) << "the GL lacks anisotropic filtering";

    const struct {
        bool filtering;
        GLint min_filter;
        GLint mag_filter;
        GLint level1_width;  // 0: no mipmap level exists
    } cases[] = {
        {true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 4},
        {false, GL_NEAREST, GL_NEAREST, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filtering ? "filtered" : "not filtered");
        keep(textures::loadArray(c.filtering, {"yellow.png"}));
        EXPECT_EQ(parameter(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER), c.min_filter);
        EXPECT_EQ(parameter(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER), c.mag_filter);
        EXPECT_EQ(parameter(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(parameter(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 1, GL_TEXTURE_WIDTH), c.level1_width);
        GLfloat anisotropy = -1.0f;
        glGetTexParameterfv(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
        EXPECT_EQ(anisotropy, max_anisotropy);
    }
}

TEST_F(Textures, ArrayTakesTheLargestSizeAndEachFileKeepsItsOwn) {
    writeSolidPng(dir, "wide.png", 8, 4, 4, RED);
    writeSolidPng(dir, "tall.png", 4, 12, 4, BLUE);
    LogCapture log;

    keep(textures::loadArray(false, {"wide.png", "tall.png"}));

    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH), 8);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_HEIGHT), 12);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH), 2);
    const auto pixels = arrayPixels();
    EXPECT_TRUE(near(texel(pixels, 8, 12, 7, 3, 0), RED));
    EXPECT_TRUE(near(texel(pixels, 8, 12, 3, 11, 1), BLUE));
    EXPECT_TRUE(log.contains("Loaded 2 images into texture array (8x12x4)"));
}

TEST_F(Textures, GreyAndColourFilesAreStoredAsRgbaButReportTheirOwnChannels) {
    writeSolidPng(dir, "grey.png", 4, 4, 1, {255, 0, 0, 0});
    writeSolidPng(dir, "grey_alpha.png", 4, 4, 2, {0, 255, 0, 0});
    writeSolidPng(dir, "rgb.png", 4, 4, 3, {0, 0, 255, 0});
    LogCapture log;

    keep(textures::loadArray(false, {"grey.png", "grey_alpha.png", "rgb.png"}));

    const auto pixels = arrayPixels();
    EXPECT_TRUE(near(texel(pixels, 4, 4, 1, 1, 0), {255, 255, 255, 255}));
    // Grey 0 with full alpha: black, opaque.
    EXPECT_TRUE(near(texel(pixels, 4, 4, 1, 1, 1), {0, 0, 0, 255}));
    EXPECT_TRUE(near(texel(pixels, 4, 4, 1, 1, 2), {0, 0, 255, 255}));
    EXPECT_EQ(log.messages(spdlog::level::debug),
              (std::vector<std::string>{"Loaded image 'grey.png', width=4 height=4 components=1",
                                        "Loaded image 'grey_alpha.png', width=4 height=4 components=2",
                                        "Loaded image 'rgb.png', width=4 height=4 components=3",
                                        "Loaded 3 images into texture array (4x4x3)"}));
}

TEST_F(Textures, EmptyListGivesAnEmptyArray) {
    LogCapture log;

    const GLuint array = keep(textures::loadArray(true, {}));

    EXPECT_NE(array, 0u);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D_ARRAY), static_cast<GLint>(array));
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH), 0);
    EXPECT_EQ(log.messages(spdlog::level::debug),
              std::vector<std::string>{"Loaded 0 images into texture array (0x0x0)"});
}

TEST_F(Textures, UndecodableFileKeepsAnEmptyLayerAndGivesNoSize) {
    writeSolidPng(dir, "red.png", 4, 4, 4, RED);
    dir.write("broken.png", "not an image at all");
    writeSolidPng(dir, "blue.png", 8, 4, 4, BLUE);
    LogCapture log;

    keep(textures::loadArray(false, {"broken.png", "red.png", "blue.png"}));

    // The failed file takes layer 0, so the others keep their numbers.
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH), 3);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH), 8);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_HEIGHT), 4);
    const auto pixels = arrayPixels();
    EXPECT_TRUE(near(texel(pixels, 8, 4, 1, 1, 1), RED));
    EXPECT_TRUE(near(texel(pixels, 8, 4, 5, 3, 2), BLUE));

    EXPECT_EQ(log.messages(spdlog::level::err), std::vector<std::string>{"Could not load texture: broken.png"});
    EXPECT_EQ(log.messages(spdlog::level::debug),
              (std::vector<std::string>{"Loaded image 'red.png', width=4 height=4 components=4",
                                        "Loaded image 'blue.png', width=8 height=4 components=4",
                                        "Loaded 3 images into texture array (8x4x4)"}));
}

TEST_F(Textures, MissingFileThrowsBeforeAnyTextureExists) {
    writeSolidPng(dir, "red.png", 4, 4, 4, RED);

    try {
        textures::loadArray(false, {"red.png", "missing.png"});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "File could not be read: missing.png");
    }
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D_ARRAY), 0);
    EXPECT_THROW(textures::load("missing.png"), std::invalid_argument);
}

TEST_F(Textures, SingleTextureKeepsTheFilesChannelsForAnyRowWidth) {
    // Three pixels a row: rows of 1 and 3 channels are not 4-byte aligned.
    const struct {
        int channels;
        GLint format;
    } cases[] = {{1, GL_RED}, {2, GL_RG}, {3, GL_RGB}, {4, GL_RGBA}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < 3 * 2 * c.channels; ++i) {
            pixels.push_back(static_cast<std::uint8_t>(10 + 7 * i));
        }
        const std::string name = "image" + std::to_string(c.channels) + ".png";
        dir.write(name, testing_support::encodePng(3, 2, c.channels, pixels));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        LogCapture log;

        const GLuint texture = keep(textures::load(name));

        ASSERT_NE(texture, 0u);
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture));
        EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), 8) << "the caller's alignment comes back";
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(level(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 0);

        std::vector<std::uint8_t> stored(pixels.size());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, static_cast<GLenum>(c.format), GL_UNSIGNED_BYTE, stored.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        EXPECT_EQ(stored, pixels);

        EXPECT_EQ(log.messages(spdlog::level::info),
                  (std::vector<std::string>{"Loading " + name, "Loading image '" + name + "', width=3 height=2 components=" +
                                                                   std::to_string(c.channels)}));
        EXPECT_EQ(log.messages(spdlog::level::trace), (std::vector<std::string>{"ENTER -- load", "EXIT -- load"}));
    }
}

TEST_F(Textures, SingleTextureFromAnUndecodableFileIsZero) {
    dir.write("broken.png", "\x89PNG but nothing after");
    glBindTexture(GL_TEXTURE_2D, 0);
    LogCapture log;

    EXPECT_EQ(textures::load("broken.png"), 0u);

    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(log.messages(spdlog::level::info), std::vector<std::string>{"Loading broken.png"});
    EXPECT_EQ(log.messages(spdlog::level::err), std::vector<std::string>{"Could not load texture: broken.png"});
}
