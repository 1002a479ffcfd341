#include "app/buffer_pools.h"

#include "entt/core/hashed_string.hpp"
#include "entt/locator/locator.hpp"
#include "graphics/spritepool.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/toml.h"

#include <cpptoml.h>
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

void BufferAllocator::allocate(std::size_t bytes) {
    // malloc(0) may give null without failing; one byte keeps "no block" meaning failure.
    void* block = std::malloc(bytes > 0 ? bytes : 1);
    if (block == nullptr) {
        spdlog::error("({}:{}:{}) Could not allocate {} bytes for buffer pools", SOURCE_LOCATION, bytes);
        throw std::runtime_error("Unrecoverable error");
    }
    memory = reinterpret_cast<std::intptr_t>(block);
    top = 0;
}

void BufferAllocator::deallocate() {
    std::free(reinterpret_cast<void*>(memory));
    memory = 0;
    top = 0;
}

void* BufferAllocator::request(std::size_t alignment, std::size_t size, std::size_t count) {
    if (memory == 0) {
        return nullptr;
    }
    std::intptr_t position = memory + static_cast<std::intptr_t>(top);
    void* const first = reinterpret_cast<void*>(position);
    for (std::size_t i = 0; i < count; ++i) {
        const std::intptr_t data =
            helpers::align(position + static_cast<std::intptr_t>(sizeof(resources::MemoryBuffer)), alignment);
        // Headers sit wherever the sizes before them end, not always on an
        // 8-byte boundary, so the header goes in as bytes.
        const resources::MemoryBuffer header{size, reinterpret_cast<const void*>(data), 0};
        std::memcpy(reinterpret_cast<void*>(position), &header, sizeof(header));
        const std::uint64_t used = static_cast<std::uint64_t>(data - position) + size;
        top += used;
        position += static_cast<std::intptr_t>(used);
    }
    return first;
}

void BufferAllocator::release(void* /*buffer*/) {}

namespace {

constexpr entt::hashed_string::hash_type buffer_allocator = entt::hashed_string::value("buffer-allocator");

// One table of the file, read whole before anything is registered. The
// hashed names point into these strings.
struct PoolDeclaration {
    std::string id;
    std::string lifecycle;
    std::string type;
    std::string requests;
    std::uint32_t buffers;
    std::uint32_t alignment;
    std::int64_t size;
    std::string units;
};

// Names a pool in a reason: by its id once known, else by its place in the file.
std::string poolName(std::size_t index, const std::string& id) {
    return id.empty() ? fmt::format("buffer-pool #{}", index + 1) : fmt::format("buffer-pool \"{}\"", id);
}

template<typename T>
T require(const cpptoml::table& table, const std::string& key, const char* type_name, const std::string& pool) {
    if (!table.contains(key)) {
        throw cpptoml::parse_exception(fmt::format("{}: missing key \"{}\"", pool, key));
    }
    // Read from the node: an empty cpptoml::option carries an unset value that copying it would read.
    const auto value = table.get(key)->as<T>();
    if (!value) {
        throw cpptoml::parse_exception(fmt::format("{}: key \"{}\" is not {}", pool, key, type_name));
    }
    return value->get();
}

std::vector<std::shared_ptr<cpptoml::table>> poolTables(const cpptoml::table& config) {
    if (!config.contains("buffer-pool")) {
        throw cpptoml::parse_exception("no array of tables \"buffer-pool\"");
    }
    const auto element = config.get("buffer-pool");
    if (const auto tables = element->as_table_array()) {
        return tables->get();
    }
    // cpptoml reads "buffer-pool = []" as a plain array: an array without tables.
    if (const auto array = element->as_array(); array && array->get().empty()) {
        return {};
    }
    throw cpptoml::parse_exception("\"buffer-pool\" is not an array of tables");
}

PoolDeclaration readPool(const cpptoml::table& table, std::size_t index) {
    PoolDeclaration pool{};
    pool.id = require<std::string>(table, "id", "a string", poolName(index, ""));
    const std::string name = poolName(index, pool.id);
    pool.lifecycle = require<std::string>(table, "lifecycle", "a string", name);
    pool.type = require<std::string>(table, "type", "a string", name);
    pool.requests = require<std::string>(table, "requests", "a string", name);
    // Counts and alignments are 32-bit in the file format: larger and negative values wrap.
    pool.buffers = static_cast<std::uint32_t>(require<std::int64_t>(table, "buffers", "an integer", name));

    if (!table.contains("buffer")) {
        throw cpptoml::parse_exception(fmt::format("{}: missing key \"buffer\"", name));
    }
    const auto buffer = table.get_table("buffer");
    if (!buffer) {
        throw cpptoml::parse_exception(fmt::format("{}: key \"buffer\" is not a table", name));
    }
    pool.alignment = static_cast<std::uint32_t>(require<std::int64_t>(*buffer, "alignment", "an integer", name));
    if ((pool.alignment & (pool.alignment - 1)) != 0) {
        throw cpptoml::parse_exception(fmt::format("{}: alignment {} is not a power of two", name, pool.alignment));
    }
    pool.size = require<std::int64_t>(*buffer, "size", "an integer", name);
    pool.units = require<std::string>(*buffer, "units", "a string", name);
    return pool;
}

// Bytes of one unit of `size`; 0 for elements of a type that is not registered.
std::uint32_t unitBytes(const PoolDeclaration& pool, std::uint64_t element_size) {
    if (pool.units == "kb") {
        return 1024u;
    }
    if (pool.units == "mb") {
        return 1048576u;
    }
    if (pool.units == "elements") {
        return static_cast<std::uint32_t>(element_size);
    }
    return 1u;
}

// Whether `size` units of `unit` bytes are a byte count that 32 bits hold
// as it is, without wrapping.
bool fitsIn32Bits(std::int64_t size, std::uint32_t unit) {
    if (unit == 0) {
        return true;
    }
    return size >= 0 && static_cast<std::uint64_t>(size) <= std::numeric_limits<std::uint32_t>::max() / unit;
}

// Allocators live until the process ends, beyond any service that points at
// them; held here they also stay reachable for leak checkers.
std::vector<BufferAllocator*>& allocatorsForTheRun() {
    static auto* const allocators = new std::vector<BufferAllocator*>();
    return *allocators;
}

} // namespace

