/*
 * Checks the texture loaders: loadArray decodes a list of image files into one compressed 2D array
 * texture with a layer per file in list order, and load makes a single uncompressed 2D texture.
 * The Textures fixture mounts a temporary directory as the only file source, clears texture
 * bindings, and deletes every texture passed to keep in TearDown. Helpers query GL state, read the
 * array's level 0 back as RGBA, compare texels within the tolerance of compressed colour, and
 * hand-build PNG files, stored zlib data included, to reach decoder paths an encoder never writes.
 * The tests cover sizes, channels, filtering, undecodable and refused files, a memory budget per
 * set, and how GL errors are logged and drained.
 */
#include "graphics/textures.h"

#include "common/gl_context.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "common/test_images.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using testing_support::bigEndian32;
using testing_support::LogCapture;
using testing_support::png_signature;
using testing_support::pngChunk;
using testing_support::pngClaiming;
using testing_support::pngHeader;
using testing_support::writeSolidPng;
using Rgba = std::array<std::uint8_t, 4>;

namespace {

// Opaque primary colours, far enough apart that compression error never turns one into another
// within near's tolerance.
const Rgba RED{255, 0, 0, 255};
const Rgba GREEN{0, 255, 0, 255};
const Rgba BLUE{0, 0, 255, 255};
const Rgba YELLOW{255, 255, 0, 255};

// Each query starts from -1, so a query that writes nothing shows as -1 rather than as a plausible
// zero.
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
    // Width times height times depth times four bytes; glGetTexImage decompresses every layer to
    // RGBA at this size. The array must be bound on the active unit, which loadArray leaves it.
    const auto size = static_cast<std::size_t>(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH)) *
                      static_cast<std::size_t>(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_HEIGHT)) *
                      static_cast<std::size_t>(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH)) * 4;
    std::vector<std::uint8_t> pixels(size);
    glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

