// The physics engine's step against the same world driven by Bullet
// directly: the same configuration, broadphase, solver and gravity, the same
// boxes with the same mass, friction, restitution and starting velocity, and
// the same fixed step. The boxes stand far enough apart never to touch.
//
// Run the pairs interleaved so that a busy machine weighs on both alike:
//   physics_overhead_bench --benchmark_repetitions=10
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// (one command line).

#include "physics/engine.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr float step = 1.0f / 60.0f;

glm::vec3 boxCentre(std::int64_t i, std::int64_t count) {
    const auto side = static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    return {static_cast<float>(i % side) * 4.0f, 1.0f, static_cast<float>(i / side) * -4.0f};
}

void setPerBody(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Seconds per body and step, printed with an SI prefix (n, u).
    state.counters["per_body"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void EngineStep(benchmark::State& state) {
    const auto count = state.range(0);
    physics::Engine engine;
    engine.init();
    for (std::int64_t i = 0; i < count; ++i) {
        engine.addBody(ecs::entity{static_cast<std::uint32_t>(i)},
                       services::Physics::Body{boxCentre(i, count), 1.0f, 0.5f, 1.0f},
                       services::Physics::Shape{glm::vec3{0.5f, 1.0f, 0.5f}});
    }
    for (auto _ : state) {
        engine.stepSimulation(step);
    }
    setPerBody(state);
}

// The same world without the engine in between.
struct BulletWorld {
    btDefaultCollisionConfiguration configuration{btDefaultCollisionConstructionInfo{}};
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btDefaultMotionState>> motion_states;
    std::vector<std::unique_ptr<btRigidBody>> bodies;

    explicit BulletWorld(std::int64_t count) {
        world.setGravity(btVector3{0.0f, -10.0f, 0.0f});
        for (std::int64_t i = 0; i < count; ++i) {
            const glm::vec3 at = boxCentre(i, count);
            shapes.push_back(std::make_unique<btBoxShape>(btVector3{0.5f, 1.0f, 0.5f}));
            btTransform start;
            start.setIdentity();
            start.setOrigin(btVector3{at.x, at.y, at.z});
            btVector3 inertia{0.0f, 0.0f, 0.0f};
            shapes.back()->calculateLocalInertia(1.0f, inertia);
            motion_states.push_back(std::make_unique<btDefaultMotionState>(start, btTransform::getIdentity()));
            btRigidBody::btRigidBodyConstructionInfo info(1.0f, motion_states.back().get(), shapes.back().get(),
                                                          inertia);
            info.m_restitution = 1.0f;
            info.m_friction = 0.5f;
            bodies.push_back(std::make_unique<btRigidBody>(info));
            bodies.back()->setLinearVelocity(btVector3{0.0f, 0.0f, -5.0f});
            world.addRigidBody(bodies.back().get());
        }
    }

    ~BulletWorld() {
        for (auto& body : bodies) {
            world.removeRigidBody(body.get());
        }
    }
};

void BulletStep(benchmark::State& state) {
    BulletWorld bullet(state.range(0));
    for (auto _ : state) {
        bullet.world.stepSimulation(step, 1, step);
    }
    setPerBody(state);
}

BENCHMARK(EngineStep)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BulletStep)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
