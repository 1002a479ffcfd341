#pragma once
// Compile-time and run-time 32-bit FNV-1a hashes of names.
//
// Resource ids, type names, lifecycles, request kinds and image-set ids are
// compared as these hashes. A hashed_string keeps a pointer to its text for
// log lines only: the text must outlive the hashed_string when it is read.

#include <cstddef>
#include <cstdint>

namespace entt {

using id_type = std::uint32_t;

class hashed_string {
public:
    using hash_type = id_type;
    using value_type = char;

    // The hash of a null-terminated text; usable in constant expressions.
    static constexpr hash_type value(const char* str) noexcept {
        hash_type hash = offset_basis;
        for (; str && *str; ++str) {
            hash = (hash ^ static_cast<unsigned char>(*str)) * prime;
        }
        return hash;
    }

    constexpr hashed_string() noexcept : text{nullptr}, hash{value("")} {}

    // Literals hash at compile time wherever the result is needed as a constant.
    template<std::size_t N>
    constexpr hashed_string(const char (&str)[N]) noexcept : text{str}, hash{value(str)} {}

    // Run-time texts, for instance names read from data files.
    explicit constexpr hashed_string(const char* str) noexcept : text{str}, hash{value(str)} {}

    constexpr const char* data() const noexcept { return text; }
    constexpr hash_type value() const noexcept { return hash; }
    constexpr operator hash_type() const noexcept { return hash; }

    friend constexpr bool operator==(const hashed_string& lhs, const hashed_string& rhs) noexcept {
        return lhs.hash == rhs.hash;
    }
    friend constexpr bool operator!=(const hashed_string& lhs, const hashed_string& rhs) noexcept {
        return lhs.hash != rhs.hash;
    }

private:
    static constexpr hash_type offset_basis = 2166136261u;
    static constexpr hash_type prime = 16777619u;

    const char* text;
    hash_type hash;
};

namespace literals {

constexpr hashed_string::hash_type operator""_hs(const char* str, std::size_t) noexcept {
    return hashed_string::value(str);
}

} // namespace literals

} // namespace entt