Rgba texel(const std::vector<std::uint8_t>& pixels, int width, int height, int x, int y, int layer) {
    // Layers follow one another, each row by row: in an 8x12 array, texel (3, 11) of layer 1
    // starts at byte ((1 * 12 + 11) * 8 + 3) * 4 = 748.
    const std::size_t at = ((static_cast<std::size_t>(layer) * height + y) * width + x) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

// DXT1 keeps colours at 5-6-5 bits.
::testing::AssertionResult near(const Rgba& actual, const Rgba& expected) {
    for (std::size_t i = 0; i < 4; ++i) {
        // Up to 8 per channel is allowed for the rounding of 5- and 6-bit colour; the unary plus
        // prints bytes as numbers, not characters.
        if (std::abs(actual[i] - expected[i]) > 8) {
            return ::testing::AssertionFailure() << "got (" << +actual[0] << ", " << +actual[1] << ", " << +actual[2]
                                                 << ", " << +actual[3] << "), expected (" << +expected[0] << ", "
                                                 << +expected[1] << ", " << +expected[2] << ", " << +expected[3] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// An IDAT chunk holding `raw` (filter bytes included) in one stored zlib block.
std::string storedIdat(const std::string& raw) {
    // Adler-32 of the raw bytes, which the zlib trailer carries: a sums the bytes and b sums the
    // running values of a, both modulo 65521.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const char byte : raw) {
        a = (a + static_cast<unsigned char>(byte)) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block carries its length and that length's one's complement, each as two
    // little-endian bytes, so raw must be shorter than 65536 bytes.
    const auto length = static_cast<std::uint16_t>(raw.size());
    const auto inverse = static_cast<std::uint16_t>(~length);
    // The checksum goes last, big-endian, with b in the high half.
    const std::string zlib = std::string{0x78, 0x01, 0x01} +
                             std::string{static_cast<char>(length & 0xff), static_cast<char>(length >> 8),
                                         static_cast<char>(inverse & 0xff), static_cast<char>(inverse >> 8)} +
                             raw + bigEndian32((b << 16) | a);
    return pngChunk("IDAT", zlib);
}

// A 4x4 RGBA image of byte 200 written in another format, to check that the loaders take only PNG.
std::string encodedWith(int (*write)(stbi_write_func*, void*, int, int, int, const void*)) {
    const std::vector<std::uint8_t> pixels(4 * 4 * 4, 200);
    std::string bytes;
    // A lambda without captures converts to the plain function pointer stb's writers take; each
    // chunk they emit is appended to bytes through the context pointer.
    write([](void* context, void* data, int size) {
              static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
          },
          &bytes, 4, 4, 4, pixels.data());
    return bytes;
}

// Image files in a fresh directory mounted as the virtual file system.
class Textures : public testing_support::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // The temporary directory is the only source, so every file a test loads is one it wrote.
        sources = std::make_unique<testing_support::MountedSources>(std::vector<std::string>{dir.path()});
        // Unit 0 with nothing bound, so a nonzero binding after a call can only come from the
        // loader.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    void TearDown() override {
        // Zero, which failed loads return, is ignored by glDeleteTextures, so every result can be
        // kept.
        glDeleteTextures(static_cast<GLsizei>(made.size()), made.data());
        sources.reset();
        GLTest::TearDown();
    }

    // Records the name for TearDown and passes it through, so a load can be wrapped in place.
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

    // Green is listed first, so it is layer 0, blue layer 1 and red layer 2, whatever the names.
    const GLuint array = keep(textures::loadArray(false, {"green.png", "blue.png", "red.png"}));

    EXPECT_NE(array, 0u);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D_ARRAY), static_cast<GLint>(array));
    // The level's internal format must equal this compressed format, and the GL must also report
    // the level as compressed.
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_INTERNAL_FORMAT), 0x83F1);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_COMPRESSED), GL_TRUE);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH), 8);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_HEIGHT), 8);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH), 3);
    const auto pixels = arrayPixels();
    // Solid images make any texel stand for its layer; each is taken from a different corner
    // region.
    EXPECT_TRUE(near(texel(pixels, 8, 8, 3, 5, 0), GREEN));
    EXPECT_TRUE(near(texel(pixels, 8, 8, 7, 0, 1), BLUE));
    EXPECT_TRUE(near(texel(pixels, 8, 8, 0, 7, 2), RED));

    // One line per decoded file in list order, then a summary with the image count and the array's
    // size.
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
    // Without the extension this stays 0, and the assertion stops the test before the anisotropy
    // check means nothing.
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy);
    ASSERT_GT(max_anisotropy, 0.0f) << "the GL lacks anisotropic filtering";

    // Filtering brings trilinear sampling and mipmaps, so level 1 of an 8x8 image is 4 wide;
    // without it sampling is nearest and level 1 does not exist, which the GL reports as width 0.
    const struct {
        bool filtering;
        GLint min_filter;
        GLint mag_filter;
        GLint level1_width;  // 0: no mipmap level exists
    } cases[] = {
        {true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 4},
        {false, GL_NEAREST, GL_NEAREST, 0},
    };
    // The same file is loaded once per case, each into a new array that becomes the bound one.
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
        // Exact float equality: the loader must set the GL's own maximum whether or not filtering
        // is on.
        EXPECT_EQ(anisotropy, max_anisotropy);
    }
}

TEST_F(Textures, ArrayTakesTheLargestSizeAndEachFileKeepsItsOwn) {
    writeSolidPng(dir, "wide.png", 8, 4, 4, RED);
    writeSolidPng(dir, "tall.png", 4, 12, 4, BLUE);
    LogCapture log;

    keep(textures::loadArray(false, {"wide.png", "tall.png"}));

    // The array is 8x12, the largest width and the largest height of any file, although no one
    // file is that size.
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH), 8);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_HEIGHT), 12);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH), 2);
    const auto pixels = arrayPixels();
    // (7, 3) is the far corner of the 8x4 image in layer 0 and (3, 11) that of the 4x12 image in
    // layer 1; texels outside each image are not checked.
    EXPECT_TRUE(near(texel(pixels, 8, 12, 7, 3, 0), RED));
    EXPECT_TRUE(near(texel(pixels, 8, 12, 3, 11, 1), BLUE));
    EXPECT_TRUE(log.contains("Loaded 2 images into texture array (8x12x4)"));
}

