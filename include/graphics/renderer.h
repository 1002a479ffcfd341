#pragma once
// The renderer service: the one place where a frame is drawn.
//
// The entry point makes it once the GL context exists and the GL functions
// are loaded, registers it as services::Renderer, calls init() and then
// windowChanged(), and calls render() once per frame. Entity systems submit
// sprite buffers by handle between frames; render() draws the level, then
// every submitted buffer, and empties them. The renderer owns the level's
// surfaces, the image sets, the sprite pool and both programs; its
// destructor deletes the level's and the image sets' GL objects, so it must
// end while the context is current. init() throws on any loader failure.

#include "graphics/generators/surfaces.h"
#include "graphics/imagesets.h"
#include "graphics/shader.h"
#include "graphics/spritepool.h"
#include "services/core/renderer.h"
#include "services/core/resources.h"

#include <glm/glm.hpp>

#include <string>
#include <vector>

namespace graphics {

class Renderer final : public services::Renderer {
public:
    Renderer();
    ~Renderer();

    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void loadScene(const std::string& scene_config) override;
    void unloadScene() override;
    void submit(RenderMode render_mode, Type render_type, resources::Handle&& data_handle) override;

    // Limits, image sets, programs, the sprite pool, the level and the GL
    // state fixed for the whole run.
    void init();
    // Projection and viewport from the renderer's configuration values.
    void windowChanged();
    void render();

    // What tests and tools may look at.
    const std::vector<resources::Handle>& submittedSprites() const { return sprite_data; }
    const glm::mat4& projection() const { return projection_matrix; }
    const glm::ivec4& viewportRect() const { return viewport; }

private:
    std::vector<resources::Handle> sprite_data;
    std::vector<graphics::Surface> level;
    glm::ivec4 viewport{0};
    glm::mat4 projection_matrix{1.0f};
    graphics::Imagesets imagesets;
    graphics::SpritePool sprite_pool;
    graphics::shader tiles_shader;
    graphics::shader spritepool_shader;
    graphics::uniform u_spritepool_view_matrix;
    graphics::uniform u_spritepool_billboarding;
    graphics::uniform u_tile_pv_matrix;
    graphics::uniform u_tile_model_matrix;
    graphics::uniform u_tile_texture;
};

// Reads the level file and returns one surface per image set that it uses,
// in ascending texture unit. A missing file throws std::invalid_argument; a
// file that does not parse or breaks the expected shape is logged and thrown
// as std::runtime_error("Unrecoverable error"); an unknown image set throws
// std::out_of_range. Every failure comes before any GL object exists. A
// surface placed at a non-finite position or rotation is kept as the file
// says, with a warning.
std::vector<graphics::Surface> loadLevel(const graphics::Imagesets& imagesets, const std::string& config_file);

// Deletes every surface's GL objects and empties the list; needs the context.
void unloadLevel(std::vector<graphics::Surface>& surfaces);

} // namespace graphics
