/*
 * Tests the physics simulation system against a real physics engine registered through the service
 * locator. A fixture registers and initialises the engine, then makes the system. Each test builds
 * entities in a registry, runs the system and, between runs, steps the engine itself, then checks
 * the log lines, the engine's bodies and the positions copied back. The tests show a two-run
 * rhythm: the run in which an entity joins makes its body and leaves the position alone, and later
 * runs copy the body's centre into the position.
 */
#include "ecs/systems/physics_simulation.h"

#include "common/log_capture.h"
#include "ecs/components/bitmap_animation.h"
#include "ecs/components/physics_body.h"
#include "ecs/components/position.h"
#include "ecs/components/sprite.h"
#include "ecs/types.h"
#include "entt/entt.hpp"
#include "physics/engine.h"

#include <gtest/gtest.h>

#include <glm/vec3.hpp>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using ecs::components::bitmap_animation;
using ecs::components::physics_body;
using ecs::components::position;
using ecs::components::sprite;
using testing_support::LogCapture;

// One frame at 60 frames per second, about 0.0167 s, used for explicit engine steps.
constexpr float step = 1.0f / 60.0f;

// The ten entities of the start-up, drawn the way the start-up draws them.
std::vector<ecs::entity> makeInitialEntities(ecs::registry_type& registry, std::mt19937& mt) {
    // x falls in [-50, 50), z is shifted by -50 into [-100, 0), and the image is 0..32 times 3, so
    // images are multiples of 3 up to 96. Each entity draws x, then z, then its image, so
    // reordering the draws changes the world a seed gives.
    std::uniform_real_distribution<float> dist(-50, 50);
    std::uniform_int_distribution<int> rnd(0, 32);
    std::vector<ecs::entity> entities;
    for (unsigned i = 0; i < 10; ++i) {
        const float x = dist(mt);
        const float z = dist(mt) - 50;
        const float base_image = static_cast<float>(rnd(mt)) * 3.0f;
        const auto e = registry.create();
        registry.assign<position>(e, glm::vec3{x, 0.0f, z});
        registry.assign<sprite>(e, base_image);
        // Arguments follow the animation's fields: base image, three frames, 0.2 s per frame,
        // frame 0 and start time 0.
        registry.assign<bitmap_animation>(e, base_image, 3.0f, 0.2f, 0.0f, ElapsedTime_t{0});
        registry.assign<physics_body>(e);
        entities.push_back(e);
    }
    return entities;
}

// A spawn request of the frame loop.
ecs::entity spawn(ecs::registry_type& registry) {
    // Spawned entities sit at the origin with image 0 and carry no animation.
    const auto e = registry.create();
    registry.assign<position>(e, glm::vec3{0.0f, 0.0f, 0.0f});
    registry.assign<sprite>(e, 0.0f);
    registry.assign<physics_body>(e);
    return e;
}

std::string added(ecs::entity e) {
    return "Entity " + std::to_string(entt::to_integer(e)) + " added to physics system";
}

// A real engine registered as the physics service, as the start-up does.
class PhysicsSimulation : public ::testing::Test {
protected:
    // The engine is registered and initialised before the system is made, and TearDown destroys
    // the system before clearing the locator, so the system never exists without a registered
    // engine.
    void SetUp() override {
        entt::service_locator<services::Physics>::set(engine);
        engine->init();
        system = std::make_unique<ecs::systems::physics_simulation>();
    }
    void TearDown() override {
        system.reset();
        entt::service_locator<services::Physics>::reset();
    }

    glm::vec3 at(ecs::entity e) { return registry.get<position>(e).position; }

    std::shared_ptr<physics::Engine> engine = std::make_shared<physics::Engine>();
    ecs::registry_type registry;
    std::unique_ptr<ecs::systems::physics_simulation> system;
};

