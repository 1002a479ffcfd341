#pragma once
// The resource service: typed memory pools declared in "buffers.toml",
// handed out by handle.
//
// The start-up creates one service, registers it in
// entt::service_locator<services::Resources>, registers the allocator and the
// record types (setupTypes), the pools (setupBuffers) and lays out the
// "static" pools with init("static"). From then on a system requests a pool by
// id every frame and appends records through a typed view; the renderer reads
// the same header through the handle it was given.
//
// The service owns its registries and the instance records; it owns no pool
// memory: the allocators and their blocks live until the process ends. It
// lives as long as its registration. Handles reach it through the locator, so
// they are only used while it is registered.
//
// Failures: typed access to an instance that has no buffer, or with the
// wrong record type, logs an error and throws std::runtime_error
// ("Unrecoverable error"); so does a pool budget that overflows 64 bits or a
// pool registered for an allocator that does not exist.
//
// Names recognised in the buffer-pool file, besides "static":
//   lifecycle "stage"    pools laid out when a stage (a level) is loaded;
//   lifecycle "frame"    pools meant to be refilled every frame;
//   requests  "dynamic"  hands out the pool's first buffer like "static", but
//                        without the per-request log line; meant for pools
//                        that will hand out their buffers in turn.
// Only "static" is laid out by the game today; any other lifecycle text files
// its pool as "static", any other request kind hands out no buffer.

#include "entt/core/hashed_string.hpp"
#include "entt/locator/locator.hpp"
#include "util/logging.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace services {
class Resources;
}

namespace resources {

// The header at the start of every pooled buffer, written in place by the
// allocator. capacity counts bytes, count counts records; the view raises
// count and the renderer sets it back to 0 after drawing. Headers lie where
// the sizes before them end, on any byte: packed, the header may be read and
// written there like any other.
struct [[gnu::packed]] MemoryBuffer {
    const std::uint64_t capacity;
    const void* data;
    std::uint64_t count;
};

static_assert(sizeof(MemoryBuffer) == 24, "a pooled buffer's header is three words");
static_assert(std::is_trivially_copyable_v<MemoryBuffer>, "headers are copied into pool memory as bytes");

// Loader of one kind of resource, for the entry layer that is not in use yet.
class Factory {
public:
    virtual ~Factory() = default;
    virtual void* load() = 0;
    virtual void unload(void* resource) = 0;
};

template<typename T>
class Buffer;

// Names one instance record of the registered service by its index. Copies
// count as holders of the record; the record is recycled when its last
// handle goes. A default handle names nothing.
class Handle {
public:
    Handle() = default;
    Handle(const Handle& other);
    // The source keeps its uid and still reaches the buffer, so both count.
    Handle(Handle&& other);
    ~Handle();

    // Both return a copy of the assigned handle.
    Handle operator=(Handle&& other);
    Handle operator=(const Handle& other);

    // Gives a view back; views own nothing, so there is nothing to do.
    template<typename T>
    void release(T&&) const {}

    // Typed access; both log and throw std::runtime_error when the instance
    // has no buffer or holds another record type.
    template<typename T>
    Buffer<T> buffer() const;
    template<typename T>
    MemoryBuffer& mem_buffer() const;

private:
    friend class services::Resources;

    explicit Handle(std::size_t uid) : uid{uid} {}

    static services::Resources* service();

    std::size_t uid = SIZE_MAX;
};

// A view of one pooled buffer as records of T, appended in place. The count
// lives in the header, so every view of a buffer sees the same records.
template<typename T>
class Buffer {
    static_assert(std::is_trivially_copyable_v<T>, "records are copied into pool memory as bytes");

public:
    using iterator = T*;

    // When on, an append into a full or empty view is logged as a warning.
    static constexpr bool bounds_checking_endabled = false;

