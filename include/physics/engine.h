#pragma once
// The physics service on Bullet: a discrete dynamics world under gravity with
// one box-shaped rigid body per entity.
//
// Made by the core with std::make_shared and registered as services::Physics;
// init() builds the world once, after the renderer's init, and
// stepSimulation() advances it once per frame before the entity systems run.
// The engine owns the world objects and every body's shape, motion state and
// rigid body. A removed body is freed at once; its shape stays in
// collisionShapes until the engine goes. Nothing is checked or reported:
// calls before init() other than getBodyPosition and removeBody are
// programming errors.

#include <map>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/vec3.hpp>

#include "ecs/types.h"
#include "services/core/physics.h"

static_assert(sizeof(btScalar) == sizeof(float), "the engine is built for single-precision Bullet");

namespace physics {

class Engine final : public services::Physics {
public:
    Engine() = default;
    // Frees the bodies, their motion states and shapes, and the world unless
    // term() has already ended it.
    ~Engine();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Builds the world with gravity (0, -10, 0). Called once.
    void init();

    // Deletes the world objects, leaving bodies and shapes alone. Called at
    // most once, as the last call before destruction.
    void term();

    // Advances the world by delta_time in fixed steps of 1/60 s, at most one
    // step per call; time below a step is carried to the next call.
    void stepSimulation(float delta_time) {
        dynamicsWorld->stepSimulation(delta_time, 1, 1.0f / 60.0f);
    }

    void addBody(ecs::entity entity, const Body& body, const Shape& shape) override;
    void addBodies(const std::vector<ecs::entity>& entities, const std::vector<Body>& bodies,
                   const std::vector<Shape>& shapes) override;
    void getBodyPosition(ecs::entity entity, glm::vec3& position) override;
    void getBodyPositions(std::vector<ecs::entity> entities, std::vector<glm::vec3>& positions) override;
    void removeBody(ecs::entity entity) override;
    void removeBodies(const std::vector<ecs::entity>& entities) override;

    // The entity's current body, or null; for inspection.
    const btRigidBody* body(ecs::entity entity) const;

    // The world, null before init(); for inspection and tick callbacks.
    btDiscreteDynamicsWorld* world() const { return dynamicsWorld; }

private:
    btRigidBody* find(ecs::entity entity) const;

    btDefaultCollisionConfiguration* collisionConfiguration = nullptr;
    btCollisionDispatcher* dispatcher = nullptr;
    btBroadphaseInterface* broadphase = nullptr;
    btSequentialImpulseConstraintSolver* solver = nullptr;
    btDiscreteDynamicsWorld* dynamicsWorld = nullptr;
    btAlignedObjectArray<btCollisionShape*> collisionShapes;
    std::map<ecs::entity, btRigidBody*> physics_bodies;
    // The same bodies by the entity's index, read once per entity and frame:
    // the map's tree costs a cache miss per level once it outgrows the cache.
    // A slot only mirrors an entry of the map; an empty or stale slot sends
    // the lookup to the map.
    struct BodySlot {
        ecs::entity entity;
        btRigidBody* body;
    };
    std::vector<BodySlot> body_slots;
    // Set by term(), which leaves the world pointers dangling.
    bool terminated = false;
};

} // namespace physics
