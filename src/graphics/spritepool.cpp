#include "graphics/spritepool.h"

#include "graphics/debug.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace graphics {

namespace {

// Triangle-strip order; the first triangle runs counter-clockwise seen from
// +z, so the quad's front faces the camera once it is turned towards it.
const std::vector<glm::vec3> QUAD_CORNERS{
    {-0.5f, 2.0f, 0.0f},
    {-0.5f, 0.0f, 0.0f},
    {0.5f, 2.0f, 0.0f},
    {0.5f, 0.0f, 0.0f},
};

// v = 0 is the top edge, where image rows start.
const std::vector<glm::vec2> QUAD_UVS{
    {0.0f, 0.0f},
    {0.0f, 1.0f},
    {1.0f, 0.0f},
    {1.0f, 1.0f},
};

constexpr GLenum SPRITE_POOL_TEXTURE = GL_TEXTURE0 + SPRITE_POOL_TEXTURE_UNIT;

} // namespace

void SpritePool::init(const shader& spriteShader, int texture_unit) {
    mesh.bind();
    mesh.addBuffer(QUAD_CORNERS, true);
    mesh.addBuffer(QUAD_UVS, false);

    glGenBuffers(1, &tbo);
    glActiveTexture(SPRITE_POOL_TEXTURE);
    glBindBuffer(GL_TEXTURE_BUFFER, tbo);
    glGenTextures(1, &tbo_tex);
    glBindTexture(GL_TEXTURE_BUFFER, tbo_tex);
    glBufferData(GL_TEXTURE_BUFFER, sizeof(Sprite), nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    DRAIN_GL_ERRORS();

    u_tbo_tex = spriteShader.uniform("u_tbo_tex");
    spriteShader.uniform("u_texture").set(texture_unit);
    DRAIN_GL_ERRORS();

    spriteCount = 0;
}

void SpritePool::render(Sprite* sprite_data, std::size_t num_sprites) {
    if (spriteCount != 0 && spriteCount < num_sprites) {
        spdlog::debug("({}:{}:{}) SpritePool inited for {} sprites but {} sprites updated - this may have a "
                      "performance impact",
                      SOURCE_LOCATION, spriteCount, num_sprites);
    }

    glActiveTexture(SPRITE_POOL_TEXTURE);
    glBindBuffer(GL_TEXTURE_BUFFER, tbo);
    glBindTexture(GL_TEXTURE_BUFFER, tbo_tex);
    // Orphan the store the GPU may still be reading, then fill a fresh one.
    glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(spriteCount * sizeof(Sprite)), nullptr, GL_STREAM_DRAW);
    glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(num_sprites * sizeof(Sprite)), sprite_data,
                 GL_STREAM_DRAW);
    // Four R32F texels per record: x, y, z, image.
    glTexBuffer(GL_TEXTURE_BUFFER, GL_R32F, tbo);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);

    spdlog::debug("({}:{}:{}) Rendering {} visible sprites ({} total)", SOURCE_LOCATION, num_sprites, spriteCount);

    u_tbo_tex.set(SPRITE_POOL_TEXTURE_UNIT);
    mesh.draw(static_cast<unsigned int>(num_sprites));
    DRAIN_GL_ERRORS();

    spriteCount = num_sprites;
}

void SpritePool::update(Sprite*, std::size_t) {}

std::size_t SpritePool::cull_sprites(const math::frustum& frustum, std::vector<Sprite>& positions) {
    TRACE_FUNCTION();
    const std::size_t n = positions.size();
    // The sphere test takes whole groups of four records.
    while (positions.size() % 4 != 0) {
        positions.push_back(Sprite{glm::vec3(0.0f), 0.0f});
    }
    const std::size_t m = positions.size();
    culling_results.clear();
    culling_results.reserve(m);
    cull_spheres(positions.cbegin(), m, culling_results, frustum.planes);
    positions.resize(n);

    // From the back, so the record that an unordered removal moves into a
    // place has already been judged by its own result and kept.
    for (std::size_t i = n; i-- > 0;) {
        if (culling_results[i] == 1) {
            helpers::remove(positions, i);
        }
    }
    return positions.size();
}

void cull_spheres(std::vector<Sprite>::const_iterator sphere_data, std::size_t num_objects,
                  std::vector<std::int32_t>& culling_results, const std::array<glm::vec4, 6>& frustum_planes) {
    constexpr float radius = 1.0f;
    for (std::size_t i = 0; i < num_objects; ++i, ++sphere_data) {
        const glm::vec3& p = sphere_data->position;
        std::int32_t result = 0;
        for (const glm::vec4& plane : frustum_planes) {
            const float t = ((plane.x * p.x + plane.y * p.y) + plane.z * p.z) + plane.w;
            // Touching a plane from outside counts as outside; NaN compares false and stays.
            if (t + radius <= 0.0f) {
                result = 1;
            }
        }
        culling_results.push_back(result);
    }
}

} // namespace graphics
