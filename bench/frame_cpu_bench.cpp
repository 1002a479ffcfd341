// The processor's share of a frame, per entity: the physics simulation
// system's copy of body positions, the sprite animation system and the sprite
// rendering system's appends through the pooled buffer, each alone and all
// three in the frame's order. GL and the Bullet step are left out: the
// renderer is a stand-in that only empties the submitted buffer, as the real
// one does once it has drawn it, and the world is never stepped.
//
// Every entity is one of the game's first kind: a position, a sprite, an
// animation and a body.

#include "app/buffer_pools.h"
#include "ecs/components/bitmap_animation.h"
#include "ecs/components/physics_body.h"
#include "ecs/components/position.h"
#include "ecs/components/sprite.h"
#include "ecs/systems/physics_simulation.h"
#include "ecs/systems/sprite_animation.h"
#include "ecs/systems/sprite_render.h"
#include "physics/engine.h"

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <memory>

namespace {

using entt::literals::operator""_hs;

constexpr std::size_t most_entities = 1'000'000;

// Does what the renderer does with a submitted sprite buffer, minus the GL.
class DrainingRenderer final : public services::Renderer {
public:
    void loadScene(const std::string&) override {}
    void unloadScene() override {}
    void submit(RenderMode, Type render_type, resources::Handle&& data_handle) override {
        if (render_type == Type::Sprites) {
            data_handle.mem_buffer<graphics::Sprite>().count = 0;
        }
    }
};

// The services, made once: log lines are formatted at the game's level and
// dropped; the pool "sprites" holds a record for every entity.
void makeServices() {
    static const bool made = [] {
        spdlog::set_default_logger(
            std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
        spdlog::set_level(spdlog::level::info);
        entt::service_locator<services::Resources>::set<services::Resources>();
        setupTypes();
        auto& resources = entt::service_locator<services::Resources>::ref();
        resources.registerResource(services::Resources::Info{"sprites", "static", "static", "buffer-allocator"_hs,
                                                             "sprite"_hs, 16, most_entities * sizeof(graphics::Sprite),
                                                             1});
        resources.init("static");
        entt::service_locator<services::Renderer>::set(std::make_shared<DrainingRenderer>());
        return true;
    }();
    static_cast<void>(made);
}

// N entities with their bodies already made by a first run of the physics
// simulation system. Kept for the next benchmark of the same N: a million
// bodies take seconds to make.
struct World {
    std::shared_ptr<physics::Engine> engine = std::make_shared<physics::Engine>();
    ecs::registry_type registry;
    std::unique_ptr<ecs::systems::physics_simulation> physics_simulation;
    ecs::systems::sprite_animation sprite_animation;
    ecs::systems::sprite_render sprite_render;
    ElapsedTime_t time = 0;

    explicit World(std::size_t entities) {
        makeServices();
        engine->init();
        entt::service_locator<services::Physics>::set(engine);
        physics_simulation = std::make_unique<ecs::systems::physics_simulation>();
        for (std::size_t i = 0; i < entities; ++i) {
            const auto entity = registry.create();
            const float x = static_cast<float>(i % 1000) * 2.0f;
            const float z = static_cast<float>(i / 1000) * -2.0f;
            const float image = static_cast<float>((i % 33) * 3);
            registry.assign<ecs::components::position>(entity, glm::vec3(x, 0.0f, z));
            registry.assign<ecs::components::sprite>(entity, image);
            registry.assign<ecs::components::bitmap_animation>(entity, image, 3.0f, 0.2f, 0.0f, ElapsedTime_t{0});
            registry.assign<ecs::components::physics_body>(entity);
        }
        physics_simulation->run(registry);
    }

    // A frame's game time: 60 frames a second, so frames step now and then.
    void tick() {
        time += 16'667;
        sprite_animation.setTime(time);
    }
};

// Worlds are never freed: taking every body out of a Bullet world one by one
// costs time quadratic in the bodies, minutes for a million, and the process
// ends after the last benchmark anyway.
World& world(std::size_t entities) {
    static World* kept = nullptr;
    static std::size_t kept_entities = 0;
    if (kept == nullptr || kept_entities != entities) {
        kept = new World(entities);
        kept_entities = entities;
    }
    return *kept;
}

void setPerEntity(benchmark::State& state) {
    const auto entities = state.range(0);
    state.SetItemsProcessed(state.iterations() * entities);
    // Seconds per entity, printed with an SI prefix (n for nanoseconds).
    state.counters["per_entity"] = benchmark::Counter(static_cast<double>(state.iterations() * entities),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void PhysicsCopy(benchmark::State& state) {
    World& w = world(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        w.physics_simulation->run(w.registry);
    }
    setPerEntity(state);
}

void Animation(benchmark::State& state) {
    World& w = world(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        w.tick();
        w.sprite_animation.run(w.registry);
    }
    setPerEntity(state);
}

void SpriteAppend(benchmark::State& state) {
    World& w = world(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        w.sprite_render.run(w.registry);
    }
    setPerEntity(state);
}

// The three in the frame's order, as the frame loop runs them.
void FrameSystems(benchmark::State& state) {
    World& w = world(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        w.tick();
        w.physics_simulation->run(w.registry);
        w.sprite_animation.run(w.registry);
        w.sprite_render.run(w.registry);
    }
    setPerEntity(state);
}

// Grouped by N, so each world is made once.
#define PER_ENTITY_COUNT(n)                                                                                      \
    BENCHMARK(PhysicsCopy)->Arg(n);                                                                              \
    BENCHMARK(Animation)->Arg(n);                                                                                \
    BENCHMARK(SpriteAppend)->Arg(n);                                                                             \
    BENCHMARK(FrameSystems)->Arg(n)

PER_ENTITY_COUNT(1'000);
PER_ENTITY_COUNT(100'000);
PER_ENTITY_COUNT(1'000'000);

} // namespace