void setupTypes() {
    services::Resources& resources = entt::service_locator<services::Resources>::ref();

    allocatorsForTheRun().push_back(new BufferAllocator());
    resources.registerAllocator(buffer_allocator, allocatorsForTheRun().back());

    resources.registerType<services::Resources::InvalidType>(entt::hashed_string::value("invalid-type"));
    resources.registerType<graphics::Sprite>(entt::hashed_string::value("sprite"));
}

void setupBuffers(const std::string& config_file) {
    services::Resources& resources = entt::service_locator<services::Resources>::ref();

    const std::string text = helpers::readToString(config_file);

    std::vector<PoolDeclaration> pools;
    try {
        const auto config = helpers::parseToml(text);
        const auto tables = poolTables(*config);
        for (std::size_t i = 0; i < tables.size(); ++i) {
            pools.push_back(readPool(*tables[i], i));
        }
    } catch (const cpptoml::parse_exception& e) {
        spdlog::error("({}:{}:{}) Parsing failed: {}", SOURCE_LOCATION, e.what());
        throw std::runtime_error("Unrecoverable error");
    }

    // The service keys pools by the hash of their id; the file's index of
    // the declaration that holds each id so far.
    std::map<entt::hashed_string::hash_type, std::size_t> declared;
    for (std::size_t i = 0; i < pools.size(); ++i) {
        const PoolDeclaration& pool = pools[i];
        // Both surprises below are kept as the file says; the author hears of them.
        const auto [earlier, first] = declared.emplace(entt::hashed_string::value(pool.id.c_str()), i);
        if (!first) {
            spdlog::warn("({}:{}:{}) Buffer pool '{}' is declared again by buffer-pool #{}: it replaces the one of "
                         "buffer-pool #{}",
                         SOURCE_LOCATION, pool.id, i + 1, earlier->second + 1);
            earlier->second = i;
        }

        const std::uint64_t element_size = resources.sizeOf(entt::hashed_string::value(pool.type.c_str()));
        // Record space in the file format's 32-bit arithmetic: 4194304 kb is
        // 0 bytes, 4097 mb is 1 MiB and -1 b is 4 GiB.
        const std::uint32_t unit = unitBytes(pool, element_size);
        const std::uint32_t bytes = static_cast<std::uint32_t>(pool.size) * unit;
        if (!fitsIn32Bits(pool.size, unit)) {
            spdlog::warn("({}:{}:{}) Buffer pool '{}': a size of {} {} wraps to {} bytes per buffer", SOURCE_LOCATION,
                         pool.id, pool.size, pool.units, bytes);
        }

        resources.registerResource(services::Resources::Info{
            entt::hashed_string(pool.id.c_str()),
            entt::hashed_string(pool.lifecycle.c_str()),
            entt::hashed_string(pool.requests.c_str()),
            buffer_allocator,
            entt::hashed_string::value(pool.type.c_str()),
            pool.alignment,
            bytes,
            pool.buffers,
        });
    }
}
