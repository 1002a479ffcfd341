#pragma once
// Small generic tools: a scope guard, an owning-pointer maker over C create
// and destroy functions, address alignment, unordered removal, and whole-file
// reading through the virtual file system.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace helpers {

// Runs its action exactly once when its scope is left, also by an exception.
// The action must not throw.
struct exit_scope_obj {
    template<typename Function>
    exit_scope_obj(Function&& f) : func{std::forward<Function>(f)} {}

    ~exit_scope_obj() {
        func();
    }

    exit_scope_obj(const exit_scope_obj&) = delete;
    exit_scope_obj& operator=(const exit_scope_obj&) = delete;

private:
    std::function<void()> func;
};

// Pairs a C create function with its destroy function; construct() hands the
// created object out as an owning pointer. A null result gives an empty
// pointer, for which the destroy function is never called.
template<typename T, typename Ctor, typename Dtor>
class unique_maker_obj {
public:
    explicit unique_maker_obj(Ctor ctor, Dtor dtor) : ctor{ctor}, dtor{dtor} {}

    template<typename... Args>
    std::unique_ptr<T, Dtor> construct(Args... args) {
        return std::unique_ptr<T, Dtor>(ctor(args...), dtor);
    }

private:
    Ctor ctor;
    Dtor dtor;
};

template<typename T, typename Ctor, typename Dtor>
unique_maker_obj<T, Ctor, void (*)(T*)> ptr(Ctor ctor, Dtor dtor) {
    return unique_maker_obj<T, Ctor, void (*)(T*)>(ctor, dtor);
}

// The smallest multiple of bytes_alignment at or above pointer. The alignment
// must be a power of two (1 included).
constexpr intptr_t align(intptr_t pointer, uintptr_t bytes_alignment) {
    const uintptr_t address = static_cast<uintptr_t>(pointer);
    return static_cast<intptr_t>(address + ((0 - address) & (bytes_alignment - 1)));
}

// Removes the element at index in constant time by moving the last element
// into its place; the order of the others is not kept. index < size().
template<typename Container>
void remove(Container& container, size_t index) {
    auto it = container.begin() + static_cast<typename Container::difference_type>(index);
    auto last = container.end() - 1;
    if (it != last) {
        *it = std::move(*last);
    }
    container.pop_back();
}

// The longest file that readToString reads: far beyond any data file of the
// game, and short of what a player's machine can hold twice over.
constexpr std::size_t max_file_size = std::size_t{256} * 1024 * 1024;

// Every byte of a regular file of the virtual file system. Throws
// std::invalid_argument with "File could not be read: " + filename when no
// mounted source holds the name, "file not found: " + filename when the name
// is not a regular file (a directory, a FIFO, a device), and
// "File too large (more than 268435456 bytes): " + filename when it holds
// more than max_file_size bytes. Never waits for a writer.
std::string readToString(const std::string& filename);

} // namespace helpers
