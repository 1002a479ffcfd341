/*
 * Tests physics::Engine, a Bullet-backed physics service whose bodies are looked up by ecs entity.
 * The fixture gives each test an engine that is already initialised, and its world reports every
 * internal step to countTick, which appends the step's length to ticks. The tests cover stepping
 * at the fixed rate, the rigid body built from a Body and a Shape, finding and removing bodies by
 * entity (including two versions of one index), the list forms of these calls, and use through a
 * services::Physics pointer. As the construction test shows, a Body holds position, mass, friction
 * and restitution, and every new body starts with velocity (0, 0, -5).
 */
#include "physics/engine.h"

#include "ecs/types.h"

#include <gtest/gtest.h>

#include <glm/vec3.hpp>

#include <memory>
#include <vector>

namespace {

using Body = services::Physics::Body;
using Shape = services::Physics::Shape;

// Every internal tick the tests record must be exactly this long.
constexpr float step = 1.0f / 60.0f;
// Half extents: the construction test shows the shape's vector comes back unchanged as the box's
// half extents.
const Shape box{glm::vec3{0.5f, 1.0f, 0.5f}};

ecs::entity entity(std::uint32_t value) { return ecs::entity{value}; }

// Every test has a fresh engine with its world and a counter of internal steps.
class Engine : public ::testing::Test {
protected:
    // init must come before world(): an engine that was never initialised reports a null world.
    void SetUp() override {
        engine.init();
        // Passing this as the world's user info lets the static callback find the fixture.
        engine.world()->setInternalTickCallback(&Engine::countTick, this);
    }

    // Static, because Bullet takes a plain function pointer; it gets the fixture back from the
    // world's user info.
    static void countTick(btDynamicsWorld* world, btScalar timeStep) {
        auto* self = static_cast<Engine*>(world->getWorldUserInfo());
        self->ticks.push_back(timeStep);
    }

    glm::vec3 positionOf(ecs::entity e) {
        // Starts at -7 so a lookup that finds no body leaves a value the tests can recognise.
        glm::vec3 position{-7.0f};
        engine.getBodyPosition(e, position);
        return position;
    }

