#pragma once
// A view: the entities that have every one of a list of components.
//
// A view holds pointers to the registry's storages and nothing else; it is
// cheap to make every frame and must not outlive the registry. each() walks
// the smallest storage and tests the others, so its cost follows the rarest
// component.

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "entt/entity/entity.hpp"
#include "entt/entity/sparse_set.hpp"

namespace entt {

template<typename... Component>
class basic_view {
    static_assert(sizeof...(Component) > 0, "a view needs at least one component");

public:
    explicit basic_view(storage<Component>&... pool) noexcept : pools{&pool...} {}

    // An upper bound of the number of entities the view yields.
    std::size_t size_hint() const noexcept { return smallest()->size(); }

    bool contains(entity value) const noexcept {
        return (std::get<storage<Component>*>(pools)->contains(value) && ...);
    }

    // Calls func(entity, Component&...) or func(Component&...) for every
    // entity of the view. The walk runs from the end of the packed arrays, so
    // func may remove the visited entity's components or destroy it; it must
    // not add components of the view's types or remove other entities' while
    // the walk runs.
    template<typename Func>
    void each(Func func) const {
        const sparse_set* lead = smallest();
        static_cast<void>(((lead == std::get<storage<Component>*>(pools) ? (walk<Component>(func), true) : false) ||
                           ...));
    }

private:
    const sparse_set* smallest() const noexcept {
        const sparse_set* result = std::get<0>(pools);
        ((result = std::get<storage<Component>*>(pools)->size() < result->size()
                       ? std::get<storage<Component>*>(pools)
                       : result),
         ...);
        return result;
    }

    template<typename Lead, typename Func>
    void walk(Func& func) const {
        storage<Lead>& lead = *std::get<storage<Lead>*>(pools);
        for (std::size_t position = lead.size(); position != 0u; --position) {
            const entity value = lead.data()[position - 1u];
            const std::tuple<Component*...> found{fetch<Component, Lead>(position - 1u, value)...};
            if ((std::get<Component*>(found) && ...)) {
                if constexpr (std::is_invocable_v<Func&, entity, Component&...>) {
                    func(value, *std::get<Component*>(found)...);
                } else {
                    func(*std::get<Component*>(found)...);
                }
            }
        }
    }

    // The walked storage is read by position; the others are looked up once
    // each, which both tests for the component and finds it.
    template<typename Type, typename Lead>
    Type* fetch(std::size_t position, entity value) const noexcept {
        if constexpr (std::is_same_v<Type, Lead>) {
            return &std::get<storage<Type>*>(pools)->at(position);
        } else {
            return std::get<storage<Type>*>(pools)->try_get(value);
        }
    }

    std::tuple<storage<Component>*...> pools;
};

} // namespace entt
