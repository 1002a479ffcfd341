#pragma once
// One shared instance per service type, reachable from anywhere.
//
// A service is registered with set() and stays until reset() or the end of
// the process. Callers take it by weak pointer (get) or by reference (ref);
// ref() on an empty locator is a programming error.

#include <cassert>
#include <memory>
#include <type_traits>
#include <utility>

namespace entt {

template<typename Service>
struct service_locator {
    using service_type = Service;

    service_locator() = delete;

    static bool empty() noexcept { return !service; }

    static std::weak_ptr<Service> get() noexcept { return service; }

    static Service& ref() noexcept {
        assert(service && "service not registered");
        return *service;
    }

    // Makes the instance in place; chosen only when Impl can be built from the
    // arguments, so a ready shared pointer goes to the overload below.
    template<typename Impl = Service, typename... Args>
    static std::enable_if_t<std::is_constructible_v<Impl, Args...>> set(Args&&... args) {
        service = std::make_shared<Impl>(std::forward<Args>(args)...);
    }

    static void set(std::shared_ptr<Service> ptr) {
        service = std::move(ptr);
    }

    static void reset() { service.reset(); }

private:
    static inline std::shared_ptr<Service> service{};
};

} // namespace entt
