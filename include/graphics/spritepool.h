#pragma once
// The sprite record: one drawable entity as it lies in the pooled buffer
// "sprites", in the upload and on the GPU.

#include <glm/glm.hpp>

namespace graphics {

// 16 bytes without gaps: the bottom centre of the sprite's quad in world
// units, then the layer of the "characters" texture array that it shows.
struct Sprite {
    glm::vec3 position;
    float image;
};

static_assert(sizeof(Sprite) == 16, "the sprite record is 16 bytes");

} // namespace graphics
