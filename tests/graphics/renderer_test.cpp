/*
 * Drives graphics::Renderer the way start-up does. SetUp mounts an override folder in front of the
 * bundled data, creates the Resources service from buffers.toml, and creates the camera. Tests
 * then init the renderer, store the projection settings in the service locator's configuration and
 * call windowChanged before submitting sprite pools and rendering into an offscreen target. Checks
 * cover init's log lines and GL state, the projection and viewport taken from the configuration,
 * how submitted pools are drawn and emptied, the trace of render passes, and init stopping when
 * the image sets lack "characters".
 */
#include "graphics/renderer.h"

#include "app/buffer_pools.h"
#include "common/gl_context.h"
#include "common/log_capture.h"
#include "common/program.h"
#include "common/temp_dir.h"
#include "common/text_match.h"
#include "graphics/camera.h"
#include "services/locator.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using testing_support::LogCapture;
using testing_support::MountedSources;
using testing_support::TempDir;

namespace {

using services::locator;
namespace keys = services::renderer_config;

// Stores the five values that windowChanged reads; they must be set before that call.
void storeConfig(float fov, float near_plane, float far_plane, float width, float height) {
    locator::config<keys::field_of_view, float>(fov);
    locator::config<keys::near_distance, float>(near_plane);
    locator::config<keys::far_distance, float>(far_plane);
    locator::config<keys::width, float>(width);
    locator::config<keys::height, float>(height);
}

// The bundled data with an override folder in front of it, the resource
// service laid out from the bundled buffer-pool file, and the camera: what the
// start-up has made by the time it creates the renderer.
class RendererTest : public testing_support::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        sources = std::make_unique<MountedSources>(
            std::vector<std::string>{overrides.path(), testing_support::sourceDir() + "/data"});
        {
            // Silences the service set-up; Resources is created, the types and buffers laid out,
            // then init("static") runs, in that order.
            LogCapture quiet;
            entt::service_locator<services::Resources>::set<services::Resources>();
            setupTypes();
            setupBuffers("buffers.toml");
            entt::service_locator<services::Resources>::ref().init("static");
        }
        entt::service_locator<graphics::camera>::set<graphics::camera>();
    }

    void TearDown() override {
        // The renderer is released before the camera and Resources services it was created
        // against.
        renderer.reset();
        entt::service_locator<graphics::camera>::reset();
        entt::service_locator<services::Resources>::reset();
        sources.reset();
        glUseProgram(0);
        GLTest::TearDown();
    }

    void makeRenderer() {
        renderer = std::make_shared<graphics::Renderer>();
        renderer->init();
        // The configuration is stored after init and before windowChanged, which reads it.
        storeConfig(60.0f, 0.1f, 100.0f, 640.0f, 480.0f);
        renderer->windowChanged();
    }

    // A handle to the pool "sprites" holding the given records.
    static resources::Handle spritesWith(const std::vector<graphics::Sprite>& records) {
        LogCapture quiet;
        // Every request for "sprites" reaches the same pool, so records appended here are the ones
        // render draws, and later requests see it emptied.
        resources::Handle handle = entt::service_locator<services::Resources>::ref().request("sprites");
        auto view = handle.buffer<graphics::Sprite>();
        for (const auto& record : records) {
            view.emplace_back(record.position, record.image);
        }
        return handle;
    }

    TempDir overrides;
    std::unique_ptr<MountedSources> sources;
    std::shared_ptr<graphics::Renderer> renderer;
};

GLint integer(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

} // namespace