TEST_F(Textures, GreyAndColourFilesAreStoredAsRgbaButReportTheirOwnChannels) {
    // Only the first channels of each colour count for these images, as the expected texels show:
    // grey 255, grey 0 with alpha 255, and blue without alpha.
    writeSolidPng(dir, "grey.png", 4, 4, 1, {255, 0, 0, 0});
    writeSolidPng(dir, "grey_alpha.png", 4, 4, 2, {0, 255, 0, 0});
    writeSolidPng(dir, "rgb.png", 4, 4, 3, {0, 0, 255, 0});
    LogCapture log;

    keep(textures::loadArray(false, {"grey.png", "grey_alpha.png", "rgb.png"}));

    const auto pixels = arrayPixels();
    // Grey 255 becomes opaque white, and an image with no alpha comes out fully opaque.
    EXPECT_TRUE(near(texel(pixels, 4, 4, 1, 1, 0), {255, 255, 255, 255}));
    // Grey 0 with full alpha: black, opaque.
    EXPECT_TRUE(near(texel(pixels, 4, 4, 1, 1, 1), {0, 0, 0, 255}));
    EXPECT_TRUE(near(texel(pixels, 4, 4, 1, 1, 2), {0, 0, 255, 255}));
    // Debug lines give each file's own channel count though every layer is stored as RGBA; the
    // summary's last figure is 3 here, as rgb.png, the last file, has three channels.
    EXPECT_EQ(log.messages(spdlog::level::debug),
              (std::vector<std::string>{"Loaded image 'grey.png', width=4 height=4 components=1",
                                        "Loaded image 'grey_alpha.png', width=4 height=4 components=2",
                                        "Loaded image 'rgb.png', width=4 height=4 components=3",
                                        "Loaded 3 images into texture array (4x4x3)"}));
}

TEST_F(Textures, EmptyListGivesAnEmptyArray) {
    LogCapture log;

    // Even with no files a texture name is made and left bound; turning filtering on does not fail
    // on the empty array.
    const GLuint array = keep(textures::loadArray(true, {}));

    EXPECT_NE(array, 0u);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D_ARRAY), static_cast<GLint>(array));
    // The summary reports 0 images and a size of 0x0x0.
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH), 0);
    EXPECT_EQ(log.messages(spdlog::level::debug),
              std::vector<std::string>{"Loaded 0 images into texture array (0x0x0)"});
}

TEST_F(Textures, UndecodableFileKeepsAnEmptyLayerAndGivesNoSize) {
    writeSolidPng(dir, "red.png", 4, 4, 4, RED);
    dir.write("broken.png", "not an image at all");
    writeSolidPng(dir, "blue.png", 8, 4, 4, BLUE);
    LogCapture log;

    // The broken file is listed first, to show that a failure at layer 0 does not shift the
    // others.
    keep(textures::loadArray(false, {"broken.png", "red.png", "blue.png"}));

    // The failed file takes layer 0, so the others keep their numbers.
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH), 3);
    // Size comes only from decoded files: 8 wide from blue.png, 4 high from both.
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH), 8);
    EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_HEIGHT), 4);
    const auto pixels = arrayPixels();
    EXPECT_TRUE(near(texel(pixels, 8, 4, 1, 1, 1), RED));
    EXPECT_TRUE(near(texel(pixels, 8, 4, 5, 3, 2), BLUE));

    // The broken file is reported once as an error and gets no debug line.
    EXPECT_EQ(log.messages(spdlog::level::err), std::vector<std::string>{"Could not load texture: broken.png"});
    EXPECT_EQ(log.messages(spdlog::level::debug),
              (std::vector<std::string>{"Loaded image 'red.png', width=4 height=4 components=4",
                                        "Loaded image 'blue.png', width=8 height=4 components=4",
                                        "Loaded 3 images into texture array (8x4x4)"}));
}

