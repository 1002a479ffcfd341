// The sprite road's use of the resource service: one request and typed access
// per frame, then one append per entity through the view, against a plain
// memcpy of the same records as the floor.

#include "app/buffer_pools.h"
#include "graphics/spritepool.h"
#include "services/core/resources.h"

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using entt::literals::operator""_hs;

constexpr std::size_t most_records = 1000000;

// One service with a "sprites" pool of a million records, made once.
services::Resources& service() {
    static services::Resources& resources = []() -> services::Resources& {
        spdlog::set_default_logger(
            std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
        spdlog::set_level(spdlog::level::off);
        entt::service_locator<services::Resources>::set<services::Resources>();
        setupTypes();
        auto& registered = entt::service_locator<services::Resources>::ref();
        registered.registerResource(services::Resources::Info{"sprites", "static", "static", "buffer-allocator"_hs,
                                                              "sprite"_hs, 16, most_records * sizeof(graphics::Sprite),
                                                              1});
        registered.init("static");
        return registered;
    }();
    return resources;
}

const std::vector<graphics::Sprite>& sourceRecords() {
    static const std::vector<graphics::Sprite> records = [] {
        std::vector<graphics::Sprite> made(most_records);
        for (std::size_t i = 0; i < made.size(); ++i) {
            const float f = static_cast<float>(i);
            made[i] = graphics::Sprite{glm::vec3(f, 0.0f, -f), f};
        }
        return made;
    }();
    return records;
}

// A frame as the sprite rendering system and the renderer see it: request,
// view, submit, read the header back, empty the buffer, let the handles go.
void frameOfRequests(benchmark::State& state, spdlog::level::level_enum level) {
    services::Resources& resources = service();
    spdlog::set_level(level);
    resources::Handle held;
    resources::Buffer<graphics::Sprite> view;
    std::vector<resources::Handle> submitted;
    submitted.reserve(4);
    for (auto _ : state) {
        held = resources.request("sprites");
        view = held.buffer<graphics::Sprite>();
        held.release(view);
        submitted.push_back(std::move(held));
        for (const resources::Handle& handle : submitted) {
            resources::MemoryBuffer& header = handle.mem_buffer<graphics::Sprite>();
            // The header is packed: its fields are read by value, not bound.
            const void* data = header.data;
            benchmark::DoNotOptimize(data);
            header.count = 0;
        }
        submitted.clear();
    }
    spdlog::set_level(spdlog::level::off);
    state.counters["instances"] = static_cast<double>(resources.instances.size());
}

void BM_RequestAndTypedAccess(benchmark::State& state) {
    frameOfRequests(state, spdlog::level::off);
}
BENCHMARK(BM_RequestAndTypedAccess);

// The same frame with the "Found static buffer" line formatted (into a null sink).
void BM_RequestAndTypedAccessLogged(benchmark::State& state) {
    frameOfRequests(state, spdlog::level::info);
}
BENCHMARK(BM_RequestAndTypedAccessLogged);

void BM_AppendThroughView(benchmark::State& state) {
    const std::size_t records = static_cast<std::size_t>(state.range(0));
    const graphics::Sprite* source = sourceRecords().data();
    const resources::Handle handle = service().request("sprites");
    resources::MemoryBuffer& header = handle.mem_buffer<graphics::Sprite>();
    for (auto _ : state) {
        header.count = 0;
        resources::Buffer<graphics::Sprite> view = handle.buffer<graphics::Sprite>();
        for (std::size_t i = 0; i < records; ++i) {
            view.emplace_back(source[i].position, source[i].image);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * records * sizeof(graphics::Sprite)));
}
BENCHMARK(BM_AppendThroughView)->Arg(10000)->Arg(1000000);

void BM_MemcpyFloor(benchmark::State& state) {
    const std::size_t records = static_cast<std::size_t>(state.range(0));
    const graphics::Sprite* source = sourceRecords().data();
    const resources::Handle handle = service().request("sprites");
    void* destination = const_cast<void*>(handle.mem_buffer<graphics::Sprite>().data);
    for (auto _ : state) {
        std::memcpy(destination, source, records * sizeof(graphics::Sprite));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * records * sizeof(graphics::Sprite)));
}
BENCHMARK(BM_MemcpyFloor)->Arg(10000)->Arg(1000000);

} // namespace
