#pragma once
// The entity registry: entity identifiers and their components.
//
// The registry hands out identifiers, recycles the slots of destroyed ones
// with a new version, and keeps one packed storage per component type, made
// on first use and kept until the registry goes. It holds at most
// max_entities live entities; create() beyond that throws
// std::length_error and changes nothing. Misuse (a stale entity, a component
// assigned twice or read when absent) is a programming error and asserts.
// A moved-from registry is empty and can be used again.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "entt/entity/entity.hpp"
#include "entt/entity/sparse_set.hpp"
#include "entt/entity/view.hpp"

namespace entt {

namespace detail {

inline std::size_t next_component_index() noexcept {
    static std::size_t counter{};
    return counter++;
}

// A dense, process-wide number per component type: the slot of its storage.
template<typename Component>
std::size_t component_index() noexcept {
    static const std::size_t value = next_component_index();
    return value;
}

} // namespace detail

template<typename Entity>
class basic_registry {
    static_assert(std::is_same_v<Entity, entity>, "the registry is built for entt::entity only");

public:
    using entity_type = Entity;
    using size_type = std::size_t;

    basic_registry() = default;

    basic_registry(const basic_registry&) = delete;
    basic_registry& operator=(const basic_registry&) = delete;
    // The source is left empty: its free list must not point into slots it
    // no longer has.
    basic_registry(basic_registry&& other) noexcept
        : pools{std::move(other.pools)},
          entities{std::move(other.entities)},
          free_head{std::exchange(other.free_head, no_slot)} {
        other.pools.clear();
        other.entities.clear();
    }

    basic_registry& operator=(basic_registry&& other) noexcept {
        if (this != &other) {
            pools = std::move(other.pools);
            entities = std::move(other.entities);
            free_head = std::exchange(other.free_head, no_slot);
            other.pools.clear();
            other.entities.clear();
        }
        return *this;
    }

    // Every index but null's can name a live entity.
    static constexpr size_type max_entities = entt_traits<entity>::index_mask;

    // A new entity without components. A fresh registry hands out 0, 1, 2, ...;
    // a destroyed entity's slot is reused, with its version raised by one.
    // Throws std::length_error when max_entities are alive.
    entity_type create() {
        if (free_head != no_slot) {
            const auto index = free_head;
            const auto slot = entities[index];
            free_head = detail::index_of(slot);
            entities[index] = detail::make_entity(index, detail::version_of(slot));
            return entities[index];
        }
        if (entities.size() >= max_entities) {
            // Index bits wider than the identifier's would wrap onto live entities.
            throw std::length_error("Entity registry is full: " + std::to_string(max_entities) +
                                    " entities are alive");
        }
        const auto index = static_cast<std::uint32_t>(entities.size());
        entities.push_back(detail::make_entity(index, 0u));
        return entities.back();
    }

    // Removes every component of the entity and frees its slot.
    void destroy(entity_type value) {
        assert(valid(value));
        for (auto& pool : pools) {
            if (pool && pool->contains(value)) {
                pool->erase(value);
            }
        }
        const auto index = detail::index_of(value);
        // A free slot keeps the next version it will be handed out with and
        // links to the next free slot through its index bits.
        entities[index] = detail::make_entity(free_head, detail::version_of(value) + 1u);
        free_head = index;
    }

    // True when the identifier is the current one of a live entity.
    bool valid(entity_type value) const noexcept {
        const auto index = detail::index_of(value);
        return index < entities.size() && entities[index] == value;
    }

    // Live entities.
    size_type alive() const noexcept {
        size_type count = entities.size();
        for (auto index = free_head; index != no_slot; index = detail::index_of(entities[index])) {
            --count;
        }
        return count;
    }

    // Attaches a component built as an aggregate from args, in field order.
    // The entity must be valid and must not have the component yet.
    template<typename Component, typename... Args>
    Component& assign(entity_type value, Args&&... args) {
        assert(valid(value));
        return assure<Component>().emplace(value, std::forward<Args>(args)...);
    }

    // The entity must have the component.
    template<typename Component>
    void remove(entity_type value) {
        assert(valid(value));
        assure<Component>().erase(value);
    }

    // The entity must have the component.
    template<typename Component>
    Component& get(entity_type value) {
        assert(valid(value));
        return assure<Component>().get(value);
    }

    template<typename Component>
    const Component& get(entity_type value) const {
        assert(valid(value));
        const auto* pool = find<Component>();
        assert(pool && "component type never assigned");
        return pool->get(value);
    }

    // True when the entity has every one of the components.
    template<typename... Component>
    bool has(entity_type value) const {
        assert(valid(value));
        return ([this, value] {
            const auto* pool = find<Component>();
            return pool && pool->contains(value);
        }() && ...);
    }

    template<typename... Component>
    basic_view<std::decay_t<Component>...> view() {
        return basic_view<std::decay_t<Component>...>{assure<std::decay_t<Component>>()...};
    }

private:
    template<typename Component>
    storage<Component>& assure() {
        static_assert(std::is_same_v<Component, std::decay_t<Component>>, "components are plain types");
        const auto slot = detail::component_index<Component>();
        if (slot >= pools.size()) {
            pools.resize(slot + 1u);
        }
        if (!pools[slot]) {
            pools[slot] = std::make_unique<storage<Component>>();
        }
        return static_cast<storage<Component>&>(*pools[slot]);
    }

    template<typename Component>
    const storage<Component>* find() const noexcept {
        const auto slot = detail::component_index<Component>();
        return slot < pools.size() ? static_cast<const storage<Component>*>(pools[slot].get()) : nullptr;
    }

    // Free slots form a list threaded through the index bits of their
    // entries, and an index field can only hold indices. null's index ends the
    // list; it is never handed out, so no free slot is taken for the end.
    static constexpr std::uint32_t no_slot = detail::index_of(null);

    std::vector<std::unique_ptr<sparse_set>> pools;
    std::vector<entity_type> entities;
    std::uint32_t free_head = no_slot;
};

using registry = basic_registry<entity>;

} // namespace entt
