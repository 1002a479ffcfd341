// The buffer-pool file's loader, setupBuffers, on arbitrary bytes: it must
// register pools or end with its exception, and nothing else.

#include "app/buffer_pools.h"
#include "entt/core/hashed_string.hpp"
#include "entt/locator/locator.hpp"
#include "graphics/spritepool.h"
#include "services/core/resources.h"
#include "support/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** argv) {
    fuzzing::setUp((*argv)[0]);
    return 0;
}

namespace {

BufferAllocator* allocator = nullptr;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::writeInput("buffers.toml", data, size);
    // A fresh service for every input, filled as setupTypes fills it, but
    // with one allocator for the whole run: setupTypes makes one per call,
    // kept to the end of the process, and the fuzzer would check every input
    // for leaks on that account.
    entt::service_locator<services::Resources>::set<services::Resources>();
    services::Resources& resources = entt::service_locator<services::Resources>::ref();
    if (allocator == nullptr) {
        allocator = new BufferAllocator();
    }
    resources.registerAllocator(entt::hashed_string::value("buffer-allocator"), allocator);
    resources.registerType<services::Resources::InvalidType>(entt::hashed_string::value("invalid-type"));
    resources.registerType<graphics::Sprite>(entt::hashed_string::value("sprite"));
    try {
        setupBuffers("buffers.toml");
    } catch (const std::exception&) {
        // Bad data: the game ends its start-up on this, with its error lines.
    }
    return 0;
}
