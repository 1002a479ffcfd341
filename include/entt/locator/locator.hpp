#pragma once
// One shared instance per service type, reachable from anywhere.
//
// A service is registered with set() and stays until reset() or the end of
// the process. Callers take it by weak pointer (get) or by reference (ref);
// ref() on an empty locator is a programming error.

#include <cassert>
#include <memory>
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

    template<typename Impl = Service, typename... Args>
    static void set(Args&&... args) {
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
