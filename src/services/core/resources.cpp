#include "services/core/resources.h"

// The entry layer: resources made by factories rather than laid out in pools.
// Nothing loads through it yet, so it keeps its bookkeeping and hands out
// handles, but loads and frees nothing.

namespace services {

::resources::Handle Resources::create(const hash_type& resource_type) {
    // Makes sure the type has a factory slot, even an empty one, so a factory
    // can be plugged in later without touching the callers.
    resource_factories.try_emplace(resource_type, 0u, nullptr);

    // The handle names a record it did not make; counting it keeps a later
    // request that fills that record from being freed under its own handle.
    const std::size_t uid = resources.size();
    incref(uid);
    return ::resources::Handle(uid);
}

::resources::Handle Resources::create(hash_type resource_type, hash_type /*allocator*/) {
    return create(resource_type);
}

void Resources::destroy(::resources::Handle&& /*handle*/, bool /*force*/) {}

void Resources::cleanup(bool /*force*/) {}

void Resources::cleanup(hash_type /*resource_type*/) {}

::resources::Handle Resources::lookup(const entt::hashed_string& id) {
    const auto found = named_resources.find(id.value());
    if (found == named_resources.end()) {
        return ::resources::Handle();
    }
    incref(found->second);
    return ::resources::Handle(found->second);
}

// Resources are known by hash only; their texts are not kept.
std::string Resources::name(void* /*resource*/) {
    return {};
}

} // namespace services
