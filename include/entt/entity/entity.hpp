#pragma once
// Entity identifiers: a 32-bit value made of an index and a version.
//
// The index names a slot in the registry; the version counts how often that
// slot has been recycled, so a destroyed entity's identifier never comes back
// even when its slot does. Identifiers compare and order by their integer
// value, which is what maps keyed by entity and sorted entity lists rely on.

#include <cstdint>

namespace entt {

enum class entity : std::uint32_t {};

template<typename Entity>
struct entt_traits;

template<>
struct entt_traits<entity> {
    using entity_type = std::uint32_t;
    using version_type = std::uint16_t;

    // 20 bits of index and 12 of version: a million live entities, and 4096
    // lives per slot before a version repeats.
    static constexpr entity_type index_mask = 0xFFFFFu;
    static constexpr entity_type version_mask = 0xFFFu;
    static constexpr unsigned index_bits = 20u;
};

// The identifier's integer value; the form in which entities are logged.
constexpr std::uint32_t to_integer(entity value) noexcept {
    return static_cast<std::uint32_t>(value);
}

namespace detail {

constexpr std::uint32_t index_of(entity value) noexcept {
    return to_integer(value) & entt_traits<entity>::index_mask;
}

constexpr std::uint32_t version_of(entity value) noexcept {
    return to_integer(value) >> entt_traits<entity>::index_bits;
}

constexpr entity make_entity(std::uint32_t index, std::uint32_t version) noexcept {
    return entity{(index & entt_traits<entity>::index_mask) |
                  ((version & entt_traits<entity>::version_mask) << entt_traits<entity>::index_bits)};
}

} // namespace detail

// No entity: every bit set. Its index is never handed out, so no live
// identifier equals it.
inline constexpr entity null = entity{0xFFFFFFFFu};

} // namespace entt