    Buffer() = default;
    // Pool memory is always writable; the header only shows it read-only.
    Buffer(const MemoryBuffer& membuf)
        : memory_buffer{const_cast<MemoryBuffer*>(&membuf)},
          capacity{membuf.capacity / sizeof(T)},
          data{static_cast<T*>(const_cast<void*>(membuf.data))} {}
    // A null header gives an empty view.
    explicit Buffer(MemoryBuffer* membuf)
        : memory_buffer{membuf},
          capacity{membuf != nullptr ? membuf->capacity / sizeof(T) : 0},
          data{membuf != nullptr ? static_cast<T*>(const_cast<void*>(membuf->data)) : nullptr} {}
    // A view of a header that is about to go would dangle.
    Buffer(MemoryBuffer&&) = delete;
    Buffer(const Buffer& other) = default;
    Buffer(Buffer&& other) : Buffer(static_cast<const Buffer&>(other)) {}
    ~Buffer() = default;

    Buffer operator=(const Buffer& other) {
        memory_buffer = other.memory_buffer;
        capacity = other.capacity;
        data = other.data;
        return *this;
    }

    // Records past the capacity are dropped: count never exceeds capacity.
    template<typename... Args>
    void emplace_back(Args&&... args) {
        if (memory_buffer == nullptr || memory_buffer->count >= capacity) {
            if constexpr (bounds_checking_endabled) {
                spdlog::warn("({}:{}:{}) Append beyond {} records dropped", SOURCE_LOCATION, capacity);
            }
            return;
        }
        // The record space is aligned as its pool file says, which may be
        // less than T needs: then the record goes in as bytes. Where T's own
        // alignment holds, as in the game's pools, it is built in place: a
        // record first built on the stack and copied costs a failed
        // store-to-load forwarding on every append.
        void* const at = data + memory_buffer->count;
        if (reinterpret_cast<std::uintptr_t>(at) % alignof(T) == 0) {
            new (at) T{std::forward<Args>(args)...};
        } else {
            const T record{std::forward<Args>(args)...};
            std::memcpy(at, &record, sizeof(T));
        }
        ++memory_buffer->count;
    }

    void push_back(T&& value) { emplace_back(std::move(value)); }

    iterator begin() const { return data; }
    iterator end() const { return data + size(); }
    std::size_t size() const { return memory_buffer != nullptr ? memory_buffer->count : 0; }

    // index < size().
    T& operator[](std::size_t index) const { return data[index]; }

private:
    MemoryBuffer* memory_buffer = nullptr;
    std::uint64_t capacity = 0;
    T* data = nullptr;
};

} // namespace resources

namespace services {

class Resources {
public:
    using hash_type = entt::hashed_string::hash_type;

    struct ResourceEntry {
        std::unique_ptr<std::atomic<std::int32_t>> refcount;
        std::uint32_t type_id;
        void* ptr;
    };

    // Registered before any other type: type id 0 means "no such resource".
    struct InvalidType {};

    // Supplies pool memory: one block per init, laid out pool by pool.
    // Allocators are never deleted through this interface.
    class Allocator {
    public:
        // Takes a block of bytes for the requests that follow.
        virtual void allocate(std::size_t bytes) = 0;
        virtual void deallocate() = 0;
        // Lays out count buffers of size bytes of record space, each starting
        // at a multiple of alignment; returns the first buffer's header.
        virtual void* request(std::size_t alignment, std::size_t size, std::size_t count) = 0;
        virtual void release(void* buffer) = 0;

    protected:
        ~Allocator() = default;
    };

    // One pool as declared in the buffer-pool file. The texts of the hashed
    // strings are read only while registerResource runs.
    struct Info {
        entt::hashed_string id;
        entt::hashed_string lifecycle;
        entt::hashed_string request_type;
        hash_type allocator;
        hash_type contained_type;
        std::uint64_t alignment;
        std::uint64_t size;
        std::uint64_t num_buffers;
    };