TEST_F(Textures, MissingFileThrowsBeforeAnyTextureExists) {
    writeSolidPng(dir, "red.png", 4, 4, 4, RED);

    try {
        // missing.png comes after a readable file, yet the check below finds nothing bound: the
        // read failure is thrown before any texture is made.
        textures::loadArray(false, {"red.png", "missing.png"});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "File could not be read: missing.png");
    }
    // Nothing was bound in SetUp, so any leftover binding would come from the failed call.
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D_ARRAY), 0);
    // The single loader throws the same exception type for a file that is not there.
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
        // Values 10, 17, 24 and on, up to 171 for the last of 24 bytes, so no two bytes in an
        // image are equal and a shifted row shows as a mismatch.
        for (int i = 0; i < 3 * 2 * c.channels; ++i) {
            pixels.push_back(static_cast<std::uint8_t>(10 + 7 * i));
        }
        const std::string name = "image" + std::to_string(c.channels) + ".png";
        dir.write(name, testing_support::encodePng(3, 2, c.channels, pixels));
        // Rows here are 3, 6, 9 or 12 bytes, none a multiple of 8, so this alignment would misread
        // the second row unless the loader sets its own; the check after the load requires this
        // value to come back.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        LogCapture log;

        const GLuint texture = keep(textures::load(name));

        ASSERT_NE(texture, 0u);
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture));
        EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), 8) << "the caller's alignment comes back";
        // Single textures take linear filtering, clamped edges and no mipmap level, whatever the
        // channel count.
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        // Width 0 for level 1 means no mipmap was made.
        EXPECT_EQ(level(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 0);

        std::vector<std::uint8_t> stored(pixels.size());
        // Packing at 1 reads rows back tightly, matching the encoded pixels; both alignments then
        // return to 4, the GL default, for the next case.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, static_cast<GLenum>(c.format), GL_UNSIGNED_BYTE, stored.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        EXPECT_EQ(stored, pixels);

        // Two info lines, the second giving the file's size and its own channel count.
        EXPECT_EQ(log.messages(spdlog::level::info),
                  (std::vector<std::string>{"Loading " + name, "Loading image '" + name + "', width=3 height=2 components=" +
                                                                   std::to_string(c.channels)}));
        EXPECT_EQ(log.messages(spdlog::level::trace), (std::vector<std::string>{"ENTER -- load", "EXIT -- load"}));
    }
}

TEST_F(Textures, SingleTextureFromAnUndecodableFileIsZero) {
    // Starts like a PNG signature and holds nothing a decoder can use after it.
    dir.write("broken.png", "\x89PNG but nothing after");
    glBindTexture(GL_TEXTURE_2D, 0);
    LogCapture log;

    // Zero is the single loader's answer for a file it cannot decode; no exception is thrown.
    EXPECT_EQ(textures::load("broken.png"), 0u);

    // A failed load leaves no texture bound.
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(log.messages(spdlog::level::info), std::vector<std::string>{"Loading broken.png"});
    EXPECT_EQ(log.messages(spdlog::level::err), std::vector<std::string>{"Could not load texture: broken.png"});
}

