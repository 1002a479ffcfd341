#pragma once
// The physics service: rigid bodies for entities in a simulated world.
//
// The interface speaks only in entity identifiers and GLM vectors; the one
// implementation is physics::Engine. The core registers it in the service
// locator and steps it once per frame; the physics simulation system adds a
// body for every entity that joins it and reads the bodies' positions back.
// Operations report nothing: an entity without a body is simply left alone.
//
// There is no virtual destructor: the service is owned only through a shared
// pointer made for the concrete class, whose deleter runs the concrete
// destructor. The destructor is protected so that nothing can delete the
// service through an interface pointer.

#include <vector>

#include <glm/vec3.hpp>

#include "ecs/types.h"

namespace services {

class Physics {
public:
    struct Body {
        glm::vec3 position;  // where the body's centre starts
        float mass;          // 0 makes a static body
        float friction;
        float restitution;
    };

    struct Shape {
        glm::vec3 halfExtents;  // of a box centred on the body
    };

    // Makes a body for the entity; an earlier body of the entity stays in the
    // world but is no longer reachable through it.
    virtual void addBody(ecs::entity entity, const Body& body, const Shape& shape) = 0;
    // addBody for each element; the lists run in parallel.
    virtual void addBodies(const std::vector<ecs::entity>& entities, const std::vector<Body>& bodies,
                           const std::vector<Shape>& shapes) = 0;
    // The centre of the entity's body; position is untouched when there is none.
    virtual void getBodyPosition(ecs::entity entity, glm::vec3& position) = 0;
    // getBodyPosition for each element into the same slot of positions.
    virtual void getBodyPositions(std::vector<ecs::entity> entities, std::vector<glm::vec3>& positions) = 0;
    // Takes the entity's body out of the world; nothing happens when there is none.
    virtual void removeBody(ecs::entity entity) = 0;
    virtual void removeBodies(const std::vector<ecs::entity>& entities) = 0;

protected:
    ~Physics() = default;
};

} // namespace services