TEST_F(RendererTest, InitLogsItsStepsAndFixesTheGLState) {
    LogCapture log(spdlog::level::info);
    renderer = std::make_shared<graphics::Renderer>();
    renderer->init();

    const auto messages = log.messages();
    // Nine info lines in order: the constructor's "Renderer", texture and shader limits, image
    // sets, shaders, level and surfaces. The backreference \2 makes the pattern accept only a
    // square maximum size.
    ASSERT_EQ(messages.size(), 9u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0], "Renderer");
    EXPECT_TRUE(testing_support::matchesWhole(messages[1], R"(Texture limits: (\d+) combined units, \d+/\d+/\d+ vs/gs/fs units, \d+ array layers, (\d+)x\2 max size)"))
        << messages[1];
    EXPECT_TRUE(testing_support::matchesWhole(messages[2], R"(Shader limits: \d+ vertex attributes, \d+ varying vectors, \d+ vertex vectors, \d+ fragment vectors)"))
        << messages[2];
    EXPECT_EQ(messages[3], "Loading imagesets from 'imagesets.toml'");
    // The bundled imagesets.toml puts "characters" first, with 99 images; only the prefix of the
    // next set's line is checked.
    EXPECT_EQ(messages[4], "Loading 99 images for tileset 'characters'");
    EXPECT_EQ(messages[5].rfind("Loading ", 0), 0u);
    EXPECT_EQ(messages[6], "Loading shaders");
    EXPECT_EQ(messages[7], "Loading level");
    EXPECT_TRUE(testing_support::matchesWhole(messages[8], R"(Loaded \d+ combined surfaces)")) << messages[8];
    EXPECT_EQ(log.lines()[0].function(), "Renderer");
    EXPECT_EQ(log.lines()[1].function(), "init");

    // After init the depth test is on with LEQUAL and depth writes; blending is off but its
    // function is already source alpha; back faces are culled with counter-clockwise fronts;
    // multisampling is on.
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), GL_TRUE);
    EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LEQUAL);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(integer(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(integer(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    GLfloat clear_depth = 0.0f;
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clear_depth);
    EXPECT_EQ(clear_depth, 1.0f);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(integer(GL_CULL_FACE_MODE), GL_BACK);
    EXPECT_EQ(integer(GL_FRONT_FACE), GL_CCW);
    EXPECT_TRUE(glIsEnabled(GL_MULTISAMPLE));
    // The sprite program stays current: it is the one that reads the buffer texture.
    const GLuint current = static_cast<GLuint>(integer(GL_CURRENT_PROGRAM));
    EXPECT_NE(glGetUniformLocation(current, "u_tbo_tex"), -1);
}

TEST_F(RendererTest, WindowChangedTakesProjectionAndViewportFromTheConfiguration) {
    renderer = std::make_shared<graphics::Renderer>();
    {
        LogCapture quiet;
        renderer->init();
    }
    const struct {
        float width;
        float height;
        glm::ivec4 viewport;
    } cases[] = {
        {640.0f, 480.0f, {0, 0, 640, 480}},
        // The viewport truncates; the aspect ratio keeps the fraction.
        {639.9f, 480.0f, {0, 0, 639, 480}},
    };
    for (const auto& c : cases) {
        storeConfig(60.0f, 0.1f, 100.0f, c.width, c.height);
        renderer->windowChanged();
        // Built the same way as the renderer's matrix, from the stored fov, width / height, near
        // and far.
        const glm::mat4 expected = glm::perspective(glm::radians(60.0f), c.width / c.height, 0.1f, 100.0f);
        EXPECT_EQ(renderer->viewportRect(), c.viewport);
        const GLuint program = static_cast<GLuint>(integer(GL_CURRENT_PROGRAM));
        glm::mat4 uploaded(0.0f);
        // Reading the uniform back shows windowChanged uploaded the same matrix that projection()
        // returns.
        glGetUniformfv(program, glGetUniformLocation(program, "projection"), glm::value_ptr(uploaded));
        EXPECT_EQ(uploaded, renderer->projection());
        // The compiler may fold the expected matrix with more precision than the run-time tangent.
        for (int column = 0; column < 4; ++column) {
            for (int row = 0; row < 4; ++row) {
                EXPECT_NEAR(renderer->projection()[column][row], expected[column][row], 1e-6f);
            }
        }
    }
}

TEST_F(RendererTest, DrawsEachSubmittedSpriteBufferOnceAndEmptiesIt) {
    makeRenderer();
    testing_support::OffscreenTarget target;
    LogCapture log(spdlog::level::debug);

    // Three sprites at z -3, -4 and -5, all in front of the camera within the 0.1 to 100 range.
    resources::Handle first = spritesWith({{{0.0f, 0.0f, -3.0f}, 0.0f}, {{1.0f, 0.0f, -4.0f}, 3.0f}, {{-1.0f, 0.0f, -5.0f}, 6.0f}});
    resources::Handle second = first;  // the same buffer, submitted twice
    renderer->submit(services::Renderer::RenderMode::Normal, services::Renderer::Type::Meshes, spritesWith({}));
    EXPECT_TRUE(renderer->submittedSprites().empty()) << "a Meshes submission is dropped";
    renderer->submit(services::Renderer::RenderMode::Normal, services::Renderer::Type::Sprites, std::move(first));
    renderer->submit(services::Renderer::RenderMode::Normal, services::Renderer::Type::Sprites, std::move(second));
    ASSERT_EQ(renderer->submittedSprites().size(), 2u);

    // The pool submitted twice is drawn twice; it is emptied after the first draw, so the second
    // draw finds no visible sprite and the pool ends with 0 records.
    renderer->render();
    EXPECT_TRUE(renderer->submittedSprites().empty());
    EXPECT_EQ(entt::service_locator<services::Resources>::ref().request("sprites").mem_buffer<graphics::Sprite>().count, 0u);
    EXPECT_EQ(log.messages(spdlog::level::debug),
              (std::vector<std::string>{"Rendering 3 visible sprites (0 total)", "Rendering 0 visible sprites (3 total)"}));

    // A frame without submissions draws no sprites.
    log.clear();
    renderer->render();
    EXPECT_TRUE(log.messages(spdlog::level::debug).empty());
}

TEST_F(RendererTest, RenderTracesItsPasses) {
    makeRenderer();
    testing_support::OffscreenTarget target;
    renderer->submit(services::Renderer::RenderMode::Normal, services::Renderer::Type::Sprites, spritesWith({}));
    LogCapture log(spdlog::level::trace);
    renderer->render();
    const auto traces = log.messages(spdlog::level::trace);
    std::vector<std::string> expected{"ENTER -- render", "ENTER -- render/draw surfaces"};
    // Every trace apart from the per-surface pairs is one of a fixed eight, so the surface count
    // is (traces - 8) / 2; 14 traces, for example, mean 3 surfaces.
    const std::size_t surfaces = (traces.size() - 8) / 2;
    for (std::size_t i = 0; i < surfaces; ++i) {
        expected.insert(expected.end(), {"ENTER -- render/draw surface", "EXIT -- render/draw surface"});
    }
    expected.insert(expected.end(), {"EXIT -- render/draw surfaces", "ENTER -- render/draw sprite pools",
                                     "ENTER -- render/draw sprites", "EXIT -- render/draw sprites",
                                     "EXIT -- render/draw sprite pools", "EXIT -- render"});
    EXPECT_GE(surfaces, 1u);
    EXPECT_EQ(traces, expected);
}

TEST_F(RendererTest, ImageSetsWithoutCharactersStopInitBeforeTheLevel) {
    // The override folder is searched first, so this file replaces the bundled imagesets.toml with
    // a set lacking "characters".
    overrides.write("imagesets.toml", R"(
[[imageset]]
id = "tiles"
filtering = true
  [[imageset.images]]
  directory = "images/tiles/"
  file-pattern = "{:02}.png"
  file-range = [0, 1]
)");
    LogCapture log(spdlog::level::info);
    renderer = std::make_shared<graphics::Renderer>();
    // Looking up "characters" throws std::out_of_range after "Loading shaders" and before "Loading
    // level".
    EXPECT_THROW(renderer->init(), std::out_of_range);
    EXPECT_TRUE(log.contains("Loading shaders"));
    EXPECT_FALSE(log.contains("Loading level"));
    // Both programs were built: the sprite program is the current one.
    const GLuint current = static_cast<GLuint>(integer(GL_CURRENT_PROGRAM));
    EXPECT_NE(glGetUniformLocation(current, "u_tbo_tex"), -1);
}