    struct Entry {
        Allocator* allocator;
        void* buffers;  // the first buffer's header; null until laid out
        hash_type request_type;
        std::uint64_t num_buffers;
        std::uint64_t buffer_size;
        std::uint64_t alignment;
        std::uint32_t type_id;
        std::uint64_t next_buffer;
    };

    struct TypeInfo {
        std::uint64_t size;
        std::uint32_t type_id;
    };

    struct ResourceInstance {
        hash_type resource_id;
        std::uint32_t type_id;
        void* buffer;
    };

    Resources() = default;
    ~Resources() = default;

    template<typename T>
    void registerType(hash_type id) {
        types[id] = TypeInfo{sizeof(T), idForType<T>()};
    }

    // The record size of a registered type name; 0 for any other name.
    std::uint64_t sizeOf(hash_type id) const {
        const auto found = types.find(id);
        return found != types.end() ? found->second.size : 0;
    }

    // The service does not take ownership: the allocator must outlive it.
    void registerAllocator(hash_type id, Allocator* allocator) { allocators[id] = allocator; }

    // Throws std::runtime_error when the pool's allocator is not registered.
    void registerResource(Info&& info) {
        const auto allocator = allocators.find(info.allocator);
        if (allocator == allocators.end() || allocator->second == nullptr) {
            spdlog::error("({}:{}:{}) No allocator registered for: {}", SOURCE_LOCATION, text(info.id));
            throw std::runtime_error("Unrecoverable error");
        }

        listOf(info.lifecycle.value()).push_back(info.id.value());

        const bool in_kb = info.size > 1024;
        spdlog::info("({}:{}:{}) Added {} {} buffers of {} {} each for: {}", SOURCE_LOCATION, info.num_buffers,
                     text(info.lifecycle), in_kb ? info.size / 1024 : info.size, in_kb ? "KB" : "bytes", text(info.id));

        const auto type = types.find(info.contained_type);

        Entry entry{};
        entry.allocator = allocator->second;
        entry.buffers = nullptr;
        entry.request_type = info.request_type.value();
        entry.num_buffers = info.num_buffers;
        entry.buffer_size = info.size;
        entry.alignment = info.alignment > 0 ? info.alignment : 1;
        entry.type_id = type != types.end() ? type->second.type_id : 0;
        entry.next_buffer = 0;
        resources[info.id.value()] = entry;
    }

    // Lays out every pool of the lifecycle: one block per allocator, sized
    // for the header, the largest alignment gap and the records of every
    // buffer. Throws std::runtime_error when that budget overflows 64 bits,
    // before any memory is taken.
    void init(entt::hashed_string lifecycle) {
        const std::vector<hash_type>& pools = listOf(lifecycle.value());

        // Ordered by address, so the blocks are taken in a fixed order.
        std::map<Allocator*, std::uint64_t> budgets;
        std::uint64_t total = 0;
        for (const hash_type id : pools) {
            const Entry& entry = resources[id];
            std::uint64_t per_buffer = 0;
            std::uint64_t pool = 0;
            std::uint64_t& budget = budgets[entry.allocator];
            if (__builtin_add_overflow(sizeof(::resources::MemoryBuffer), entry.buffer_size, &per_buffer) ||
                __builtin_add_overflow(per_buffer, entry.alignment, &per_buffer) ||
                __builtin_mul_overflow(per_buffer, entry.num_buffers, &pool) ||
                __builtin_add_overflow(budget, pool, &budget) || __builtin_add_overflow(total, pool, &total)) {
                spdlog::error("({}:{}:{}) Memory budget overflows for lifecycle: {}", SOURCE_LOCATION, text(lifecycle));
                throw std::runtime_error("Unrecoverable error");
            }
        }

        for (const auto& [allocator, budget] : budgets) {
            spdlog::info("({}:{}:{}) Allocating {} KB for allocator", SOURCE_LOCATION, budget / 1024);
            allocator->allocate(budget);
        }

        std::uint64_t buffer_count = 0;
        for (const hash_type id : pools) {
            Entry& entry = resources[id];
            spdlog::info("({}:{}:{}) Requesting {} buffers of {} KB with alignment of {} bytes", SOURCE_LOCATION,
                         entry.num_buffers, entry.buffer_size / 1024, entry.alignment);
            // A pool without buffers gets no header: nothing may be read through it.
            entry.buffers = entry.num_buffers > 0
                                ? entry.allocator->request(entry.alignment, entry.buffer_size, entry.num_buffers)
                                : nullptr;
            entry.next_buffer = 0;
            buffer_count += entry.num_buffers;
        }

        spdlog::info("({}:{}:{}) Total {} KB allocated for {} buffers", SOURCE_LOCATION, total / 1024, buffer_count);
    }