TEST_F(PhysicsSimulation, FirstRunAddsTheTenInitialEntitiesInOrder) {
    std::mt19937 mt{7};
    const auto entities = makeInitialEntities(registry, mt);
    std::vector<glm::vec3> before;
    for (const auto e : entities) before.push_back(at(e));

    LogCapture log;
    system->run(registry);

    std::vector<std::string> expected;
    for (unsigned i = 0; i < 10; ++i) expected.push_back("Entity " + std::to_string(i) + " added to physics system");
    EXPECT_EQ(log.messages(spdlog::level::info), expected);
    // Ten lines and no more: apart from the joins, the first run logs nothing, and each join line
    // comes from notify in the system's header.
    ASSERT_EQ(log.lines().size(), 10u);
    EXPECT_EQ(log.lines().front().file(), "physics_simulation.h");
    EXPECT_EQ(log.lines().front().function(), "notify");
    EXPECT_EQ(engine->world()->getNumCollisionObjects(), 10);
    for (std::size_t i = 0; i < entities.size(); ++i) {
        EXPECT_EQ(at(entities[i]), before[i]) << "no position changes in the run that makes the bodies";
    }
}

TEST_F(PhysicsSimulation, PositionFollowsTheBodyFromTheNextRun) {
    std::mt19937 mt{11};
    const auto entities = makeInitialEntities(registry, mt);
    std::vector<glm::vec3> start;
    for (const auto e : entities) start.push_back(at(e));
    // This first run only makes the bodies; the run under test is the second.
    system->run(registry);

    LogCapture log;
    system->run(registry);
    EXPECT_TRUE(log.lines().empty()) << "nobody joined or left";
    for (std::size_t i = 0; i < entities.size(); ++i) {
        EXPECT_EQ(at(entities[i]), start[i] + glm::vec3(0.0f, 1.0f, 0.0f)) << "the body's centre, one unit up";
    }

    engine->stepSimulation(step);
    system->run(registry);
    for (std::size_t i = 0; i < entities.size(); ++i) {
        const auto now = at(entities[i]);
        EXPECT_EQ(now.x, start[i].x);
        EXPECT_LT(now.y, start[i].y + 1.0f);
        // After one explicit step of 1/60 s, each z has moved by about -5/60 ≈ -0.083, and y has
        // dropped below the start height plus one.
        EXPECT_NEAR(now.z, start[i].z - 5.0f * step, 1e-4f);
    }
}

