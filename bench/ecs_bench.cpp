// View iteration over two components against the same loop over plain
// arrays, which is the floor a packed layout can reach.

#include "entt/entt.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct Position {
    float x, y, z;
};

struct Velocity {
    float dx, dy, dz;
};

constexpr float dt = 1.0f / 60.0f;

void setPerEntity(benchmark::State& state, std::int64_t entities) {
    state.SetItemsProcessed(state.iterations() * entities);
    // Seconds per entity, printed with an SI prefix (n for nanoseconds).
    state.counters["per_entity"] = benchmark::Counter(static_cast<double>(state.iterations() * entities),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ViewEachTwoComponents(benchmark::State& state) {
    const auto count = state.range(0);
    entt::registry registry;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto e = registry.create();
        registry.assign<Position>(e, 0.0f, 0.0f, 0.0f);
        registry.assign<Velocity>(e, 1.0f, -1.0f, -5.0f);
    }
    for (auto _ : state) {
        registry.view<Position, Velocity>().each([](entt::entity, Position& p, Velocity& v) {
            p.x += v.dx * dt;
            p.y += v.dy * dt;
            p.z += v.dz * dt;
        });
        benchmark::ClobberMemory();
    }
    setPerEntity(state, count);
}

// Half the entities lack the velocity: the walk over the smaller set should
// not pay for the entities it skips.
void ViewEachTwoComponentsHalfMatch(benchmark::State& state) {
    const auto count = state.range(0);
    entt::registry registry;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto e = registry.create();
        registry.assign<Position>(e, 0.0f, 0.0f, 0.0f);
        if (i % 2 == 0) registry.assign<Velocity>(e, 1.0f, -1.0f, -5.0f);
    }
    for (auto _ : state) {
        registry.view<Position, Velocity>().each([](entt::entity, Position& p, Velocity& v) {
            p.x += v.dx * dt;
            p.y += v.dy * dt;
            p.z += v.dz * dt;
        });
        benchmark::ClobberMemory();
    }
    setPerEntity(state, count / 2);
}

void PlainArrays(benchmark::State& state) {
    const auto count = state.range(0);
    std::vector<Position> positions(static_cast<std::size_t>(count), Position{0.0f, 0.0f, 0.0f});
    std::vector<Velocity> velocities(static_cast<std::size_t>(count), Velocity{1.0f, -1.0f, -5.0f});
    for (auto _ : state) {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            positions[i].x += velocities[i].dx * dt;
            positions[i].y += velocities[i].dy * dt;
            positions[i].z += velocities[i].dz * dt;
        }
        benchmark::ClobberMemory();
    }
    setPerEntity(state, count);
}

BENCHMARK(PlainArrays)->Arg(10'000)->Arg(1'000'000);
BENCHMARK(ViewEachTwoComponents)->Arg(10'000)->Arg(1'000'000);
BENCHMARK(ViewEachTwoComponentsHalfMatch)->Arg(10'000)->Arg(1'000'000);

} // namespace
