#pragma once
// Writes one sprite record per drawable entity into the pooled buffer
// "sprites" and hands the buffer to the renderer by handle, every frame.
//
// The records go straight into pool memory, which the renderer streams to
// the GPU as it lies. An unknown pool or a pool of another record type makes
// pre() throw the resource service's "Unrecoverable error" before any entity
// is visited.

#include "ecs/components/position.h"
#include "ecs/components/sprite.h"
#include "ecs/system.h"
#include "entt/locator/locator.hpp"
#include "graphics/spritepool.h"
#include "services/core/renderer.h"
#include "services/core/resources.h"

#include <utility>

namespace ecs::systems {

class sprite_render : public ecs::base_system<sprite_render, ecs::components::sprite, ecs::components::position> {
public:
    void pre() {
        sprite_data_handle = entt::service_locator<services::Resources>::ref().request("sprites");
        sprites = sprite_data_handle.buffer<graphics::Sprite>();
    }

    void update(ecs::entity, const ecs::components::sprite& sprite, const ecs::components::position& position) {
        sprites.emplace_back(position.position, sprite.image);
    }

    void post() {
        sprite_data_handle.release(sprites);
        entt::service_locator<services::Renderer>::ref().submit(
            services::Renderer::RenderMode::Normal, services::Renderer::Type::Sprites, std::move(sprite_data_handle));
    }

private:
    resources::Handle sprite_data_handle;
    resources::Buffer<graphics::Sprite> sprites;
};

} // namespace ecs::systems
