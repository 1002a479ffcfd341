#pragma once
// The buffer pools' memory and their set-up at start-up.
//
// The start-up calls setupTypes, then setupBuffers("buffers.toml"), right
// after registering the resource service and before its init("static").
// setupTypes makes the one BufferAllocator, which lives (with every block it
// takes) until the process ends. Both need the service to be registered.
//
// Failures: a buffer-pool file that is missing passes
// helpers::readToString's std::invalid_argument on; one that is not valid
// TOML, or whose pools lack a key, hold it with the wrong type or have an
// alignment that is not a power of two, logs "Parsing failed: <reason>" and
// throws std::runtime_error("Unrecoverable error") before any pool is
// registered. A block that cannot be obtained logs and throws the same.
// Two pools with one id (the later replaces the earlier) and a size that
// wraps to 0 bytes are kept as declared, each told in a warning line.

#include "services/core/resources.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Lays buffers out back to back in one heap block: each a header, the gap up
// to the alignment, then the record space.
class BufferAllocator : public services::Resources::Allocator {
public:
    // Earlier blocks stay: buffers laid out in them remain valid.
    void allocate(std::size_t bytes) override;
    void deallocate() override;
    // Tests nothing: the caller's budget makes the block large enough, and
    // alignment is a power of two. Without a block it lays out nothing and
    // returns null.
    void* request(std::size_t alignment, std::size_t size, std::size_t count) override;
    void release(void* buffer) override;

private:
    std::uint64_t top = 0;
    std::intptr_t memory = 0;
};

// Registers "buffer-allocator" and the record types "invalid-type" and
// "sprite", in this order.
void setupTypes();

// Registers every pool of the array of tables "buffer-pool" of the file.
void setupBuffers(const std::string& config_file);
