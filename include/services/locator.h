#pragma once
// Process-wide configuration values, each under a fixed 32-bit key.
//
// A slot is a key and a value type; it holds 0 until its first store and
// lives for the whole process. The start-up stores the renderer's values
// once; the renderer reads them when the window changes.

#include "entt/core/hashed_string.hpp"
#include "entt/core/monostate.hpp"

namespace services {

struct locator {
    template<entt::id_type Key, typename T>
    static void config(const T& value) {
        entt::monostate<Key>{} = value;
    }

    template<entt::id_type Key, typename T>
    static T config() {
        return entt::monostate<Key>{};
    }
};

// Keys of the renderer's projection and viewport values (all float).
namespace renderer_config {
inline constexpr entt::id_type field_of_view = entt::hashed_string::value("renderer.field_of_view");
inline constexpr entt::id_type near_distance = entt::hashed_string::value("renderer.near_distance");
inline constexpr entt::id_type far_distance = entt::hashed_string::value("renderer.far_distance");
inline constexpr entt::id_type width = entt::hashed_string::value("renderer.width");
inline constexpr entt::id_type height = entt::hashed_string::value("renderer.height");
} // namespace renderer_config

} // namespace services
