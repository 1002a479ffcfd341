// One fixed physics step with many boxes spread far enough apart never to
// touch, so the figure is the per-body cost of integration and broadphase.

#include "physics/engine.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

void StepSpreadOutBoxes(benchmark::State& state) {
    const auto count = state.range(0);
    physics::Engine engine;
    engine.init();
    const auto side = static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    for (std::int64_t i = 0; i < count; ++i) {
        const glm::vec3 at{static_cast<float>(i % side) * 4.0f, 1.0f, static_cast<float>(i / side) * -4.0f};
        engine.addBody(ecs::entity{static_cast<std::uint32_t>(i)},
                       services::Physics::Body{at, 1.0f, 0.5f, 1.0f},
                       services::Physics::Shape{glm::vec3{0.5f, 1.0f, 0.5f}});
    }
    for (auto _ : state) {
        engine.stepSimulation(1.0f / 60.0f);
    }
    state.SetItemsProcessed(state.iterations() * count);
    // Seconds per body and step, printed with an SI prefix (n, u).
    state.counters["per_body"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(StepSpreadOutBoxes)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