    physics::Engine engine;
    std::vector<float> ticks;
};

// With no world, lookup and removal change nothing and leave the output untouched.
TEST_F(Engine, WithoutWorldFindsNoBodies) {
    physics::Engine created;
    EXPECT_EQ(created.world(), nullptr);
    glm::vec3 position{1.0f, 2.0f, 3.0f};
    created.getBodyPosition(entity(0), position);
    created.removeBody(entity(0));
    EXPECT_EQ(position, glm::vec3(1.0f, 2.0f, 3.0f));
}

// Leftover frame time carries over only while it is below one step. Four 0.01 frames: 0.02 makes a
// step with 0.00333 left, 0.01333 makes none, and 0.02333 makes the second. A 0.04 frame takes one
// step and the extra time is dropped.
TEST_F(Engine, StepsAtMostOnceAtTheFixedRate) {
    const struct {
        const char* name;
        std::vector<float> deltas;
        std::size_t steps;
    } cases[] = {
        {"a zero frame takes no step", {0.0f}, 0},
        {"a short frame carries its time", {0.01f}, 0},
        {"two short frames make one step", {0.01f, 0.01f}, 1},
        {"a long frame takes one step and drops the rest", {0.04f}, 1},
        {"the dropped step is not carried", {0.04f, 0.005f}, 1},
        {"the remainder is carried", {0.01f, 0.01f, 0.01f, 0.01f}, 2},
        {"exactly one step", {step}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine per case, so time carried from one case cannot leak into the next; ticks
        // is cleared and the callback is set on the new world.
        physics::Engine fresh;
        fresh.init();
        ticks.clear();
        fresh.world()->setInternalTickCallback(&Engine::countTick, this);
        fresh.addBody(entity(0), Body{glm::vec3{0.0f}, 1.0f, 0.5f, 1.0f}, box);
        for (const float delta : c.deltas) fresh.stepSimulation(delta);

        EXPECT_EQ(ticks.size(), c.steps);
        for (const float tick : ticks) EXPECT_EQ(tick, step);
        glm::vec3 position{-7.0f};
        fresh.getBodyPosition(entity(0), position);
        // Without a step the body is exactly where it started. After any step z is below zero
        // because of the starting velocity of -5 along z.
        if (c.steps == 0) {
            EXPECT_EQ(position, glm::vec3(0.0f)) << "no step leaves the transform as it was";
        } else {
            EXPECT_LT(position.z, 0.0f);
        }
    }
}

// Exact equality: the time a 0.04 s frame drops must leave no trace in the result.
TEST_F(Engine, LongFrameAdvancesExactlyLikeOneStep) {
    physics::Engine reference;
    reference.init();
    const Body body{glm::vec3{3.0f, 4.0f, -5.0f}, 1.0f, 0.5f, 1.0f};
    engine.addBody(entity(1), body, box);
    reference.addBody(entity(1), body, box);

    engine.stepSimulation(0.04f);
    reference.stepSimulation(step);

    glm::vec3 expected;
    reference.getBodyPosition(entity(1), expected);
    EXPECT_EQ(positionOf(entity(1)), expected);
}

TEST_F(Engine, BodyStartsWhereItIsPlaced) {
    engine.addBody(entity(4), Body{glm::vec3{-12.5f, 1.0f, -80.25f}, 1.0f, 0.5f, 1.0f}, box);
    EXPECT_EQ(positionOf(entity(4)), glm::vec3(-12.5f, 1.0f, -80.25f));
}

TEST_F(Engine, OneStepMovesAlongMinusZAndFalls) {
    engine.addBody(entity(2), Body{glm::vec3{1.0f, 1.0f, -10.0f}, 1.0f, 0.5f, 1.0f}, box);
    engine.stepSimulation(step);

    const auto position = positionOf(entity(2));
    EXPECT_FLOAT_EQ(position.x, 1.0f);
    // Velocity -5 along z over one step: -10 - 5/60, about -10.0833.
    EXPECT_NEAR(position.z, -10.0f - 5.0f * step, 1e-5f);
    // Velocity is integrated before position: one step of gravity 10 falls 10 dt².
    EXPECT_NEAR(position.y, 1.0f - 10.0f * step * step, 1e-5f);
}

// Mass 2 gives inverse mass 0.5. Friction and restitution are copied from the Body.
TEST_F(Engine, BuildsTheBoxBodyFromBodyAndShape) {
    engine.addBody(entity(3), Body{glm::vec3{0.0f}, 2.0f, 0.25f, 0.75f}, Shape{glm::vec3{0.5f, 1.0f, 1.5f}});
    const btRigidBody* body = engine.body(entity(3));
    ASSERT_NE(body, nullptr);

    EXPECT_FLOAT_EQ(body->getInvMass(), 0.5f);
    EXPECT_FLOAT_EQ(body->getFriction(), 0.25f);
    EXPECT_FLOAT_EQ(body->getRestitution(), 0.75f);
    EXPECT_EQ(body->getLinearVelocity(), btVector3(0.0f, 0.0f, -5.0f));
    const auto* shape = dynamic_cast<const btBoxShape*>(body->getCollisionShape());
    ASSERT_NE(shape, nullptr);
    const btVector3 half = shape->getHalfExtentsWithMargin();
    EXPECT_FLOAT_EQ(half.x(), 0.5f);
    EXPECT_FLOAT_EQ(half.y(), 1.0f);
    EXPECT_FLOAT_EQ(half.z(), 1.5f);
    // A solid box: I = m/12 (b² + c²) over the full extents 1 x 2 x 3.
    const btVector3 inertia = body->getLocalInertia();
    // Full extents 1, 2 and 3: x gets 2/12 * (4 + 9), about 2.167; y gets 2/12 * (1 + 9), about
    // 1.667; z gets 2/12 * (1 + 4), about 0.833.
    EXPECT_NEAR(inertia.x(), 2.0f / 12.0f * (4.0f + 9.0f), 1e-4f);
    EXPECT_NEAR(inertia.y(), 2.0f / 12.0f * (1.0f + 9.0f), 1e-4f);
    EXPECT_NEAR(inertia.z(), 2.0f / 12.0f * (1.0f + 4.0f), 1e-4f);
}

// Mass zero makes the body static, so neither gravity nor the starting velocity moves it during a
// step.
TEST_F(Engine, MassZeroMakesAStaticBodyWithoutInertia) {
    engine.addBody(entity(5), Body{glm::vec3{0.0f, 2.0f, 0.0f}, 0.0f, 0.5f, 1.0f}, box);
    const btRigidBody* body = engine.body(entity(5));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->getLocalInertia(), btVector3(0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(body->isStaticObject());

    engine.stepSimulation(step);
    EXPECT_EQ(positionOf(entity(5)), glm::vec3(0.0f, 2.0f, 0.0f));
}

// A lookup and a removal for an entity without a body leave both the output and the world
// unchanged.
TEST_F(Engine, EntityWithoutBodyIsLeftAlone) {
    engine.addBody(entity(1), Body{glm::vec3{0.0f}, 1.0f, 0.5f, 1.0f}, box);
    glm::vec3 position{1.0f, 2.0f, 3.0f};
    engine.getBodyPosition(entity(2), position);
    EXPECT_EQ(position, glm::vec3(1.0f, 2.0f, 3.0f));

    engine.removeBody(entity(2));
    EXPECT_EQ(engine.world()->getNumCollisionObjects(), 1);
    EXPECT_NE(engine.body(entity(1)), nullptr);
}

TEST_F(Engine, RemoveBodyTakesItOutOfTheWorld) {
    engine.addBody(entity(1), Body{glm::vec3{0.0f, 0.0f, 0.0f}, 1.0f, 0.5f, 1.0f}, box);
    engine.addBody(entity(2), Body{glm::vec3{5.0f, 0.0f, 0.0f}, 1.0f, 0.5f, 1.0f}, box);

    engine.removeBody(entity(1));
    EXPECT_EQ(engine.body(entity(1)), nullptr);
    EXPECT_EQ(engine.world()->getNumCollisionObjects(), 1);
    glm::vec3 position{9.0f};
    engine.getBodyPosition(entity(1), position);
    EXPECT_EQ(position, glm::vec3(9.0f));

    engine.stepSimulation(step);
    EXPECT_LT(positionOf(entity(2)).z, 0.0f) << "the other body still moves";
}

// The entity now maps to the new body, but the earlier one is still counted in the world.
TEST_F(Engine, SecondBodyForAnEntityReplacesItsEntry) {
    engine.addBody(entity(1), Body{glm::vec3{0.0f}, 1.0f, 0.5f, 1.0f}, box);
    const btRigidBody* first = engine.body(entity(1));
    engine.addBody(entity(1), Body{glm::vec3{10.0f, 0.0f, 0.0f}, 1.0f, 0.5f, 1.0f}, box);

    EXPECT_NE(engine.body(entity(1)), first);
    EXPECT_EQ(engine.world()->getNumCollisionObjects(), 2) << "the earlier body stays in the world";
    EXPECT_EQ(positionOf(entity(1)), glm::vec3(10.0f, 0.0f, 0.0f));
}

// Same index 3 with versions 0 and 1: bodies are keyed by the whole entity value, not just its
// index.
TEST_F(Engine, TwoVersionsOfOneIndexKeepTheirOwnBodies) {
    const ecs::entity older = entt::detail::make_entity(3, 0);
    const ecs::entity newer = entt::detail::make_entity(3, 1);
    engine.addBody(older, Body{glm::vec3{1.0f, 0.0f, 0.0f}, 1.0f, 0.5f, 1.0f}, box);
    engine.addBody(newer, Body{glm::vec3{2.0f, 0.0f, 0.0f}, 1.0f, 0.5f, 1.0f}, box);
    EXPECT_EQ(positionOf(older), glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(positionOf(newer), glm::vec3(2.0f, 0.0f, 0.0f));

    engine.removeBody(newer);
    EXPECT_EQ(positionOf(newer), glm::vec3(-7.0f)) << "the removed version has no body";
    EXPECT_EQ(positionOf(older), glm::vec3(1.0f, 0.0f, 0.0f)) << "the other version keeps its body";
    engine.removeBody(older);
    EXPECT_EQ(engine.body(older), nullptr);
    EXPECT_EQ(engine.world()->getNumCollisionObjects(), 0);
}

TEST_F(Engine, ListOperationsWorkElementByElement) {
    const std::vector<ecs::entity> entities{entity(1), entity(2), entity(3)};
    engine.addBodies(entities,
                     {Body{glm::vec3{1.0f, 0.0f, 0.0f}, 1.0f, 0.5f, 1.0f},
                      Body{glm::vec3{2.0f, 0.0f, 0.0f}, 1.0f, 0.5f, 1.0f},
                      Body{glm::vec3{3.0f, 0.0f, 0.0f}, 1.0f, 0.5f, 1.0f}},
                     {box, box, box});
    EXPECT_EQ(engine.world()->getNumCollisionObjects(), 3);

    std::vector<glm::vec3> positions;
    // Results follow the order of the query. An entity without a body (9 here) gives a zero
    // vector, unlike the single lookup, which leaves its output as it was.
    engine.getBodyPositions({entity(3), entity(9), entity(1)}, positions);
    EXPECT_EQ(positions,
              (std::vector<glm::vec3>{glm::vec3{3.0f, 0.0f, 0.0f}, glm::vec3{0.0f}, glm::vec3{1.0f, 0.0f, 0.0f}}));

    engine.removeBodies({entity(1), entity(3)});
    EXPECT_EQ(engine.world()->getNumCollisionObjects(), 1);
    EXPECT_EQ(engine.body(entity(1)), nullptr);
    EXPECT_NE(engine.body(entity(2)), nullptr);
}

TEST_F(Engine, ServesThroughTheInterface) {
    auto shared = std::make_shared<physics::Engine>();
    shared->init();
    const physics::Engine* concrete = shared.get();
    std::shared_ptr<services::Physics> service = shared;
    // The engine lives on through service, so concrete stays valid for the check at the end.
    shared.reset();  // the interface pointer alone keeps the engine alive

    service->addBody(entity(0), Body{glm::vec3{0.0f, 1.0f, 0.0f}, 1.0f, 0.5f, 1.0f}, box);
    glm::vec3 position{0.0f};
    service->getBodyPosition(entity(0), position);
    EXPECT_EQ(position, glm::vec3(0.0f, 1.0f, 0.0f));
    service->removeBody(entity(0));
    EXPECT_EQ(concrete->body(entity(0)), nullptr);
}

} // namespace
