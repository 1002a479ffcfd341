#pragma once

#include <glm/vec3.hpp>

namespace ecs::components {

// Where the entity stands, in world units: the bottom centre of its sprite,
// or, once it has a physics body, the centre of that body.
struct position {
    glm::vec3 position;
};

} // namespace ecs::components
