/*
 * Checks that loading a level file turns each surface's grid of tile layers into vertex buffers,
 * that surfaces sharing an image set merge into one mesh per texture unit, and that bad files,
 * unknown sets and unloading behave as the loader's log lines and exceptions say. The Surfaces
 * fixture writes level.toml into a temporary directory and loads three image sets. Each test loads
 * through the fixture, and TearDown frees the level, the sets and the GL bindings in that order.
 * Helpers read the position and texture-coordinate buffers back from the GL and build the expected
 * vertices cell by cell, while TilesProgram renders loaded levels with the game's shaders so
 * pixels can be checked.
 */
#include "graphics/generators/surfaces.h"
#include "graphics/renderer.h"

#include "common/fatal.h"
#include "common/gl_context.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "common/test_images.h"
#include "graphics/camera.h"
#include "graphics/shader.h"

#include <glm/gtc/matrix_transform.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using graphics::Surface;
using testing_support::LogCapture;

namespace {

using namespace entt::literals;

// Reads a whole buffer back as vec3s, sizing the vector from the buffer's byte size, so a 216-byte
// buffer gives 18 vectors. The copy-read target is used and then cleared, which leaves the
// GL_ARRAY_BUFFER and vertex array bindings made by the code under test as they were.
std::vector<glm::vec3> bufferContents(GLuint buffer) {
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    GLint size = 0;
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
    std::vector<glm::vec3> contents(static_cast<std::size_t>(size) / sizeof(glm::vec3));
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, size, contents.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return contents;
}

// Positions live in the mesh's first buffer and texture coordinates in its second; at() throws
// instead of reading past a mesh with fewer buffers.
std::vector<glm::vec3> positions(const Surface& surface) { return bufferContents(surface.mesh.vbos.at(0)); }
std::vector<glm::vec3> texcoords(const Surface& surface) { return bufferContents(surface.mesh.vbos.at(1)); }

::testing::AssertionResult near(const glm::vec3& actual, const glm::vec3& expected) {
    // Passes when every component is within 1e-5, which absorbs the rounding left by turns of 90
    // degrees, and prints both vectors otherwise.
    if (glm::all(glm::lessThanEqual(glm::abs(actual - expected), glm::vec3(1e-5f)))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got (" << actual.x << ", " << actual.y << ", " << actual.z << "), expected ("
                                         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

// The six corners of a cell whose top left corner is (c, r), as the table of
// quads lists them.
std::vector<glm::vec3> cell(float c, float r) {
    // Two triangles, counter-clockwise seen from +Z: top left, bottom left, bottom right, then
    // bottom right, top right, top left. For example, cell(1, 2) starts at (1, 2, 0) and reaches
    // down to y = 1 and across to x = 2.
    return {{c, r, 0}, {c, r - 1, 0}, {c + 1, r - 1, 0}, {c + 1, r - 1, 0}, {c + 1, r, 0}, {c, r, 0}};
}

// Same corner order as cell, with the tile's number as the third component, the layer of the
// texture array the corner samples.
std::vector<glm::vec3> cellTexcoords(float layer) {
    return {{0, 0, layer}, {0, 1, layer}, {1, 1, layer}, {1, 1, layer}, {1, 0, layer}, {0, 0, layer}};
}

// Joins the parts in the order given, so an expected mesh can be written cell by cell.
template<typename T>
std::vector<T> concat(std::initializer_list<std::vector<T>> parts) {
    std::vector<T> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Builds one [[surface]] table. Position and rotate default to the origin and no turn, and tiles
// goes in unquoted so a caller can pass any TOML value, including ones the loader must reject.
std::string surfaceToml(const std::string& imageset, const std::string& tiles, const std::string& position = "[0, 0, 0]",
                        const std::string& rotate = "[0, 0, 0]") {
    return "[[surface]]\nposition = " + position + "\nrotate = " + rotate + "\nimageset = \"" + imageset +
           "\"\ntiles = " + tiles + "\n";
}

// Level files in a fresh directory, mounted ahead of the game's data; image
// sets "tiles", "other" and "third" on units 0, 1 and 2.
class Surfaces : public testing_support::GLTest {
protected:
    // The temporary directory comes first in the mount list so the level.toml written there is the
    // one found, while shaders and images still come from the game's data. The three sets are
    // loaded in this order to take units 0, 1 and 2.
    void SetUp() override {
        GLTest::SetUp();
        sources = std::make_unique<testing_support::MountedSources>(
            std::vector<std::string>{dir.path(), std::string(QUERNWICK_SOURCE_DIR) + "/data"});
        imagesets.load(entt::hashed_string{"tiles"}, false, {});
        imagesets.load(entt::hashed_string{"other"}, false, {});
        imagesets.load(entt::hashed_string{"third"}, false, {});
    }

    // GL objects are freed before the sources are unmounted and before the base class tears the
    // context down. Resetting the vertex array, array buffer and active unit keeps bindings from
    // leaking into the next test.
    void TearDown() override {
        graphics::unloadLevel(level);
        imagesets.unload();
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glActiveTexture(GL_TEXTURE0);
        sources.reset();
        GLTest::TearDown();
    }

    // Overwrites level.toml and keeps the result in level so TearDown frees it; tests that load
    // more than once unload in between, as the loops below do.
    std::vector<Surface>& load(const std::string& toml) {
        dir.write("level.toml", toml);
        level = graphics::loadLevel(imagesets, "level.toml");
        return level;
    }

    // Runs the load that must fail fatally; returns its error lines.
    std::vector<std::string> fatalLoad(const std::string& toml) {
        dir.write("level.toml", toml);
        LogCapture log;
        // The capture is opened before the load so it sees the error logged on the way to the
        // unrecoverable failure; callers then check that level was left empty.
        testing_support::expectUnrecoverable([&] { level = graphics::loadLevel(imagesets, "level.toml"); });
        return log.messages(spdlog::level::err);
    }

    testing_support::TempDir dir;
    std::unique_ptr<testing_support::MountedSources> sources;
    graphics::Imagesets imagesets;
    std::vector<Surface> level;
};

// Draws with the game's tiles program from the camera's start, with the
// renderer's projection and GL state, into an offscreen frame.
class TilesProgram {
public:
    // The projection assumes 640x480 frames and a 60-degree field of view. With counter-clockwise
    // front faces and back faces culled, only triangles wound like cell() and facing the camera
    // are drawn.
    TilesProgram() {
        program = graphics::shader::load(
            {{graphics::shader::Vertex, "shaders/tiles.vert"}, {graphics::shader::Fragment, "shaders/tiles.frag"}});
        program.use();
        const glm::mat4 projection = glm::perspective(glm::radians(60.0f), 640.0f / 480.0f, 0.1f, 100.0f);
        program.uniform("projection_view").set(projection * graphics::camera().view());
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
    }

    // Undoes what the constructor enabled, so later tests start with depth testing and culling off
    // and no program in use.
    ~TilesProgram() {
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glUseProgram(0);
        program.unload();
    }

    // Clears to opaque black, which the pixel checks treat as nothing drawn, and clears depth so
    // the GL_LEQUAL test starts from the far plane.
    void draw(const std::vector<Surface>& level) const {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // One sampler uniform serves every surface; each draw is handed it to bind its own texture
        // unit.
        const graphics::uniform albedo = program.uniform("texture_albedo");
        for (const auto& surface : level) {
            surface.draw(albedo);
        }
    }

private:
    graphics::shader program;
};

// The whole 640x480 frame, rows from the bottom.
std::vector<std::uint8_t> readFrame() {
    // Four bytes a pixel; glReadPixels fills from the bottom row up, as the GL counts rows.
    std::vector<std::uint8_t> frame(640 * 480 * 4);
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    return frame;
}

} // namespace

TEST_F(Surfaces, CellsBecomeQuadsRowByRowFromTheTop) {
    LogCapture log;

    // Two rows, so the first row's top edge is y = 2 and the second's y = 1; the shorter second
    // row simply ends after one cell.
    load(surfaceToml("tiles", "[[1, 2], [3]]"));

    ASSERT_EQ(level.size(), 1u);
    EXPECT_EQ(level[0].texture_unit, 0);
    // 18 vertices: three cells of two triangles each.
    EXPECT_EQ(level[0].mesh.count, 18);
    ASSERT_EQ(level[0].mesh.vbos.size(), 2u);
    // Cells come left to right along each row, and rows from the top down: (0, 2), (1, 2), then
    // (0, 1).
    EXPECT_EQ(positions(level[0]), concat({cell(0, 2), cell(1, 2), cell(0, 1)}));
    EXPECT_EQ(texcoords(level[0]), concat({cellTexcoords(1), cellTexcoords(2), cellTexcoords(3)}));

    // Attribute 0 reads the positions, attribute 1 the texture coordinates.
    level[0].mesh.bind();
    // Each attribute must read from its own buffer, positions from the first and texture
    // coordinates from the second, with three components a vertex.
    for (GLuint attribute : {0u, 1u}) {
        GLint buffer = -1;
        GLint size = -1;
        glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        EXPECT_EQ(static_cast<GLuint>(buffer), level[0].mesh.vbos[attribute]);
        EXPECT_EQ(size, 3);
    }
    // The count is of merged surfaces, one per image set, not of [[surface]] tables.
    EXPECT_EQ(log.messages(spdlog::level::info), std::vector<std::string>{"Loaded 1 combined surfaces"});
}

TEST_F(Surfaces, PositionAndRotationPlaceTheGrid) {
    const struct {
        const char* what;
        std::string position;
        std::string rotate;
        std::string tiles;
        std::vector<glm::vec3> first_triangle;
    } cases[] = {
        {"moved", "[5.0, -1.0, 2.5]", "[0, 0, 0]", "[[7]]", {{5, 0, 2.5f}, {5, -1, 2.5f}, {6, -1, 2.5f}}},
        // Laid flat: the first of two rows spans z from -2 to -1 and faces +Y.
        {"on the ground", "[0, 0, 0]", "[-90, 0, 0]", "[[0], [0]]", {{0, 0, -2}, {0, 0, -1}, {1, 0, -1}}},
        // The turn about Y acts before the one about X: columns run up +Y.
        {"Y before X", "[0, 0, 0]", "[90, 90, 0]", "[[0]]", {{0, 0, 1}, {0, 0, 0}, {0, 1, 0}}},
        {"about Z", "[1, 0, 0]", "[0, 0, 90]", "[[0]]", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
    };
    // Each case unloads at its end, so the next load never overwrites a level whose GL objects are
    // still alive.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the first triangle is compared; it fixes the whole grid once the cell layout above
        // holds.
        load(surfaceToml("tiles", c.tiles, c.position, c.rotate));
        ASSERT_EQ(level.size(), 1u);
        const auto vertices = positions(level[0]);
        ASSERT_GE(vertices.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(near(vertices[i], c.first_triangle[i])) << "vertex " << i;
        }
        graphics::unloadLevel(level);
    }

    // Every vertex of a grid laid flat lies in y = 0.
    load(surfaceToml("tiles", "[[0, 1, 2], [3, 4], [5]]", "[-3, 0, 4]", "[-90, 0, 0]"));
    // Three rows moved by (-3, 0, 4) and turned -90 degrees about X must all land in the plane of
    // the position's Y, which is 0.
    for (const auto& vertex : positions(level[0])) {
        EXPECT_NEAR(vertex.y, 0.0f, 1e-5f);
    }
}

// A surface placed or turned by a value that is not finite in single
// precision loads as the file says; its author hears of it, once per key.
TEST_F(Surfaces, NonFinitePlacementIsToldAndKept) {
    // Warnings name the surface by its 1-based place in the file and print the value after
    // narrowing to float, so 1.0e300 and -1.0e39 show as inf and -inf.
    const std::string position = "Surface 2 of 'level.toml' has a non-finite 'position': ";
    const std::string rotate = "Surface 2 of 'level.toml' has a non-finite 'rotate': ";
    const struct {
        const char* what;
        std::string position;
        std::string rotate;
        std::vector<std::string> warnings;
    } cases[] = {
        {"finite, far away and turned many times", "[-1.0e30, 1.0e30, 0.0]", "[-720.0, 0.0, 3600.0]", {}},
        {"position not a number", "[nan, 0.0, 0.0]", "[0, 0, 0]", {position + "[nan, 0, 0]"}},
        {"position infinite", "[0.0, -inf, 2.5]", "[0, 0, 0]", {position + "[0, -inf, 2.5]"}},
        {"position beyond single precision", "[0.0, 0.0, 1.0e300]", "[0, 0, 0]", {position + "[0, 0, inf]"}},
        {"rotation infinite", "[0, 0, 0]", "[+inf, 90.0, 0.0]", {rotate + "[inf, 90, 0]"}},
        {"rotation beyond single precision", "[0, 0, 0]", "[0.0, -1.0e39, 0.0]", {rotate + "[0, -inf, 0]"}},
        {"both", "[nan, nan, nan]", "[0.0, 0.0, inf]", {position + "[nan, nan, nan]", rotate + "[0, 0, inf]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        // The first surface is finite and the second carries the case's values; both use "tiles",
        // so they merge into one mesh of 1 + 2 cells, 18 vertices.
        load(surfaceToml("tiles", "[[1]]") + surfaceToml("tiles", "[[2, 3]]", c.position, c.rotate));

        ASSERT_EQ(level.size(), 1u);
        EXPECT_EQ(level[0].mesh.count, 18);
        const auto vertices = positions(level[0]);
        // The first surface's cell is built at its own placement, untouched by the second
        // surface's values.
        EXPECT_EQ(std::vector<glm::vec3>(vertices.begin(), vertices.begin() + 6), cell(0, 1));
        // Finite values, however large or however many turns, give no warning; each key with a
        // non-finite value gives exactly one.
        EXPECT_EQ(log.messages(spdlog::level::warn), c.warnings);
        EXPECT_TRUE(log.messages(spdlog::level::err).empty());
        EXPECT_EQ(log.messages(spdlog::level::info), std::vector<std::string>{"Loaded 1 combined surfaces"});
        // The capture records the source location of each line, and every warning must come from
        // loadLevel in renderer.cpp.
        for (const auto& line : log.lines()) {
            if (line.level == spdlog::level::warn) {
                EXPECT_EQ(line.file(), "renderer.cpp") << line.text;
                EXPECT_EQ(line.function(), "loadLevel") << line.text;
            }
        }
        graphics::unloadLevel(level);
    }
}

TEST_F(Surfaces, SurfacesOfOneImageSetMergeAndComeBackByUnit) {
    LogCapture log;

    // Two surfaces on "third" and one on "tiles": the two "third" surfaces merge in file order,
    // and results come back by unit, tiles (0) before third (2), although third appears first in
    // the file.
    load(surfaceToml("third", "[[5]]") + surfaceToml("tiles", "[[1]]", "[0, 0, -1]") +
         surfaceToml("third", "[[6, 7]]", "[10, 0, 0]"));

    ASSERT_EQ(level.size(), 2u);
    EXPECT_EQ(level[0].texture_unit, 0);
    EXPECT_EQ(level[1].texture_unit, 2);
    EXPECT_EQ(level[0].mesh.count, 6);
    EXPECT_EQ(level[1].mesh.count, 18);
    EXPECT_EQ(texcoords(level[1]), concat({cellTexcoords(5), cellTexcoords(6), cellTexcoords(7)}));
    // Index 6 is the first vertex of the second "third" surface's first cell; that surface is one
    // row tall, so the cell's top left is its position (10, 0, 0) raised by one, (10, 1, 0).
    EXPECT_TRUE(near(positions(level[1])[6], {10, 1, 0})) << "the second surface's cells follow the first's";
    EXPECT_EQ(log.messages(spdlog::level::info), std::vector<std::string>{"Loaded 2 combined surfaces"});
}

TEST_F(Surfaces, RowsKeepTheirPlacesWhateverTheyHold) {
    // A row of texts adds nothing but still steps down; rows may be short;
    // any integer is a layer.
    load(surfaceToml("tiles", R"([[0, -2, 900], ["grass"], [5]])"));

    ASSERT_EQ(level.size(), 1u);
    // Three rows put the first at y = 3; the row of a text adds no cell yet still takes its place,
    // so the third row starts at y = 1.
    EXPECT_EQ(positions(level[0]), concat({cell(0, 3), cell(1, 3), cell(2, 3), cell(0, 1)}));
    // Negative and large integers pass through unchanged as the layer coordinate.
    EXPECT_EQ(texcoords(level[0]), concat({cellTexcoords(0), cellTexcoords(-2), cellTexcoords(900), cellTexcoords(5)}));
}

TEST_F(Surfaces, SurfacesWithoutCells) {
    const struct {
        const char* what;
        std::string toml;
        std::vector<GLsizei> counts;  // one per returned surface
    } cases[] = {
        {"no rows", surfaceToml("tiles", "[]"), {}},
        {"no tiles", "[[surface]]\nposition = [0, 0, 0]\nrotate = [0, 0, 0]\nimageset = \"tiles\"\n", {}},
        {"tiles not arrays", surfaceToml("tiles", "[1, 2]"), {}},
        {"only empty rows", surfaceToml("other", "[[], []]"), {0}},
        {"a surface without tiles beside one with", "[[surface]]\nposition = [0, 0, 0]\nrotate = [0, 0, 0]\nimageset = \"tiles\"\n" +
                            surfaceToml("other", "[[1], []]"), {6}},
    };
    // A surface whose rows are all empty still yields a surface with no vertices, while no rows,
    // no tiles key, or tiles whose entries are not arrays yield none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        load(c.toml);
        std::vector<GLsizei> counts;
        for (const auto& surface : level) {
            counts.push_back(surface.mesh.count);
        }
        // Counts are compared in order, so a surface without tiles must add nothing rather than an
        // empty mesh.
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(log.messages(spdlog::level::info),
                  std::vector<std::string>{"Loaded " + std::to_string(c.counts.size()) + " combined surfaces"});
        graphics::unloadLevel(level);
    }
}

TEST_F(Surfaces, UnknownImageSetFailsTheLoad) {
    // An unknown set name raises std::out_of_range from the lookup, even when the surface names no
    // set at all, as the next line shows.
    EXPECT_THROW(load(surfaceToml("missing", "[[1]]")), std::out_of_range);
    // Looked up even when the surface has nothing to draw.
    EXPECT_THROW(load("[[surface]]\nposition = [0, 0, 0]\nrotate = [0, 0, 0]\n"), std::out_of_range);
    // A file that is not there raises std::invalid_argument before anything is parsed.
    EXPECT_THROW(graphics::loadLevel(imagesets, "absent.toml"), std::invalid_argument);
}

TEST_F(Surfaces, FileOfTheWrongShapeIsFatal) {
    const struct {
        const char* what;
        std::string toml;
        std::string error;
    } cases[] = {
        {"no surfaces", "title = \"level\"\n", "Parsing failed: 'level.toml' has no array of tables 'surface'"},
        {"surface not tables", "surface = [1, 2]\n", "Parsing failed: 'level.toml' has no array of tables 'surface'"},
        {"no position", "[[surface]]\nrotate = [0, 0, 0]\nimageset = \"tiles\"\ntiles = [[1]]\n",
         "Parsing failed: surface 1: 'position' needs three numbers"},
        {"short position", surfaceToml("tiles", "[[1]]", "[1, 2]"),
         "Parsing failed: surface 1: 'position' needs three numbers"},
        {"no rotate", "[[surface]]\nposition = [0, 0, 0]\nimageset = \"tiles\"\ntiles = [[1]]\n",
         "Parsing failed: surface 1: 'rotate' needs three numbers"},
        {"rotate of texts", surfaceToml("tiles", "[[1]]") + surfaceToml("tiles", "[[1]]", "[0, 0, 0]", R"(["a", "b", "c"])"),
         "Parsing failed: surface 2: 'rotate' needs three numbers"},
    };
    // Each message names the surface by its 1-based place, and level must still be empty after the
    // fatal load.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fatalLoad(c.toml), std::vector<std::string>{c.error});
        EXPECT_TRUE(level.empty());
    }

    // Broken TOML syntax: only the prefix is fixed, and the parser's own description must follow
    // it.
    const auto errors = fatalLoad("[[surface]\nposition = [\n");
    ASSERT_EQ(errors.size(), 1u);
    // rfind from position 0 matches only at the start, so this checks the prefix.
    EXPECT_EQ(errors[0].rfind("Parsing failed: ", 0), 0u) << errors[0];
    EXPECT_GT(errors[0].size(), std::string("Parsing failed: ").size());
}

TEST_F(Surfaces, UnloadDeletesEverySurfacesObjectsAndEmptiesTheList) {
    load(surfaceToml("tiles", "[[1]]") + surfaceToml("third", "[[2]]"));
    ASSERT_EQ(level.size(), 2u);
    // Names are gathered first because unloadLevel empties the vector that holds them.
    std::vector<GLuint> arrays;
    std::vector<GLuint> buffers;
    for (const auto& surface : level) {
        arrays.push_back(surface.mesh.vao);
        buffers.insert(buffers.end(), surface.mesh.vbos.begin(), surface.mesh.vbos.end());
    }
    glBindVertexArray(0);

    graphics::unloadLevel(level);

    EXPECT_TRUE(level.empty());
    // Once deleted, a name is no longer a vertex array or buffer, so glIsVertexArray and
    // glIsBuffer return false.
    for (GLuint vao : arrays) {
        EXPECT_FALSE(glIsVertexArray(vao));
    }
    for (GLuint vbo : buffers) {
        EXPECT_FALSE(glIsBuffer(vbo));
    }
    // A second unload of the already empty list must leave it empty.
    graphics::unloadLevel(level);
    EXPECT_TRUE(level.empty());
}

TEST_F(Surfaces, TilesProgramPaintsASolidTileWhereTheSurfaceStands) {
    // An 8x8 opaque yellow image becomes the one layer of a set named "solid".
    testing_support::writeSolidPng(dir, "solid.png", 8, 8, 4, {255, 255, 0, 255});
    imagesets.load(entt::hashed_string{"solid"}, false, {"solid.png"});
    // Two by two tiles facing the camera, three units ahead of it.
    load(surfaceToml("solid", "[[0, 0], [0, 0]]", "[-1, 0, -1]"));
    ASSERT_EQ(level.size(), 1u);
    testing_support::OffscreenTarget target;
    const TilesProgram tiles;

    tiles.draw(level);

    // The frame's centre falls on the surface and shows the texture's yellow exactly.
    EXPECT_EQ(target.pixel(320, 240), (std::array<std::uint8_t, 4>{255, 255, 0, 255}));
    // A pixel near the top left corner keeps the clear colour.
    EXPECT_EQ(target.pixel(2, 477), (std::array<std::uint8_t, 4>{0, 0, 0, 255})) << "the surface does not fill the frame";
}

// The game's own image sets and level, drawn from where the camera starts.
// Set QUERNWICK_FRAME_DIR to a folder to keep the frame as level.png.
TEST_F(Surfaces, BundledLevelFillsTheGroundFromTheCameraStart) {
    graphics::Imagesets game;
    game.load("imagesets.toml");
    EXPECT_NE(game.get("characters"_hs), 6);
    // Loaded from the game's own files, through the mount list set up by the fixture.
    std::vector<Surface> bundled = graphics::loadLevel(game, "maps/level.toml");
    ASSERT_FALSE(bundled.empty());
    testing_support::OffscreenTarget target;
    const TilesProgram tiles;

    tiles.draw(bundled);
    const auto frame = readFrame();

    // Below the horizon every pixel shows ground or a wall; none is the
    // black of the clear colour.
    int uncovered = 0;
    // Rows 0 to 235 are the lower part of the frame, since readFrame starts at the bottom; a pixel
    // counts as uncovered when its red, green and blue are all zero.
    for (int y = 0; y < 236; ++y) {
        for (int x = 0; x < 640; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * 640 + x) * 4;
            // The comparison yields 0 or 1, so this adds one for each uncovered pixel.
            uncovered += frame[at] == 0 && frame[at + 1] == 0 && frame[at + 2] == 0;
        }
    }
    EXPECT_EQ(uncovered, 0);

    if (const char* folder = std::getenv("QUERNWICK_FRAME_DIR")) {
        std::vector<std::uint8_t> top_down;
        // PNG rows run from the top, so rows are copied from 479 back to 0.
        for (int y = 479; y >= 0; --y) {
            top_down.insert(top_down.end(), frame.begin() + y * 640 * 4, frame.begin() + (y + 1) * 640 * 4);
        }
        const std::string png = testing_support::encodePng(640, 480, 4, top_down);
        // The frame is written only when the variable names a folder; a folder that cannot be
        // written fails the test.
        FILE* out = std::fopen((std::string(folder) + "/level.png").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(png.data(), 1, png.size(), out);
        std::fclose(out);
    }
    graphics::unloadLevel(bundled);
}