    // Hands out the pool's buffer as a new instance. An unknown id, or a
    // request kind that hands out nothing, still gives a handle; typed access
    // through it fails.
    ::resources::Handle request(const entt::hashed_string& resource_id) {
        std::uint32_t type_id = 0;
        void* buffer = nullptr;
        const auto found = resources.find(resource_id.value());
        if (found != resources.end()) {
            const Entry& entry = found->second;
            type_id = entry.type_id;
            if (entry.request_type == static_request) {
                buffer = entry.buffers;
                spdlog::info("({}:{}:{}) Found static buffer: {:x}", SOURCE_LOCATION,
                             reinterpret_cast<std::uintptr_t>(buffer));
            } else if (entry.request_type == dynamic_request) {
                buffer = entry.buffers;
            }
        }
        return ::resources::Handle(newInstance(ResourceInstance{resource_id.value(), type_id, buffer}));
    }

    // The entry layer is not in use yet: these keep the shape it will have.
    ::resources::Handle create(const hash_type& resource_type);
    ::resources::Handle create(hash_type resource_type, hash_type allocator);
    void destroy(::resources::Handle&& handle, bool force);
    void cleanup(bool force);
    void cleanup(hash_type resource_type);
    ::resources::Handle lookup(const entt::hashed_string& id);
    std::string name(void* resource);

    std::unordered_map<hash_type, TypeInfo> types;
    std::unordered_map<hash_type, Allocator*> allocators;
    std::unordered_map<hash_type, Entry> resources;
    std::vector<hash_type> static_resources;
    std::vector<hash_type> stage_resources;
    std::vector<hash_type> frame_resources;
    std::vector<ResourceInstance> instances;

private:
    friend class ::resources::Handle;

    static constexpr hash_type stage_lifecycle = entt::hashed_string::value("stage");
    static constexpr hash_type frame_lifecycle = entt::hashed_string::value("frame");
    static constexpr hash_type static_request = entt::hashed_string::value("static");
    static constexpr hash_type dynamic_request = entt::hashed_string::value("dynamic");

    // How many handles hold one uid, and whether its instance record is in
    // use. Kept apart from the records, which other code reads as they are.
    struct Holders {
        std::size_t handles;
        bool live;
    };

    static const char* text(const entt::hashed_string& name) { return name.data() != nullptr ? name.data() : ""; }

    std::vector<hash_type>& listOf(hash_type lifecycle) {
        if (lifecycle == stage_lifecycle) {
            return stage_resources;
        }
        if (lifecycle == frame_lifecycle) {
            return frame_resources;
        }
        return static_resources;
    }

    [[noreturn]] static void doesNotExist(std::size_t uid) {
        spdlog::error("({}:{}:{}) Requested resource [{}] does not exist", SOURCE_LOCATION, uid);
        throw std::runtime_error("Unrecoverable error");
    }

    template<typename T>
    ::resources::MemoryBuffer& get(std::size_t resource_id) {
        const std::uint32_t expected = idForType<T>();
        if (resource_id >= instances.size()) {
            doesNotExist(resource_id);
        }
        const ResourceInstance& instance = instances[resource_id];
        if (instance.type_id == idForType<InvalidType>() || instance.buffer == nullptr) {
            doesNotExist(resource_id);
        }
        if (instance.type_id != expected) {
            spdlog::error("({}:{}:{}) Requested resource [{}] type mismatch (was: {}, expected: {})", SOURCE_LOCATION,
                          resource_id, instance.type_id, expected);
            throw std::runtime_error("Unrecoverable error");
        }
        return *static_cast<::resources::MemoryBuffer*>(instance.buffer);
    }

