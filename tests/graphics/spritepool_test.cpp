/*
 * Tests graphics::SpritePool with the game's own sprite shaders read from data/. init builds a
 * four-vertex quad and a buffer texture on unit 6, render uploads each call's Sprite records into
 * that buffer and draws them, and a fixture inside graphics reaches the private cull_sprites pass.
 * The fixture loads and activates the program before each test, so pool.init and every uniform
 * write act on it. Helpers inspect buffers through GL_COPY_READ_BUFFER, and expectStateLeftBehind
 * checks the bindings render leaves: unit 6 active, the buffer texture bound and the quad's vertex
 * array bound.
 */
#include "graphics/spritepool.h"

#include "common/gl_context.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using graphics::Sprite;
using testing_support::LogCapture;

namespace {

// Starts at -1 so that a query that writes nothing is visible.
GLint integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

// Goes through GL_COPY_READ_BUFFER so that the array-buffer and texture-buffer bindings the state
// checks inspect are left alone; the copy-read binding is reset to 0 afterwards.
GLint bufferSize(GLuint buffer) {
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    GLint size = -1;
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return size;
}

// The element count is size / sizeof(T): a 16-byte buffer read as float gives 4 elements, and
// trailing bytes short of a whole T are dropped.
template<typename T>
std::vector<T> bufferContents(GLuint buffer) {
    const GLint size = bufferSize(buffer);
    std::vector<T> contents(static_cast<std::size_t>(size) / sizeof(T));
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, size, contents.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return contents;
}

// A 60-degree field of view at 640 by 480, the frame size the pixel coordinates in the drawing
// test refer to.
glm::mat4 rendererProjection() {
    return glm::perspective(glm::radians(60.0f), 640.0f / 480.0f, 0.1f, 100.0f);
}

// The game's sprite program, read from data/ as the renderer reads it.
class SpritePool : public testing_support::GLTest {
protected:
    // The program is made current here, so the uniform set calls in each test act on it without
    // another use.
    void SetUp() override {
        GLTest::SetUp();
        sources = std::make_unique<testing_support::MountedSources>(
            std::vector<std::string>{std::string(QUERNWICK_SOURCE_DIR) + "/data"});
        program = graphics::shader::load(
            {{graphics::shader::Vertex, "shaders/spritepool.vert"}, {graphics::shader::Fragment, "shaders/spritepool.frag"}});
        program.use();
    }

    // render leaves unit 6 active and the quad's vertex array bound, so both are reset before the
    // base class tears down.
    void TearDown() override {
        program.unload();
        sources.reset();
        glBindVertexArray(0);
        glActiveTexture(GL_TEXTURE0);
        GLTest::TearDown();
    }

    // Reads an integer uniform, such as the texture unit a sampler was given.
    GLint uniformValue(const std::string& name) const {
        GLint value = -1;
        glGetUniformiv(program.programID, program.uniform(name).location, &value);
        return value;
    }

    // Unit 6 active and holding the buffer texture, no buffer on the
    // texture-buffer target, the quad's vertex array bound.
    void expectStateLeftBehind(const graphics::SpritePool& pool) const {
        EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE6);
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_BUFFER), static_cast<GLint>(pool.tbo_tex));
        EXPECT_EQ(integer(GL_TEXTURE_BUFFER_BINDING), 0);
        EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(pool.mesh.vao));
    }

    std::unique_ptr<testing_support::MountedSources> sources;
    graphics::shader program;
};

} // namespace

TEST_F(SpritePool, InitBuildsTheQuadAndTheBufferTextureOnUnitSix) {
    graphics::SpritePool pool;
    // Before init, visibleSprites holds 4294967295, the largest 32-bit unsigned value.
    EXPECT_EQ(pool.visibleSprites, 4294967295u);
    LogCapture log;
    // Unit 3 is passed as the image unit, and u_texture must read it back.
    pool.init(program, 3);

    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(pool.spriteCount, 0u);
    EXPECT_EQ(pool.mesh.count, 4);
    ASSERT_EQ(pool.mesh.vbos.size(), 2u);
    // A quad 1 wide centred on the record's x, rising from 0 to 2; v is 0 at the top corners and 1
    // at the bottom ones.
    const std::vector<glm::vec3> corners{
        {-0.5f, 2.0f, 0.0f}, {-0.5f, 0.0f, 0.0f}, {0.5f, 2.0f, 0.0f}, {0.5f, 0.0f, 0.0f}};
    const std::vector<glm::vec2> uvs{{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}};
    EXPECT_EQ(bufferContents<glm::vec3>(pool.mesh.vbos[0]), corners);
    EXPECT_EQ(bufferContents<glm::vec2>(pool.mesh.vbos[1]), uvs);

    // The buffer starts at 16 bytes, the size of one Sprite record (a vec3 and a float), before
    // any render.
    EXPECT_EQ(bufferSize(pool.tbo), 16);
    EXPECT_EQ(uniformValue("u_texture"), 3);
    EXPECT_EQ(pool.u_tbo_tex.location, program.uniform("u_tbo_tex").location);
    EXPECT_GE(pool.u_tbo_tex.location, 0);
    expectStateLeftBehind(pool);
}

