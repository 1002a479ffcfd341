/*
 * Sets up and draws the scene through OpenGL. init logs the GL's texture and shader limits, then
 * loads the image sets, two shader programs, the sprite pool and the level's surfaces, and sets
 * fixed depth and culling state. windowChanged builds the projection from the config and gives it
 * to the sprite program, and render uses that projection, so init, then windowChanged, must run
 * before the first frame. Between frames, submit queues sprite buffers. render draws every surface
 * with the tile program, then every queued buffer through the sprite pool, and empties the queue.
 * loadLevel turns a TOML file of surfaces into geometry and throws on malformed input.
 */
#include "graphics/renderer.h"

#include "entt/locator/locator.hpp"
#include "graphics/camera.h"
#include "services/locator.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/toml.h"

#include <GL/glew.h>
#include <cpptoml.h>
#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace graphics {

namespace {

// The unit of a named image set. A set that is not loaded throws the map's
// std::out_of_range, as Imagesets::get does, after a line that names it.
int imagesetUnit(const graphics::Imagesets& imagesets, const std::string& id, const std::string& user) {
    try {
        return imagesets.get(entt::hashed_string{id.c_str()});
    } catch (const std::out_of_range&) {
        spdlog::error("({}:{}:{}) Image set '{}' is not loaded (wanted by {})", SOURCE_LOCATION, id, user);
        throw;
    }
}

// True only when no component is infinite or NaN; loadLevel only warns on a false result and still
// loads the surface.
bool finite(const glm::vec3& values) {
    return std::isfinite(values.x) && std::isfinite(values.y) && std::isfinite(values.z);
}

// Starts at 0 because the GL leaves the output untouched when it rejects a query, so an unknown
// limit is logged as 0.
GLint integerLimit(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

} // namespace

Renderer::Renderer() {
    spdlog::info("({}:{}:{}) Renderer", SOURCE_LOCATION);
}

Renderer::~Renderer() {
    // The level's and the image sets' GL objects go while the context is current.
    unloadLevel(level);
}

void Renderer::loadScene(const std::string&) {}

void Renderer::unloadScene() {}

// Only sprite handles are queued, and the render mode is not read. A handle of any other type is
// dropped here. A queued handle stays until the next render draws it and clears the queue.
void Renderer::submit(RenderMode, Type render_type, resources::Handle&& data_handle) {
    if (render_type == Type::Sprites) {
        sprite_data.push_back(std::move(data_handle));
    }
}

// Needs a current GL context. Every step below issues GL calls, and the sprite pool and level both
// depend on the image sets loaded first.
void Renderer::init() {
    TRACE_FUNCTION();

    const GLint array_layers = integerLimit(GL_MAX_ARRAY_TEXTURE_LAYERS);
    const GLint combined_units = integerLimit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    const GLint vertex_units = integerLimit(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
    const GLint geometry_units = integerLimit(GL_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS);
    const GLint fragment_units = integerLimit(GL_MAX_TEXTURE_IMAGE_UNITS);
    const GLint texture_size = integerLimit(GL_MAX_TEXTURE_SIZE);
    spdlog::info("({}:{}:{}) Texture limits: {} combined units, {}/{}/{} vs/gs/fs units, {} array layers, {}x{} max size",
                 SOURCE_LOCATION, combined_units, vertex_units, geometry_units, fragment_units, array_layers,
                 texture_size, texture_size);

    const GLint vertex_vectors = integerLimit(GL_MAX_VERTEX_UNIFORM_VECTORS);
    const GLint fragment_vectors = integerLimit(GL_MAX_FRAGMENT_UNIFORM_VECTORS);
    const GLint varying_vectors = integerLimit(GL_MAX_VARYING_VECTORS);
    const GLint vertex_attributes = integerLimit(GL_MAX_VERTEX_ATTRIBS);
    spdlog::info("({}:{}:{}) Shader limits: {} vertex attributes, {} varying vectors, {} vertex vectors, {} fragment vectors",
                 SOURCE_LOCATION, vertex_attributes, varying_vectors, vertex_vectors, fragment_vectors);

    // Loaded before the sprite pool and the level, because both look up image set units in it and
    // throw if a set is missing.
    imagesets.load("imagesets.toml");

    spdlog::info("({}:{}:{}) Loading shaders", SOURCE_LOCATION);
    tiles_shader = shader::load({{shader::Vertex, "shaders/tiles.vert"}, {shader::Fragment, "shaders/tiles.frag"}});
    tiles_shader.use();
    u_tile_pv_matrix = tiles_shader.uniform("projection_view");
    u_tile_model_matrix = tiles_shader.uniform("model");
    u_tile_texture = tiles_shader.uniform("texture_albedo");

    spritepool_shader =
        shader::load({{shader::Vertex, "shaders/spritepool.vert"}, {shader::Fragment, "shaders/spritepool.frag"}});
    spritepool_shader.use();
    u_spritepool_view_matrix = spritepool_shader.uniform("view");
    // Only the view and billboarding locations are kept; the projection is set later by
    // windowChanged, which needs the window size.
    u_spritepool_billboarding = spritepool_shader.uniform("billboarding");

    // The sprite program is still current: the pool sets "u_texture" on it.
    sprite_pool.init(spritepool_shader, imagesetUnit(imagesets, "characters", "the sprites"));

    spdlog::info("({}:{}:{}) Loading level", SOURCE_LOCATION);
    level = loadLevel(imagesets, "maps/level.toml");

    // Depth testing with LEQUAL, so a fragment at the same depth as an earlier one still passes.
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glClearDepth(1.0);
    // Back faces are culled, with counter-clockwise winding as the front, so geometry must keep
    // that winding or it disappears.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    // Sprites cut out their transparent texels; blending stays off.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_MULTISAMPLE);
}

// Reads the config again on every call, so a changed size or field of view takes effect here. For
// example, a width of 1280 and a height of 720 give an aspect of about 1.78. The viewport
// truncates the float sizes to ints.
void Renderer::windowChanged() {
    TRACE_FUNCTION();
    using namespace services::renderer_config;
    const float fov = services::locator::config<field_of_view, float>();
    const float near_plane = services::locator::config<near_distance, float>();
    const float far_plane = services::locator::config<far_distance, float>();
    const float viewport_width = services::locator::config<width, float>();
    const float viewport_height = services::locator::config<height, float>();

    projection_matrix = glm::perspective(glm::radians(fov), viewport_width / viewport_height, near_plane, far_plane);
    viewport = glm::ivec4(0, 0, static_cast<int>(viewport_width), static_cast<int>(viewport_height));

    // glUniform calls act on the current program, so the sprite program is made current before its
    // projection is set. The tile program gets its projection each frame, inside projection_view.
    spritepool_shader.use();
    spritepool_shader.uniform("projection").set(projection_matrix);
}

// Takes the camera from the entt service locator, which must hold one by now. The projection comes
// from the last windowChanged call.
void Renderer::render() {
    TRACE_FUNCTION();
    const glm::mat4 view_matrix = entt::service_locator<graphics::camera>::ref().view();
    const glm::mat4 projection_view_matrix = projection_matrix * view_matrix;

    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(viewport.x, viewport.y, viewport.z, viewport.w);

    {
        TRACE_BLOCK("draw surfaces");
        tiles_shader.use();
        // One projection-view matrix is set per frame, before the loop. Each surface then binds
        // its own texture through u_tile_texture.
        u_tile_pv_matrix.set(projection_view_matrix);
        for (const auto& surface : level) {
            TRACE_BLOCK("draw surface");
            surface.draw(u_tile_texture);
        }
    }
    {
        TRACE_BLOCK("draw sprite pools");
        spritepool_shader.use();
        u_spritepool_view_matrix.set(view_matrix);
        for (const auto& handle : sprite_data) {
            TRACE_BLOCK("draw sprites");
            // The sprite buffer's data pointer is reinterpreted as Sprite records, and count of
            // them are drawn.
            resources::MemoryBuffer& buffer = handle.mem_buffer<graphics::Sprite>();
            sprite_pool.render(static_cast<graphics::Sprite*>(const_cast<void*>(buffer.data)), buffer.count);
            // Resetting the count leaves the buffer empty, so the same buffer can be refilled and
            // submitted for the next frame.
            buffer.count = 0;
        }
    }
    // Each submitted buffer is drawn in exactly one frame.
    sprite_data.clear();
}

// Reads and parses the whole file first. A parse error, a missing "surface" array, or a position
// or rotate with fewer than three numbers is logged and becomes std::runtime_error. An image set
// that is not loaded throws std::out_of_range. Numbers beyond the third are ignored.
std::vector<graphics::Surface> loadLevel(const graphics::Imagesets& imagesets, const std::string& config_file) {
    generators::SurfacesGen generator(imagesets);

    const std::string text = helpers::readToString(config_file);
    std::shared_ptr<cpptoml::table> root;
    try {
        root = helpers::parseToml(text);
    } catch (const cpptoml::parse_exception& e) {
        spdlog::error("({}:{}:{}) Parsing failed: {}", SOURCE_LOCATION, e.what());
        throw std::runtime_error("Unrecoverable error");
    }

    const auto surfaces = root->get_table_array("surface");
    if (!surfaces) {
        spdlog::error("({}:{}:{}) Parsing failed: {}", SOURCE_LOCATION,
                      fmt::format("'{}' has no array of tables 'surface'", config_file));
        throw std::runtime_error("Unrecoverable error");
    }

    std::size_t number = 0;
    for (const auto& surface : *surfaces) {
        ++number;
        // Integers read as doubles too; anything else empties the option.
        const auto position = surface->get_array_of<double>("position");
        const auto rotate = surface->get_array_of<double>("rotate");
        const auto hasThree = [](const cpptoml::option<std::vector<double>>& values) {
            return values && values->size() >= 3;
        };
        if (!hasThree(position) || !hasThree(rotate)) {
            // When both arrays are short, position is the one named. Rotate is named only when
            // position is valid.
            const char* key = hasThree(position) ? "rotate" : "position";
            spdlog::error("({}:{}:{}) Parsing failed: {}", SOURCE_LOCATION,
                          fmt::format("surface {}: '{}' needs three numbers", number, key));
            throw std::runtime_error("Unrecoverable error");
        }
        // A missing or non-string "imageset" key yields an empty id, which goes through the same
        // lookup as any other.
        const std::string imageset = surface->get_as<std::string>("imageset").value_or("");
        // Missing, not an array, or holding anything but arrays: no rows.
        const auto tiles = surface->get_array_of<cpptoml::array>("tiles");

        // Local points turn about Z, then Y, then X, then move to the position.
        const std::vector<double>& p = *position;
        const std::vector<double>& r = *rotate;
        const glm::vec3 place(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
        const glm::vec3 degrees(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]));
        // A surface placed or turned by a value that is not finite has no
        // place in the world: it still loads, and its author hears of it.
        for (const auto& [key, values] : {std::pair{"position", place}, std::pair{"rotate", degrees}}) {
            if (!finite(values)) {
                spdlog::warn("({}:{}:{}) Surface {} of '{}' has a non-finite '{}': [{}, {}, {}]", SOURCE_LOCATION,
                             number, config_file, key, values.x, values.y, values.z);
            }
        }
        // The translation is applied first in code but acts last on points. For example, position
        // [1, 0, 0] with rotate [0, 0, 90] takes the local point (1, 0, 0, 1) to (0, 1, 0), then
        // to (1, 1, 0). A point with w of 0 ignores the translation.
        glm::mat4 transform(1.0f);
        transform = glm::translate(transform, place);
        transform = glm::rotate(transform, glm::radians(degrees.x), glm::vec3(1.0f, 0.0f, 0.0f));
        transform = glm::rotate(transform, glm::radians(degrees.y), glm::vec3(0.0f, 1.0f, 0.0f));
        transform = glm::rotate(transform, glm::radians(degrees.z), glm::vec3(0.0f, 0.0f, 1.0f));
        // Captures transform by reference. This is safe only because addRow uses it inside this
        // iteration, before transform goes out of scope.
        const auto toWorld = [&transform](const glm::vec4& local) { return transform * local; };

        // The row count goes to newSurface as a float. A surface without usable tiles still
        // creates a surface with 0 rows.
        const std::size_t rows = tiles ? tiles->size() : 0;
        // Looked up here first, for the error line that names it.
        imagesetUnit(imagesets, imageset, fmt::format("surface {}", number));
        generator.newSurface(entt::hashed_string{imageset.c_str()}, static_cast<float>(rows));
        if (tiles) {
            for (const auto& row : *tiles) {
                // A row with anything but integers adds no tiles, yet still
                // takes its place so the rows below keep theirs.
                const auto cells = row->get_array_of<std::int64_t>();
                generator.addRow(cells ? *cells : std::vector<std::int64_t>{}, toWorld);
            }
        }
    }
    // The generator collects every surface added above and returns them together.
    return generator.complete();
}

// Leaves the vector empty. A second call, as from the destructor after an earlier unload, finds
// nothing to unload.
void unloadLevel(std::vector<graphics::Surface>& surfaces) {
    for (auto& surface : surfaces) {
        surface.unload();
    }
    surfaces.clear();
}

} // namespace graphics