TEST_F(Textures, OnlyWhatDecodesAsPngIsLoaded) {
    writeSolidPng(dir, "red.png", 4, 4, 4, RED);
    // A real PNG of 4x4 RGBA, used below only to be cut short.
    const std::string png = testing_support::encodePng(4, 4, 4, std::vector<std::uint8_t>(64, 90));
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        // A reader that takes a bare header for a whole image of pixels it never read.
        {"a PNM header alone", "P6\n64 64\n255\n"},
        {"a whole PNM image", "P6\n2 2\n255\n" + std::string(12, '\x7f')},
        {"a BMP image", encodedWith(stbi_write_bmp_to_func)},
        {"a TGA image", encodedWith(stbi_write_tga_to_func)},
        {"the PNG signature alone", png_signature},
        {"a PNG cut short in its pixels", png.substr(0, png.size() - 20)},
        {"a PNG whose header claims a huge size", pngClaiming(0x40000000u, 0x40000000u)},
        {"a PNG whose header claims a negative size", pngClaiming(0x80000000u, 0xffffffffu)},
    };
    // Each fake file goes through both loaders: the array beside a readable red.png, and the
    // single loader, which must return 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("fake.png", c.bytes);
        LogCapture log;

        // The third argument names the set in the messages the array loader logs.
        keep(textures::loadArray(false, {"red.png", "fake.png"}, "tiles"));
        EXPECT_EQ(textures::load("fake.png"), 0u);

        // The fake file takes its layer but gives it no size and no pixels.
        EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH), 4);
        EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH), 2);
        // One error from each loader, and no warning: a file that does not decode is reported as
        // an error, not as a refusal.
        EXPECT_EQ(log.messages(spdlog::level::err),
                  (std::vector<std::string>{"Could not load texture: fake.png", "Could not load texture: fake.png"}));
        EXPECT_EQ(log.messages(spdlog::level::debug),
                  (std::vector<std::string>{"Loaded image 'red.png', width=4 height=4 components=4",
                                            "Loaded 2 images into texture array (4x4x4)"}));
        EXPECT_TRUE(log.messages(spdlog::level::warn).empty());
    }
}

TEST_F(Textures, PixelsPastAShortPaletteAreOpaqueBlack) {
    // Two entries, red and green; the pixels use them and two indices past them.
    const std::string palette{'\xff', 0, 0, 0, '\xff', 0};
    // After a leading 0 in each row, the bytes 0, 1, 2, 255 and 1, 0, 128, 1 are the indices; as
    // the expected pixels show, 2, 255 and 128 fall past the two entries.
    const std::string rows = std::string{0, 0, 1, 2, '\xff'} + std::string{0, 1, 0, '\x80', 1};
    // Signature, header, palette, pixels and end, each built by hand so the palette can be shorter
    // than the indices need.
    dir.write("indexed.png", png_signature + pngHeader(4, 2, 3) + pngChunk("PLTE", palette) + storedIdat(rows) +
                                 pngChunk("IEND", ""));

    // The single loader accepts this file; an index past the palette does not make it fail.
    const GLuint texture = keep(textures::load("indexed.png"));

    ASSERT_NE(texture, 0u);
    std::vector<std::uint8_t> stored(4 * 2 * 3);
    // Four by two pixels of three bytes each, read back with no row padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, stored.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // First row: red, green, black, black; second row: green, red, black, green.
    const std::vector<std::uint8_t> expected{255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0,
                                             0,   255, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0};
    EXPECT_EQ(stored, expected);
}