// Each debug line reports the new count and the previous spriteCount. A growth warning appears
// only when the previous count was nonzero and smaller: 5 then 8 warns, but 0 then 4 and the first
// render (0 total) do not.
TEST_F(SpritePool, RenderUploadsEachCountAndFlagsGrowth) {
    const struct {
        const char* name;
        std::vector<std::size_t> counts;
        std::vector<std::string> messages;
    } cases[] = {
        {"growing", {5, 8},
         {"Rendering 5 visible sprites (0 total)",
          "SpritePool inited for 5 sprites but 8 sprites updated - this may have a performance impact",
          "Rendering 8 visible sprites (5 total)"}},
        {"shrinking", {8, 5}, {"Rendering 8 visible sprites (0 total)", "Rendering 5 visible sprites (8 total)"}},
        {"empty", {0}, {"Rendering 0 visible sprites (0 total)"}},
        {"empty resets the comparison", {3, 0, 4},
         {"Rendering 3 visible sprites (0 total)", "Rendering 0 visible sprites (3 total)",
          "Rendering 4 visible sprites (0 total)"}},
    };
    // Eight distinct records at x = 0 to 7, 5 units down -z, enough for the largest count in any
    // case.
    std::vector<Sprite> records(8);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i] = Sprite{glm::vec3(static_cast<float>(i), 0.0f, -5.0f), 0.0f};
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        graphics::SpritePool pool;
        // A fresh pool per case, so every case starts with spriteCount 0.
        pool.init(program, 0);
        LogCapture log;
        for (const std::size_t count : c.counts) {
            pool.render(records.data(), count);
            EXPECT_EQ(pool.spriteCount, count);
            // The buffer is resized to exactly count records on every call, shrinking to 0 bytes
            // for an empty render.
            EXPECT_EQ(bufferSize(pool.tbo), static_cast<GLint>(count * sizeof(Sprite)));
        }
        EXPECT_EQ(log.messages(spdlog::level::debug), c.messages);
        // Together with the check above, this rules out any line at another level.
        EXPECT_EQ(log.lines().size(), c.messages.size()) << "nothing but the debug lines";
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.file(), "spritepool.cpp");
            EXPECT_EQ(line.function(), "render");
        }
    }
}

TEST_F(SpritePool, BufferTextureHoldsExactlyTheRecords) {
    graphics::SpritePool pool;
    pool.init(program, 0);
    std::vector<Sprite> records{
        {{1.0f, 2.0f, 3.0f}, 4.0f},
        {{-0.5f, 0.25f, -7.0f}, 96.0f},
        {{1e6f, -1e-6f, 0.0f}, 2.0f},
    };

    // Rendering 3 and then 2 shows that the smaller upload leaves no stale third record in the
    // buffer.
    for (const std::size_t count : {std::size_t{3}, std::size_t{2}}) {
        SCOPED_TRACE(count);
        pool.render(records.data(), count);

        const std::vector<float> texels = bufferContents<float>(pool.tbo);
        ASSERT_EQ(texels.size(), 4 * count);
        // A byte-for-byte comparison, so extreme values such as 1e6 and -1e-6 must survive the
        // upload unchanged.
        EXPECT_EQ(std::memcmp(texels.data(), records.data(), count * sizeof(Sprite)), 0);

        // The buffer texture reads that store as one float per texel.
        GLint store = -1;
        GLint format = -1;
        // Queries the buffer texture left bound on unit 6 by render.
        glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_BUFFER_DATA_STORE_BINDING, &store);
        glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        EXPECT_EQ(store, static_cast<GLint>(pool.tbo));
        EXPECT_EQ(format, GL_R32F);

        // The buffer texture's sampler uniform is set to unit 6.
        EXPECT_EQ(uniformValue("u_tbo_tex"), 6);
        expectStateLeftBehind(pool);
    }
}

