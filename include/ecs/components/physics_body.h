#pragma once

namespace ecs::components {

// Tag: an entity with this and a position is moved by a rigid body.
struct physics_body {};

} // namespace ecs::components