TEST_F(PhysicsSimulation, SpawnedEntityGetsItsBoxAboveTheOrigin) {
    std::mt19937 mt{3};
    makeInitialEntities(registry, mt);
    system->run(registry);

    const auto e = spawn(registry);
    LogCapture log;
    system->run(registry);
    EXPECT_EQ(log.messages(), std::vector<std::string>{added(e)});
    // The ten initial entities took identifiers 0..9, so the spawned one is 10.
    EXPECT_EQ(entt::to_integer(e), 10u);
    EXPECT_EQ(at(e), glm::vec3(0.0f)) << "the joining run leaves the position alone";

    const btRigidBody* body = engine->body(e);
    ASSERT_NE(body, nullptr);
    const btVector3 centre = body->getWorldTransform().getOrigin();
    EXPECT_EQ(centre, btVector3(0.0f, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(body->getInvMass(), 1.0f);
    EXPECT_FLOAT_EQ(body->getFriction(), 0.5f);
    EXPECT_FLOAT_EQ(body->getRestitution(), 1.0f);
    const auto* box = dynamic_cast<const btBoxShape*>(body->getCollisionShape());
    ASSERT_NE(box, nullptr);
    // Half extents of 0.5, 1 and 0.5 make a 1 × 2 × 1 box, whose centre sits one unit above the
    // entity's position at the origin.
    EXPECT_EQ(box->getHalfExtentsWithMargin(), btVector3(0.5f, 1.0f, 0.5f));
}

TEST_F(PhysicsSimulation, LosingTheTagRemovesTheBody) {
    // With no initial entities, kept is entity 0 and lost is entity 1, which the removal message
    // names.
    const auto kept = spawn(registry);
    const auto lost = spawn(registry);
    system->run(registry);
    engine->stepSimulation(step);
    system->run(registry);
    const auto last = at(lost);

    // Taking away this one component is enough for the next run to report the entity as removed
    // and drop its body.
    registry.remove<physics_body>(lost);
    engine->stepSimulation(step);
    LogCapture log;
    system->run(registry);

    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, spdlog::level::info);
    EXPECT_EQ(log.lines()[0].message(), "Entity 1 removed from physics system");
    EXPECT_EQ(engine->body(lost), nullptr);
    EXPECT_NE(engine->body(kept), nullptr);
    EXPECT_EQ(engine->world()->getNumCollisionObjects(), 1);
    EXPECT_EQ(at(lost), last) << "the position keeps the last value copied";
}

// In-process equivalent of the game's start-up and frames: ten entities from
// a seeded generator, the physics step with the previous frame's duration,
// then the system.
TEST_F(PhysicsSimulation, StartUpWorldFallsAndMovesFromTheSecondFrame) {
    // The seed differs on each run of the test, so the checks are on ranges and directions rather
    // than values.
    std::mt19937 mt{std::random_device{}()};
    const auto entities = makeInitialEntities(registry, mt);
    ASSERT_EQ(entities.size(), 10u);
    for (const auto e : entities) {
        const auto p = at(e);
        EXPECT_GE(p.x, -50.0f);
        EXPECT_LT(p.x, 50.0f);
        EXPECT_EQ(p.y, 0.0f);
        EXPECT_GE(p.z, -100.0f);
        EXPECT_LT(p.z, 0.0f);
        const float image = registry.get<sprite>(e).image;
        EXPECT_GE(image, 0.0f);
        EXPECT_LE(image, 96.0f);
        EXPECT_EQ(std::fmod(image, 3.0f), 0.0f);
        const auto& animation = registry.get<bitmap_animation>(e);
        EXPECT_EQ(animation.base_image, image);
        EXPECT_EQ(animation.max_frames, 3.0f);
        EXPECT_EQ(animation.speed, 0.2f);
        EXPECT_TRUE(registry.has<physics_body>(e));
    }

    LogCapture log;
    float frame_time = 0.0f;
    std::vector<glm::vec3> previous;
    for (int frame = 0; frame < 5; ++frame) {
        // The first step gets a duration of 0, as there is no previous frame; later steps get 0.02
        // s.
        engine->stepSimulation(frame_time);
        system->run(registry);
        if (frame == 0) {
            std::vector<std::string> expected;
            for (const auto e : entities) expected.push_back(added(e));
            EXPECT_EQ(log.messages(), expected);
        } else if (frame >= 2) {
            for (std::size_t i = 0; i < entities.size(); ++i) {
                EXPECT_LT(at(entities[i]).y, previous[i].y) << "falling in frame " << frame;
                EXPECT_LT(at(entities[i]).z, previous[i].z) << "moving along -z in frame " << frame;
            }
        }
        previous.clear();
        for (const auto e : entities) previous.push_back(at(e));
        frame_time = 0.02f;
    }
    // Only the ten joins are logged over the five frames.
    EXPECT_EQ(log.lines().size(), 10u);
}

TEST(StartUpWorld, TwoSeedsBuildDifferentWorlds) {
    ecs::registry_type first;
    ecs::registry_type second;
    std::mt19937 a{1};
    std::mt19937 b{2};
    const auto one = makeInitialEntities(first, a);
    const auto two = makeInitialEntities(second, b);
    // Each registry numbers its entities from 0, so only the positions can tell the two worlds
    // apart.
    EXPECT_EQ(one, two) << "identifiers are the same 0..9";
    bool differ = false;
    for (std::size_t i = 0; i < one.size(); ++i) {
        differ = differ || first.get<position>(one[i]).position != second.get<position>(two[i]).position;
    }
    EXPECT_TRUE(differ);
}

} // namespace
