#pragma once
// The entity-system framework.
//
// A system derives from base_system<This, Components...> and declares
// update(entity, Components&...); it may also declare pre(), post() and
// notify(registry, kind, entities). The core keeps systems as ecs::system
// pointers and calls run() once per frame; run() walks the registry's view
// of the components and calls update() on the concrete class. Hooks are found
// at compile time: a system pays nothing for a hook it does not declare, and
// only a system with notify() keeps the list of entities it saw last run, so
// that it can be told which entities joined its view and which left.
//
// The framework checks nothing: an exception from a hook or from update()
// leaves run() at once, skipping the rest of the run.

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/types.h"

namespace ecs {

enum class EntityNotification : int {
    ADDED = 0,
    REMOVED = 1,
};

namespace detail {

// A trait is true when the class declares a member function of that name.
// Taking the member's address, rather than trying a call, keeps a hook with
// a wrong signature from being skipped in silence: it fails to compile.
template<typename T, typename = void>
struct has_method__pre : std::false_type {};
template<typename T>
struct has_method__pre<T, std::void_t<decltype(&T::pre)>> : std::true_type {};

template<typename T, typename = void>
struct has_method__post : std::false_type {};
template<typename T>
struct has_method__post<T, std::void_t<decltype(&T::post)>> : std::true_type {};

template<typename T, typename = void>
struct has_method__notify : std::false_type {};
template<typename T>
struct has_method__notify<T, std::void_t<decltype(&T::notify)>> : std::true_type {};

template<typename T>
auto call_if_declared__pre(T* self) -> std::enable_if_t<has_method__pre<T>::value> {
    self->pre();
}
inline void call_if_declared__pre(...) {}

template<typename T>
auto call_if_declared__post(T* self) -> std::enable_if_t<has_method__post<T>::value> {
    self->post();
}
inline void call_if_declared__post(...) {}

template<typename T>
auto call_if_declared__notify(T* self, registry_type& registry, EntityNotification notification,
                              const std::vector<entity>& entities)
    -> std::enable_if_t<has_method__notify<T>::value> {
    self->notify(registry, notification, entities);
}
// Only reached for pointers and scalars: run() never hands the registry or a
// list to an ellipsis, because the notification step is compiled out for
// systems without notify().
inline void call_if_declared__notify(...) {}

} // namespace detail

class system {
public:
    virtual ~system() = default;
    virtual void run(registry_type& registry) = 0;
};

template<typename This, typename... Components>
class base_system : public system {
public:
    base_system() = default;
    ~base_system() override = default;

    void run(registry_type& registry) override {
        std::vector<entity> added;
        std::vector<entity> removed;
        This* self = static_cast<This*>(this);

        detail::call_if_declared__pre(self);

        if (!parallel) {
            std::vector<entity> updatedEntities;
            if constexpr (notifies) {
                updatedEntities.reserve(liveEntities.size());
            }
            registry.view<Components...>().each([this, self, &updatedEntities](entity e, Components&... components) {
                addLiveEntity(updatedEntities, e);
                self->update(e, components...);
            });
            findAddedAndRemovedEntities(std::move(updatedEntities), added, removed);
        }

        if constexpr (notifies) {
            if (!removed.empty()) {
                detail::call_if_declared__notify(self, registry, EntityNotification::REMOVED, removed);
            }
            if (!added.empty()) {
                detail::call_if_declared__notify(self, registry, EntityNotification::ADDED, added);
            }
        }

        detail::call_if_declared__post(self);
    }

private:
    static constexpr bool notifies = detail::has_method__notify<This>::value;

    template<typename T>
    void addLiveEntity([[maybe_unused]] T& current, [[maybe_unused]] entity e) {
        if constexpr (notifies) {
            current.push_back(e);
        }
    }

    // Both lists are sorted by identifier, so joining and leaving are two
    // linear set differences.
    template<typename T>
    void findAddedAndRemovedEntities([[maybe_unused]] T&& current, [[maybe_unused]] T& added,
                                     [[maybe_unused]] T& removed) {
        if constexpr (notifies) {
            sortAscending(current);
            // Most runs see the entities of the run before: nothing joined or
            // left, and liveEntities already holds the list.
            if (current.size() == liveEntities.size() &&
                (current.empty() ||
                 std::memcmp(current.data(), liveEntities.data(), current.size() * sizeof(entity)) == 0)) {
                return;
            }
            std::set_difference(current.begin(), current.end(), liveEntities.begin(), liveEntities.end(),
                                std::back_inserter(added));
            std::set_difference(liveEntities.begin(), liveEntities.end(), current.begin(), current.end(),
                                std::back_inserter(removed));
            // assign() keeps the storage of liveEntities from run to run.
            liveEntities.assign(current.begin(), current.end());
        }
    }

    // The view walks its packed array from the end, so entities made one
    // after the other come out descending: turning the list round sorts it
    // in one pass.
    template<typename T>
    static void sortAscending(T& list) {
        if (std::is_sorted(list.begin(), list.end())) {
            return;
        }
        if (std::is_sorted(list.begin(), list.end(), std::greater<>{})) {
            std::reverse(list.begin(), list.end());
        } else {
            std::sort(list.begin(), list.end());
        }
    }

    bool parallel = false;
    std::vector<entity> liveEntities;
};

} // namespace ecs
