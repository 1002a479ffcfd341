#pragma once
// Sparse sets of entities and the packed component storage built on them.
//
// A sparse set maps an entity's index to its position in a packed array of
// entities; a storage keeps the components in a second packed array in the
// same order. Lookups are two array reads, iteration walks contiguous memory,
// and removal moves the last element into the hole, so the packed order
// changes on removal. References to components stay valid until the next
// insertion into or removal from the same storage.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "entt/entity/entity.hpp"

namespace entt {

class sparse_set {
public:
    sparse_set() = default;
    virtual ~sparse_set() = default;

    sparse_set(const sparse_set&) = delete;
    sparse_set& operator=(const sparse_set&) = delete;

    std::size_t size() const noexcept { return packed.size(); }
    bool empty() const noexcept { return packed.empty(); }

    // The entities in packed order.
    const entity* data() const noexcept { return packed.data(); }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Position of the entity in the packed arrays, or npos when it is not in
    // the set: one lookup that both tests and finds.
    std::size_t find(entity value) const noexcept {
        const auto index = detail::index_of(value);
        if (index >= sparse.size()) {
            return npos;
        }
        const auto position = sparse[index];
        // The packed entry is compared whole, so an older version of the
        // same index is not taken for the live one.
        return position != absent && packed[position] == value ? position : npos;
    }

    bool contains(entity value) const noexcept { return find(value) != npos; }

    // Position of the entity in the packed arrays. The entity must be in the set.
    std::size_t index(entity value) const noexcept {
        assert(contains(value));
        return sparse[detail::index_of(value)];
    }

    // Takes the entity out; the last entity moves into its place.
    // The entity must be in the set.
    void erase(entity value) {
        assert(contains(value));
        const auto position = sparse[detail::index_of(value)];
        const auto last = packed.back();
        move_last_to(position);
        packed[position] = last;
        sparse[detail::index_of(last)] = position;
        packed.pop_back();
        sparse[detail::index_of(value)] = absent;
    }

protected:
    // The entity must not be in the set yet.
    void push(entity value) {
        assert(!contains(value));
        const auto index = detail::index_of(value);
        if (index >= sparse.size()) {
            sparse.resize(index + 1u, absent);
        }
        sparse[index] = static_cast<std::uint32_t>(packed.size());
        packed.push_back(value);
    }

    // Lets a storage move its last component into the slot being vacated.
    virtual void move_last_to(std::size_t position) = 0;

private:
    static constexpr std::uint32_t absent = 0xFFFFFFFFu;

    std::vector<std::uint32_t> sparse;
    std::vector<entity> packed;
};

// Components of one type, packed in the order of the set's entities.
template<typename Component, bool = std::is_empty_v<Component>>
class storage final : public sparse_set {
public:
    using value_type = Component;

    // Builds the component from the arguments as an aggregate, in field order.
    template<typename... Args>
    Component& emplace(entity value, Args&&... args) {
        instances.push_back(Component{std::forward<Args>(args)...});
        try {
            push(value);
        } catch (...) {
            instances.pop_back();
            throw;
        }
        return instances.back();
    }

    Component& get(entity value) noexcept { return instances[index(value)]; }
    const Component& get(entity value) const noexcept { return instances[index(value)]; }

    // The entity's component, or null when it has none.
    Component* try_get(entity value) noexcept {
        const auto position = find(value);
        return position == npos ? nullptr : instances.data() + position;
    }

    // The component at a packed position, for walks over data().
    Component& at(std::size_t position) noexcept { return instances[position]; }

    Component* raw() noexcept { return instances.data(); }

private:
    void move_last_to(std::size_t position) override {
        if (position + 1u != instances.size()) {
            instances[position] = std::move(instances.back());
        }
        instances.pop_back();
    }

    std::vector<Component> instances;
};

// Empty types (tags) keep only the set: there is nothing to store, and every
// entity shares the one instance handed out.
template<typename Component>
class storage<Component, true> final : public sparse_set {
public:
    using value_type = Component;

    template<typename... Args>
    Component& emplace(entity value, Args&&... args) {
        static_cast<void>(Component{std::forward<Args>(args)...});
        push(value);
        return instance;
    }

    Component& get([[maybe_unused]] entity value) noexcept {
        assert(contains(value));
        return instance;
    }
    const Component& get([[maybe_unused]] entity value) const noexcept {
        assert(contains(value));
        return instance;
    }

    Component* try_get(entity value) noexcept { return contains(value) ? &instance : nullptr; }

    Component& at(std::size_t) noexcept { return instance; }

private:
    void move_last_to(std::size_t) override {}

    Component instance{};
};

} // namespace entt