    // Ids follow the order of first use; the invalid type always has 0, even
    // when another type happens to be used first.
    template<typename T>
    static std::uint32_t idForType() {
        if constexpr (std::is_same_v<T, InvalidType>) {
            static const std::uint32_t id = total_type_ids++;
            return id;
        } else {
            static const std::uint32_t id = (static_cast<void>(idForType<InvalidType>()), total_type_ids++);
            return id;
        }
    }

    // A freed record is reused first, so a request per frame with handles
    // that are let go keeps the list at the number of handles alive.
    std::size_t newInstance(const ResourceInstance& instance) {
        std::size_t uid;
        if (!free_instances.empty()) {
            uid = free_instances.back();
            free_instances.pop_back();
            instances[uid] = instance;
        } else {
            uid = instances.size();
            instances.push_back(instance);
        }
        if (holders.size() <= uid) {
            holders.resize(uid + 1, Holders{0, false});
        }
        holders[uid].live = true;
        ++holders[uid].handles;
        return uid;
    }

    void incref(std::size_t resource_id) {
        if (resource_id == SIZE_MAX) {
            return;
        }
        // A handle from the entry layer may name a record that does not exist
        // yet; its count waits there for the request that will make it.
        if (holders.size() <= resource_id) {
            holders.resize(resource_id + 1, Holders{0, false});
        }
        ++holders[resource_id].handles;
    }

    void decref(std::size_t resource_id) {
        if (resource_id >= holders.size() || holders[resource_id].handles == 0) {
            return;
        }
        Holders& holder = holders[resource_id];
        if (--holder.handles == 0 && holder.live) {
            holder.live = false;
            instances[resource_id] = ResourceInstance{0, 0, nullptr};
            free_instances.push_back(resource_id);
        }
    }

    std::vector<ResourceEntry> resources_;
    std::unordered_map<hash_type, std::size_t> named_resources;
    std::unordered_map<std::size_t, entt::hashed_string> type_for_id;
    std::unordered_map<hash_type, std::pair<std::uint32_t, std::unique_ptr<::resources::Factory>>> resource_factories;

    std::vector<Holders> holders;
    std::vector<std::size_t> free_instances;

    static inline std::atomic<std::uint32_t> total_type_ids{0};
};

} // namespace services

namespace resources {

inline services::Resources* Handle::service() {
    using locator = entt::service_locator<services::Resources>;
    return locator::empty() ? nullptr : &locator::ref();
}

inline Handle::Handle(const Handle& other) : uid{other.uid} {
    if (auto* resources = service()) {
        resources->incref(uid);
    }
}

inline Handle::Handle(Handle&& other) : Handle(static_cast<const Handle&>(other)) {}

inline Handle::~Handle() {
    if (auto* resources = service()) {
        resources->decref(uid);
    }
}

inline Handle Handle::operator=(const Handle& other) {
    // Count the new uid before letting the old one go: they may be the same.
    if (auto* resources = service()) {
        resources->incref(other.uid);
        resources->decref(uid);
    }
    uid = other.uid;
    return *this;
}

inline Handle Handle::operator=(Handle&& other) {
    return *this = static_cast<const Handle&>(other);
}

template<typename T>
MemoryBuffer& Handle::mem_buffer() const {
    services::Resources* resources = service();
    if (resources == nullptr) {
        services::Resources::doesNotExist(uid);
    }
    return resources->get<T>(uid);
}

template<typename T>
Buffer<T> Handle::buffer() const {
    return Buffer<T>(mem_buffer<T>());
}

} // namespace resources
