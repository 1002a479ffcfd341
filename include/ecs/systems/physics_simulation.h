#pragma once
// Ties every entity with a physics_body tag and a position to a rigid body of
// the physics service.
//
// An entity that joins the system gets a 1 x 2 x 1 box whose bottom face
// starts at the entity's position; from the next run on the entity's position
// is the body's centre. An entity that leaves (loses its tag or position, or
// is destroyed) has its body removed. The system takes the physics service
// from the service locator when it is made, so the service must be
// registered first, and keeps it alive for as long as the system exists.

#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "ecs/components/physics_body.h"
#include "ecs/components/position.h"
#include "ecs/system.h"
#include "ecs/types.h"
#include "entt/entt.hpp"
#include "services/core/physics.h"
#include "util/logging.h"

namespace ecs::systems {

class physics_simulation
    : public ecs::base_system<physics_simulation, ecs::components::physics_body, ecs::components::position> {
public:
    physics_simulation() : physics{entt::service_locator<services::Physics>::get().lock()} {}

    virtual ~physics_simulation() = default;

    // Writes the body's centre straight into the component; an entity whose
    // body is not made yet keeps its position.
    void update(ecs::entity e, const ecs::components::physics_body&, ecs::components::position& position) {
        physics->getBodyPosition(e, position.position);
    }

    void notify(ecs::registry_type& registry, ecs::EntityNotification notification,
                const std::vector<ecs::entity>& entities) {
        switch (notification) {
        case ecs::EntityNotification::ADDED:
            for (const auto entity : entities) {
                spdlog::info("({}:{}:{}) Entity {} added to physics system", SOURCE_LOCATION,
                             entt::to_integer(entity));
                const auto position = registry.get<ecs::components::position>(entity);
                physics->addBody(entity, bodyAt(position.position), boxShape());
            }
            break;
        case ecs::EntityNotification::REMOVED:
            for (const auto entity : entities) {
                spdlog::info("({}:{}:{}) Entity {} removed from physics system", SOURCE_LOCATION,
                             entt::to_integer(entity));
                physics->removeBody(entity);
            }
            break;
        }
    }

private:
    // The box's centre sits one unit above the entity, so its bottom face
    // starts where the entity stands.
    static services::Physics::Body bodyAt(const glm::vec3& position) {
        return services::Physics::Body{position + glm::vec3{0.0f, 1.0f, 0.0f}, 1.0f, 0.5f, 1.0f};
    }

    // 1 unit wide, 2 high, 1 deep.
    static services::Physics::Shape boxShape() { return services::Physics::Shape{glm::vec3{0.5f, 1.0f, 0.5f}}; }

    std::shared_ptr<services::Physics> physics;
};

} // namespace ecs::systems
