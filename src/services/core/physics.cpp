#include "physics/engine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace physics {

namespace {

// Every body starts moving along -z; Body has no field for a velocity.
const btVector3 start_velocity{0.0f, 0.0f, -5.0f};

const btVector3 gravity{0.0f, -10.0f, 0.0f};

// Slots ahead of the one asked for whose body getBodyPosition fetches early.
constexpr std::uint32_t prefetch_distance = 16;

void deleteBody(btRigidBody* body) {
    delete body->getMotionState();
    delete body;
}

} // namespace

Engine::~Engine() {
    if (dynamicsWorld && !terminated) {
        // The world may also hold bodies that a second addBody for the same
        // entity made unreachable; take every one of them out.
        auto& objects = dynamicsWorld->getCollisionObjectArray();
        for (int i = objects.size() - 1; i >= 0; --i) {
            btCollisionObject* object = objects[i];
            dynamicsWorld->removeCollisionObject(object);
            if (auto* rigidBody = btRigidBody::upcast(object)) {
                deleteBody(rigidBody);
            } else {
                delete object;
            }
        }
        delete dynamicsWorld;
        delete solver;
        delete broadphase;
        delete dispatcher;
        delete collisionConfiguration;
    } else {
        for (auto& [entity, rigidBody] : physics_bodies) {
            deleteBody(rigidBody);
        }
    }
    for (int i = 0; i < collisionShapes.size(); ++i) {
        delete collisionShapes[i];
    }
}

void Engine::init() {
    collisionConfiguration = new btDefaultCollisionConfiguration(btDefaultCollisionConstructionInfo{});
    dispatcher = new btCollisionDispatcher(collisionConfiguration);
    broadphase = new btDbvtBroadphase();
    solver = new btSequentialImpulseConstraintSolver();
    dynamicsWorld = new btDiscreteDynamicsWorld(dispatcher, broadphase, solver, collisionConfiguration);
    // No ground is made: bodies fall without end.
    dynamicsWorld->setGravity(gravity);
}

void Engine::term() {
    delete dynamicsWorld;
    delete solver;
    delete broadphase;
    delete dispatcher;
    delete collisionConfiguration;
    terminated = true;
}

void Engine::addBody(ecs::entity entity, const Body& body, const Shape& shape) {
    auto* box = new btBoxShape(btVector3{shape.halfExtents.x, shape.halfExtents.y, shape.halfExtents.z});
    collisionShapes.push_back(box);

    btTransform startTransform;
    startTransform.setIdentity();
    startTransform.setOrigin(btVector3{body.position.x, body.position.y, body.position.z});

    const btScalar mass = body.mass;
    // A NaN mass counts as dynamic, as any mass that is not exactly 0.
    const bool isDynamic = !(mass == 0.0f);
    btVector3 localInertia{0.0f, 0.0f, 0.0f};
    if (isDynamic) {
        box->calculateLocalInertia(mass, localInertia);
    }

    auto* motionState = new btDefaultMotionState(startTransform, btTransform::getIdentity());
    btRigidBody::btRigidBodyConstructionInfo info(mass, motionState, box, localInertia);
    info.m_restitution = body.restitution;
    info.m_friction = body.friction;

    auto* rigidBody = new btRigidBody(info);
    rigidBody->setLinearVelocity(start_velocity);
    dynamicsWorld->addRigidBody(rigidBody);

    physics_bodies[entity] = rigidBody;
    const std::uint32_t index = entt::detail::index_of(entity);
    if (body_slots.size() <= index) {
        body_slots.resize(index + 1u, BodySlot{entt::null, nullptr});
    }
    body_slots[index] = BodySlot{entity, rigidBody};
}

void Engine::addBodies(const std::vector<ecs::entity>& entities, const std::vector<Body>& bodies,
                       const std::vector<Shape>& shapes) {
    const std::size_t count = std::min({entities.size(), bodies.size(), shapes.size()});
    for (std::size_t i = 0; i < count; ++i) {
        addBody(entities[i], bodies[i], shapes[i]);
    }
}

btRigidBody* Engine::find(ecs::entity entity) const {
    const std::uint32_t index = entt::detail::index_of(entity);
    if (index < body_slots.size() && body_slots[index].entity == entity && body_slots[index].body != nullptr) {
        return body_slots[index].body;
    }
    const auto found = physics_bodies.find(entity);
    return found == physics_bodies.end() ? nullptr : found->second;
}

void Engine::getBodyPosition(ecs::entity entity, glm::vec3& position) {
    // Every body lives in its own heap block, so reading its transform is a
    // cache miss once the bodies outgrow the cache. The physics system asks
    // for entities by falling index (its view walks its array from the end),
    // so the body a few slots below is about to be asked for: fetching it now
    // hides most of that miss. Another order only wastes the hint.
    const std::uint32_t index = entt::detail::index_of(entity);
    if (index >= prefetch_distance && index - prefetch_distance < body_slots.size()) {
        if (const btRigidBody* next = body_slots[index - prefetch_distance].body) {
            __builtin_prefetch(&next->getWorldTransform().getOrigin());
        }
    }
    const btRigidBody* rigidBody = find(entity);
    if (rigidBody == nullptr) {
        return;
    }
    // The body's own transform is the state after the last internal step;
    // the motion state's would be interpolated between steps.
    const btVector3& origin = rigidBody->getWorldTransform().getOrigin();
    position = glm::vec3{origin.x(), origin.y(), origin.z()};
}

void Engine::getBodyPositions(std::vector<ecs::entity> entities, std::vector<glm::vec3>& positions) {
    if (positions.size() < entities.size()) {
        positions.resize(entities.size(), glm::vec3{0.0f});
    }
    for (std::size_t i = 0; i < entities.size(); ++i) {
        getBodyPosition(entities[i], positions[i]);
    }
}

void Engine::removeBody(ecs::entity entity) {
    const auto found = physics_bodies.find(entity);
    if (found == physics_bodies.end()) {
        return;
    }
    btRigidBody* rigidBody = found->second;
    physics_bodies.erase(found);
    const std::uint32_t index = entt::detail::index_of(entity);
    if (index < body_slots.size() && body_slots[index].entity == entity) {
        body_slots[index] = BodySlot{entt::null, nullptr};
    }
    dynamicsWorld->removeRigidBody(rigidBody);
    deleteBody(rigidBody);
}

void Engine::removeBodies(const std::vector<ecs::entity>& entities) {
    for (const auto entity : entities) {
        removeBody(entity);
    }
}

const btRigidBody* Engine::body(ecs::entity entity) const {
    return find(entity);
}

} // namespace physics
