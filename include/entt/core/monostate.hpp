#pragma once
// A process-wide store of values keyed by a compile-time id and a value type.
//
// Every (Key, T) pair is its own zero-initialised atomic slot that lives for
// the whole process; the same key with another type is another slot.

#include <atomic>

#include "entt/core/hashed_string.hpp"

namespace entt {

template<id_type Key>
struct monostate {
    template<typename Type>
    void operator=(Type val) const noexcept {
        value<Type>.store(val);
    }

    template<typename Type>
    operator Type() const noexcept {
        return value<Type>.load();
    }

private:
    template<typename Type>
    static inline std::atomic<Type> value{};
};

} // namespace entt