TEST_F(SpritePool, DrawsOneRecordFacingTheCameraWithItsLayerCutOut) {
    testing_support::OffscreenTarget target;

    // Layer 0 solid red; layer 1 transparent blue on its left half, opaque on
    // its right half, green in the top rows and yellow in the bottom rows.
    constexpr int side = 8;
    std::vector<std::uint8_t> texels;
    // Row 0 is uploaded first and is sampled at v = 0, which the quad puts at its top, so rows
    // below side / 2 appear in the upper half.
    for (int layer = 0; layer < 2; ++layer) {
        for (int row = 0; row < side; ++row) {
            for (int column = 0; column < side; ++column) {
                std::array<std::uint8_t, 4> rgba{255, 0, 0, 255};
                if (layer == 1) {
                    if (column < side / 2) {
                        rgba = {0, 0, 255, 0};
                    } else if (row < side / 2) {
                        rgba = {0, 255, 0, 255};
                    } else {
                        rgba = {255, 255, 0, 255};
                    }
                }
                texels.insert(texels.end(), rgba.begin(), rgba.end());
            }
        }
    }
    GLuint array = 0;
    glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &array);
    glBindTexture(GL_TEXTURE_2D_ARRAY, array);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, side, side, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // Nearest filtering gives each pixel an exact texel colour with no blending across the colour
    // boundaries, and clamping stops edge pixels from wrapping to the opposite side.
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    graphics::SpritePool pool;
    pool.init(program, 0);
    // The default camera at (0, 1, 2) looking along -z; back faces culled as
    // the renderer does, so a quad turned away would vanish.
    program.uniform("projection").set(rendererProjection());
    // Translating the world by (0, -1, -2) is the same as placing the eye at (0, 1, 2).
    program.uniform("view").set(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.0f, -2.0f)));
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // The record sits 3 units in front of the eye at z = -1, and its image value 1 picks layer 1.
    Sprite record{{0.0f, 0.0f, -1.0f}, 1.0f};
    pool.render(&record, 1);

    // Three units in front of the eye the quad spans x 251..389 and
    // y 102..378 of the 640x480 frame (y from the bottom).
    using Pixel = std::array<std::uint8_t, 4>;
    // The clear colour; where the layer's alpha is 0, or outside the quad, the pixel must keep it.
    const Pixel black{0, 0, 0, 255};
    const struct {
        const char* where;
        int x;
        int y;
        Pixel colour;
    } cases[] = {
        {"right half, top", 355, 300, {0, 255, 0, 255}},
        {"right half, bottom", 355, 160, {255, 255, 0, 255}},
        {"right half, near the edge", 385, 300, {0, 255, 0, 255}},
        {"transparent left half", 285, 240, black},
        {"transparent left half, top", 285, 370, black},
        {"right of the quad", 400, 240, black},
        {"above the quad", 355, 390, black},
        {"below the quad", 355, 90, black},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(target.pixel(c.x, c.y), c.colour) << c.where << " (" << c.x << ", " << c.y << ")";
    }

    glDisable(GL_CULL_FACE);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &array);
}

namespace graphics {

// Reaches the pool's private culling pass.
class SpritePoolCulling : public testing_support::GLTest {
protected:
    // Forwards to the private cull_sprites and returns the number of sprites left.
    static std::size_t cull(SpritePool& pool, const math::frustum& frustum, std::vector<Sprite>& positions) {
        return pool.cull_sprites(frustum, positions);
    }
};

} // namespace graphics

using graphics::SpritePoolCulling;

TEST_F(SpritePoolCulling, RemovesSpritesOutsideAfterTestingWholeGroupsOfFour) {
    const Sprite inA{{0.0f, 0.0f, -5.0f}, 1.0f};
    const Sprite inB{{1.0f, 0.0f, -10.0f}, 2.0f};
    const Sprite inC{{0.0f, 0.5f, -20.0f}, 3.0f};
    const Sprite behind{{0.0f, 0.0f, 5.0f}, 4.0f};
    const Sprite farRight{{100.0f, 0.0f, -5.0f}, 5.0f};
    const struct {
        const char* name;
        std::vector<Sprite> sprites;
        std::vector<std::int32_t> results;
        std::vector<float> kept;  // images of the sprites left, in any order
    } cases[] = {
        {"empty", {}, {}, {}},
        // Three zero records at the origin pad the five to eight; they are inside.
        {"five", {inA, behind, inB, farRight, inC}, {0, 1, 0, 1, 0, 0, 0, 0}, {1.0f, 2.0f, 3.0f}},
        {"four need no padding", {behind, inA, inB, farRight}, {1, 0, 0, 1}, {1.0f, 2.0f}},
        {"all outside", {behind, farRight, behind}, {1, 1, 1, 0}, {}},
        {"last one outside", {inA, inB, behind}, {0, 0, 1, 0}, {1.0f, 2.0f}},
    };
    // Built from the projection alone, so the camera sits at the origin looking along -z: behind
    // at z = +5 and farRight at x = 100, 5 units away, fall outside.
    const math::frustum frustum(rendererProjection());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        graphics::SpritePool pool;
        // Seeded with stale values to show the results are replaced, not appended to; the empty
        // case must leave them empty.
        pool.culling_results = {9, 9};
        std::vector<Sprite> sprites = c.sprites;
        LogCapture log;

        // Afterwards the vector holds only the survivors, in no set order, hence the sort before
        // comparing images.
        const std::size_t left = cull(pool, frustum, sprites);

        EXPECT_EQ(left, c.kept.size());
        EXPECT_EQ(pool.culling_results, c.results);
        std::vector<float> kept;
        for (const Sprite& sprite : sprites) {
            kept.push_back(sprite.image);
        }
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept);
        // The pass logs exactly an entry line and an exit line and nothing else.
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"ENTER -- cull_sprites", "EXIT -- cull_sprites"}));
    }
    glBindVertexArray(0);
}