TEST_F(Textures, AFileOfMoreThanOnePaletteIsRefusedInBoundedTime) {
    writeSolidPng(dir, "red.png", 4, 4, 4, RED);
    const std::string header = png_signature + pngHeader(4, 2, 3);
    const std::string pixels = storedIdat(std::string{0, 0, 0, 0, 0} + std::string{0, 0, 0, 0, 0}) +
                               pngChunk("IEND", "");
    // One entry is three bytes, so each chunk is 15 bytes with its length, type and CRC, and 200
    // 000 copies make the 3 MB of the case below.
    const std::string one_entry = pngChunk("PLTE", std::string{'\xff', 0, 0});
    std::string many;
    // Each chunk repeats the same palette entry, so only the number of palette chunks grows.
    for (int i = 0; i < 200000; ++i) {
        many += one_entry;
    }
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        // The decoder would take the second palette's entry over the first's.
        {"two short palettes", header + one_entry + pngChunk("PLTE", std::string{0, '\xff', 0}) + pixels},
        // 3 MB of short palettes, each of which would be padded.
        {"200 000 short palettes", header + many + pixels},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("palettes.png", c.bytes);
        LogCapture log;
        // The clock spans both loads, which together must finish well within 2 seconds.
        const auto start = std::chrono::steady_clock::now();

        keep(textures::loadArray(false, {"red.png", "palettes.png"}, "tiles"));
        EXPECT_EQ(textures::load("palettes.png"), 0u);

        // Two reads of the file and walks over its chunks: milliseconds, even
        // under the sanitizers.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
        // Both loaders refuse the file as undecodable, the array loader first.
        EXPECT_EQ(log.messages(spdlog::level::err), (std::vector<std::string>{"Could not load texture: palettes.png",
                                                                              "Could not load texture: palettes.png"}));
        // The refused file keeps its layer, and red.png alone gives the array its size.
        EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH), 4);
        EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH), 2);
    }
}

TEST_F(Textures, ImagesTheGLRefusesAreReportedWithTheSetAndTheFile) {
    writeSolidPng(dir, "red.png", 8, 8, 4, RED);
    writeSolidPng(dir, "blue.png", 8, 8, 4, BLUE);
    writeSolidPng(dir, "dot.png", 1, 1, 4, GREEN);
    writeSolidPng(dir, "small.png", 4, 4, 4, GREEN);
    // Sizes are derived from this GL's own limits, so each file is exactly one texel past them.
    const GLint max_side = integer(GL_MAX_TEXTURE_SIZE);
    // Headers alone suffice, since the size is checked against the limit before any pixels are
    // decoded.
    dir.write("wide.png", pngClaiming(static_cast<std::uint32_t>(max_side) + 1, 4));
    dir.write("tall.png", pngClaiming(4, static_cast<std::uint32_t>(max_side) + 1));
    const auto max_layers = static_cast<std::size_t>(integer(GL_MAX_ARRAY_TEXTURE_LAYERS));
    // One more layer than an array may hold; red.png at index 1 is the largest image, so the
    // warning names it.
    std::vector<std::string> too_many(max_layers + 1, "small.png");
    too_many[1] = "red.png";

    // Refusals are warnings, not errors, and name the set, the file, its size and, where a GL call
    // failed, the error it raised.
    const struct {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> warnings;
        int width;  // of the array, 0 when the GL refused it
    } cases[] = {
        // A compressed layer must be a multiple of 4 wide and high, or reach the edge.
        {"one texel among larger layers", {"red.png", "dot.png", "blue.png"},
         {"Image set 'tiles': the GL refused image 'dot.png' (1x1) for layer 1: GL_INVALID_OPERATION; the layer "
          "stays empty"},
         8},
        {"wider and taller than the GL allows", {"wide.png", "red.png", "tall.png"},
         {fmt::format("Image set 'tiles': image 'wide.png' is {}x4, more than the {} texels a side that the GL "
                      "allows; its layer stays empty",
                      max_side + 1, max_side),
          fmt::format("Image set 'tiles': image 'tall.png' is 4x{}, more than the {} texels a side that the GL "
                      "allows; its layer stays empty",
                      max_side + 1, max_side)},
         8},
        {"more layers than an array holds", too_many,
         {fmt::format("Image set 'tiles': the GL refused a 8x8x{} texture array for its largest image 'red.png' "
                      "(8x8): GL_INVALID_VALUE; every layer stays empty",
                      max_layers + 1)},
         0},
    };
    // Each case makes its own array with filtering on, and it becomes the bound one that the
    // checks below read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;

        // Filtered: no mipmaps are made from a refused array.
        keep(textures::loadArray(true, c.files, "tiles"));

        // Refusals go to warnings, and none of these cases may log an error.
        EXPECT_EQ(log.messages(spdlog::level::warn), c.warnings);
        EXPECT_TRUE(log.messages(spdlog::level::err).empty());
        EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH), c.width);
        // The loader must consume the GL errors it caused, so none is left for later code to
        // report against something else.
        EXPECT_EQ(testing_support::drainGLErrors(), std::vector<GLenum>{}) << "no error is left for others to report";
        if (c.width != 0) {
            // red.png's place in the list is its layer, and its texels must be whole despite the
            // refused layers beside it.
            const int red = static_cast<int>(std::find(c.files.begin(), c.files.end(), "red.png") - c.files.begin());
            EXPECT_TRUE(near(texel(arrayPixels(), 8, 8, 5, 5, red), RED)) << "the other layers are whole";
        }
    }
}

