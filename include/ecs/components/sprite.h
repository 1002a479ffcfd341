#pragma once

namespace ecs::components {

// The image the entity shows: a layer of the "characters" texture array.
struct sprite {
    float image;
};

} // namespace ecs::components
