#pragma once
// The sprite record and the sprite pool that draws buffers of them.
//
// The sprite rendering system writes one record per entity into the pooled
// buffer "sprites"; the renderer hands each submitted buffer to
// SpritePool::render, which streams the records as they lie into a buffer
// texture on texture unit 6 and draws them all with one instanced draw of a
// shared quad. The pool is built and drawn on the GL thread; its GL objects
// last as long as the GL context. GL errors are logged as warnings, never
// thrown.

#include "graphics/mesh.h"
#include "graphics/shader.h"
#include "math/basic.h"

#include <glm/glm.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace graphics {

// 16 bytes without gaps: the bottom centre of the sprite's quad in world
// units, then the layer of the "characters" texture array that it shows.
struct Sprite {
    glm::vec3 position;
    float image;
};

static_assert(sizeof(Sprite) == 16, "the sprite record is 16 bytes");

// The pool's buffer texture lives on this unit; no image set may take it,
// because one unit cannot serve samplers of two types in one draw.
constexpr int SPRITE_POOL_TEXTURE_UNIT = 6;

class SpritePool {
public:
    std::vector<Sprite> sortedBuffer;
    std::vector<Sprite> unsortedBuffer;
    // The quad: 1 wide, 2 high, its bottom edge centred on the origin.
    graphics::mesh mesh;
    buffer_t tbo = 0;
    buffer_t tbo_tex = 0;
    graphics::uniform u_tbo_tex;
    graphics::uniform u_texture;
    glm::vec2 prevCenterPoint{0.0f, 0.0f};
    std::size_t visibleSprites = 4294967295u;
    // One result per record of the last culling pass: 1 outside, 0 kept.
    std::vector<std::int32_t> culling_results;
    // Records uploaded by the previous render.
    std::size_t spriteCount = 0;

    // Creates the quad's vertex array, so a GL context must be current.
    SpritePool() = default;

    // Builds the quad and the buffer texture and points the sampler
    // "u_texture" at texture_unit. spriteShader must be the current program.
    void init(const shader& spriteShader, int texture_unit);

    // Uploads num_sprites records from sprite_data and draws them. The sprite
    // program must be current with its "projection" and "view" set.
    void render(Sprite* sprite_data, std::size_t num_sprites);

    void update(Sprite* sprites, std::size_t num_sprites);

private:
    friend class SpritePoolCulling;

    // Removes the sprites whose radius-1 sphere lies wholly outside the
    // frustum, in no kept order, and returns how many are left.
    std::size_t cull_sprites(const math::frustum& frustum, std::vector<Sprite>& positions);
};

// Appends one result per record from sphere_data on: 1 when the radius-1
// sphere around its position lies outside at least one plane, else 0.
void cull_spheres(std::vector<Sprite>::const_iterator sphere_data, std::size_t num_objects,
                  std::vector<std::int32_t>& culling_results, const std::array<glm::vec4, 6>& frustum_planes);

} // namespace graphics