TEST_F(Textures, ImagesPastTheSetBudgetAreRefusedBeforeTheyAreDecoded) {
    writeSolidPng(dir, "red.png", 8, 8, 4, RED);
    writeSolidPng(dir, "blue.png", 8, 8, 4, BLUE);
    writeSolidPng(dir, "small.png", 4, 4, 4, GREEN);
    // One channel at 1024x1024 still counts as four bytes a pixel once decoded.
    writeSolidPng(dir, "square.png", 1024, 1024, 1, {90, 0, 0, 0});
    writeSolidPng(dir, "wide.png", 4096, 4, 1, {90, 0, 0, 0});
    // Headers alone: the budget refuses them before the decoder would find
    // them empty, and one it lets through is refused by the decoder instead.
    dir.write("huge.png", pngClaiming(16384, 16384));
    // These files hold only headers, so any size the budget allows then fails in the decoder.
    dir.write("big.png", pngClaiming(8192, 8192));
    dir.write("tall.png", pngClaiming(4, 16384));
    // An image of w x h alone takes w * h * 4 bytes of pixels and w * h * 4
    // of array a layer: in a set of one layer, 16384 x 8192 is the whole
    // budget; in a set of two, `fits` is the tallest image 16384 wide.
    dir.write("edge.png", pngClaiming(16384, 8192));
    // One row taller than edge.png, and so just over the budget.
    dir.write("past.png", pngClaiming(16384, 8193));
    // 12 bytes a texel: 4 for the image's own pixels, plus 4 for each of the two layers of an
    // array 16384 wide.
    const auto fits = static_cast<std::uint32_t>(textures::image_set_budget / 12 / 16384);
    dir.write("fits.png", pngClaiming(16384, fits));
    // The message gives the budget in MiB, shifted down from bytes.
    const auto refused = [](const std::string& file, std::uint32_t width, std::uint32_t height) {
        return fmt::format("Image set 'tiles': image '{}' is {}x{}, too large for the {} MiB that one set may take "
                           "in memory; its layer stays empty",
                           file, width, height, textures::image_set_budget >> 20);
    };

    // In the second case, 8192 x 8192 x 4 bytes a layer over four layers equals 16384 x 8192 x 8,
    // the whole budget, before any pixels count; in the third, tall.png would make the array 4096
    // x 16384 over four layers, the same total. In the last case, square.png's decoded pixels
    // already count, so fits.png no longer does.
    const struct {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> warnings;
        std::vector<std::string> errors;
        int width;  // of the array, which only the images taken size
        int height;
    } cases[] = {
        {"pixels as large as the budget", {"red.png", "huge.png", "blue.png"}, {refused("huge.png", 16384, 16384)},
         {}, 8, 8},
        {"pixels that fit, but not the array they need for every layer",
         {"big.png", "red.png", "blue.png", "small.png"},
         {refused("big.png", 8192, 8192)}, {}, 8, 8},
        {"an array as wide as one image and as tall as another", {"wide.png", "tall.png", "red.png", "blue.png"},
         {refused("tall.png", 4, 16384)}, {}, 4096, 8},
        {"exactly the budget", {"edge.png"}, {}, {"Could not load texture: edge.png"}, 0, 0},
        {"one row past the budget", {"past.png"}, {refused("past.png", 16384, 8193)}, {}, 0, 0},
        {"beside a small image", {"small.png", "fits.png"}, {}, {"Could not load texture: fits.png"}, 4, 4},
        {"beside the pixels of a larger one", {"square.png", "fits.png"}, {refused("fits.png", 16384, fits)}, {},
         1024, 1024},
    };
    // Refused images add no size to the array; only images that were taken do.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;

        // Filtering is on, so a refused image must also be kept out of the mipmaps.
        keep(textures::loadArray(true, c.files, "tiles"));

        EXPECT_EQ(log.messages(spdlog::level::warn), c.warnings);
        EXPECT_EQ(log.messages(spdlog::level::err), c.errors);
        EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH), c.width);
        EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_HEIGHT), c.height);
        // Depth counts every file, refused or not, so the layers keep their places.
        EXPECT_EQ(level(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH), static_cast<GLint>(c.files.size()));
        // A texel inside red.png's 8x8 area is checked only in cases that list the file.
        const auto red = std::find(c.files.begin(), c.files.end(), "red.png");
        if (red != c.files.end()) {
            EXPECT_TRUE(near(texel(arrayPixels(), c.width, c.height, 5, 5, static_cast<int>(red - c.files.begin())),
                             RED))
                << "the layers taken are whole";
        }
    }
}

TEST_F(Textures, AnEarlierGLErrorIsReportedAsItsOwnAndBlamesNoFile) {
    writeSolidPng(dir, "red.png", 8, 8, 4, RED);
    writeSolidPng(dir, "dot.png", 1, 1, 4, GREEN);
    // An enum the GL does not accept leaves GL_INVALID_ENUM pending before the load starts.
    glEnable(0xffff);
    LogCapture log;

    keep(textures::loadArray(false, {"red.png", "dot.png"}, "tiles"));

    // Each captured line is taken with the function that logged it, so the origin of each warning
    // can be compared too.
    const auto warnings = log.lines();
    std::vector<std::string> seen;
    for (const auto& line : warnings) {
        if (line.level == spdlog::level::warn) {
            seen.push_back(line.function() + ": " + line.message());
        }
    }
    // The pending error is logged first as a plain OpenGL error; dot.png's refusal then carries
    // only its own GL_INVALID_OPERATION.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "loadArray: OpenGL Error GL_INVALID_ENUM",
                        "loadArray: Image set 'tiles': the GL refused image 'dot.png' (1x1) for layer 1: "
                        "GL_INVALID_OPERATION; the layer stays empty"}));
}

TEST_F(Textures, SingleTextureTheGLRefusesIsReported) {
    const GLint max_side = integer(GL_MAX_TEXTURE_SIZE);
    // A real image, one channel and one row, one texel wider than the GL allows, so it decodes and
    // only the upload fails.
    dir.write("wide.png", testing_support::encodePng(max_side + 1, 1, 1, std::vector<std::uint8_t>(
                                                                              static_cast<std::size_t>(max_side) + 1, 7)));
    LogCapture log;

    keep(textures::load("wide.png"));

    // The single loader names the file and its size, and warns rather than throwing.
    EXPECT_EQ(log.messages(spdlog::level::warn),
              std::vector<std::string>{fmt::format("The GL refused texture 'wide.png' ({}x1): GL_INVALID_VALUE",
                                                   max_side + 1)});
    // As with arrays, the refusal's GL error is consumed by the loader.
    EXPECT_EQ(testing_support::drainGLErrors(), std::vector<GLenum>{});
}
