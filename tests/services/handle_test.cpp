/*
 * Tests the counted resources::Handle and the Buffer<Sprite> view over a MemoryBuffer header. The
 * handle tests use a service whose two sprite pools are laid out by init. They compare the header
 * a handle reaches through mem_buffer with the pool's own buffers pointer, and they watch the
 * service's instances list to see records reused. The Buffer tests use a GuardedSpace header
 * outside any pool, so any byte a view writes past its records shows up as a changed guard byte.
 */
#include "services/core/resources.h"

#include "app/buffer_pools.h"
#include "graphics/spritepool.h"

#include "common/log_capture.h"

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

using entt::literals::operator""_hs;
using graphics::Sprite;
using resources::Buffer;
using resources::MemoryBuffer;
using testing_support::LogCapture;

namespace {

// A registered service with two one-buffer sprite pools, "a" and "b".
class Handle : public ::testing::Test {
protected:
    Handle() {
        entt::service_locator<services::Resources>::set<services::Resources>();
        service().registerAllocator("buffer-allocator"_hs, &allocator);
        service().registerType<services::Resources::InvalidType>("invalid-type"_hs);
        service().registerType<Sprite>("sprite"_hs);
        for (const auto& id : {entt::hashed_string("a"), entt::hashed_string("b")}) {
            // Each Info reads, in order: id, lifecycle static, request kind dynamic, the
            // allocator, the sprite type, alignment 16, 1024 bytes of record space and one buffer.
            service().registerResource(
                services::Resources::Info{id, "static", "dynamic", "buffer-allocator"_hs, "sprite"_hs, 16, 1024, 1});
        }
        // Both pools are static, so this one call gives each of them the buffer that later
        // requests reach.
        service().init("static");
    }
    ~Handle() override {
        // The service goes first, and only then is the block its pool headers sit in released.
        entt::service_locator<services::Resources>::reset();
        allocator.deallocate();
    }

    static services::Resources& service() { return entt::service_locator<services::Resources>::ref(); }
    // The address of the pool's first buffer header, which every handle of that pool is expected
    // to reach.
    static const void* header(services::Resources::hash_type id) { return service().resources.at(id).buffers; }
    // mem_buffer throws when the handle got no buffer or the type differs, so a wrong record fails
    // the test right here.
    static const void* reached(const resources::Handle& handle) { return &handle.mem_buffer<Sprite>(); }

    BufferAllocator allocator;
};

} // namespace

TEST_F(Handle, CopiesAndMovedFromHandlesReachTheSameBuffer) {
    resources::Handle original = service().request("a");
    resources::Handle copy(original);
    resources::Handle moved(std::move(original));
    resources::Handle move_assigned;
    move_assigned = std::move(copy);
    resources::Handle copy_assigned;
    copy_assigned = moved;

    // Moved-from handles are checked too: after a move, they still reach the same header as the
    // handle they moved into.
    for (const resources::Handle* handle : {&original, &copy, &moved, &move_assigned, &copy_assigned}) {
        EXPECT_EQ(reached(*handle), header("a"_hs));
    }
}

TEST_F(Handle, RecordIsReusedOnlyAfterItsLastHandleGoes) {
    resources::Handle a = service().request("a");
    {
        // Every way of passing a handle on, each undone at the end of the scope.
        resources::Handle moved(std::move(a));
        resources::Handle assigned;
        assigned = std::move(moved);
        resources::Handle copy(assigned);
        // Every handle made in this block goes at its end, so afterwards a is again the only
        // handle on a's record.
        copy = resources::Handle(assigned);
    }
    // Assigning the only handle of a record to itself must not free the record.
    resources::Handle sole = service().request("b");
    resources::Handle& same = sole;
    sole = same;
    EXPECT_EQ(reached(sole), header("b"_hs));

    // Were the count off, a's record would be free and handed to these.
    std::vector<resources::Handle> others;
    for (int i = 0; i < 50; ++i) {
        others.push_back(service().request("b"));
    }
    EXPECT_EQ(reached(a), header("a"_hs));
    for (const resources::Handle& other : others) {
        EXPECT_EQ(reached(other), header("b"_hs));
    }

    // This is the list size with a and 50 b handles alive. The thousand short-lived requests after
    // the clear should reuse the freed records rather than add to the list.
    const std::size_t live = service().instances.size();
    others.clear();
    for (int i = 0; i < 1000; ++i) {
        const resources::Handle passing = service().request("b");
    }
    EXPECT_LE(service().instances.size(), live);
    // a still reaches its own header after all that reuse.
    EXPECT_EQ(reached(a), header("a"_hs));
}

TEST_F(Handle, SpriteRoadKeepsTheInstanceListSmallOverALongRun) {
    // One frame as the sprite systems and the renderer pass the handle on.
    resources::Handle held;
    Buffer<Sprite> view;
    std::vector<resources::Handle> submitted;
    // Each frame requests a fresh handle into held and appends one sprite. It then moves the
    // handle on and empties the buffer through every submitted handle, so the next frame's sprite
    // lands at index 0 again.
    auto frame = [&](float image) {
        held = service().request("a");
        view = held.buffer<Sprite>();
        view.emplace_back(glm::vec3(1.0f, 2.0f, 3.0f), image);
        held.release(view);
        submitted.push_back(std::move(held));
        for (const resources::Handle& handle : submitted) {
            handle.mem_buffer<Sprite>().count = 0;
        }
        submitted.clear();
    };

    frame(0.0f);
    // Copied from held after its move into submitted. A moved-from handle still names a's record,
    // so kept holds that record across the whole loop.
    const resources::Handle kept = held;
    for (int i = 1; i < 100000; ++i) {
        frame(static_cast<float>(i));
    }

    // Each frame's handle is gone by the next frame, so only a few records are live at once. The
    // list stays at four or fewer after 100000 frames.
    EXPECT_LE(service().instances.size(), 4u);
    EXPECT_EQ(reached(kept), header("a"_hs));
    // The last frame, i = 99999, wrote its sprite at index 0 of the one buffer that kept shares.
    EXPECT_EQ(static_cast<const Sprite*>(kept.mem_buffer<Sprite>().data)[0].image, 99999.0f);
}

namespace {

// A buffer's record space with guard bytes behind it, outside any pool.
struct GuardedSpace {
    // The header is {capacity, data, count}. The first bytes of storage serve as record space, and
    // every byte of the 1088 is filled with the guard first.
    explicit GuardedSpace(std::uint64_t bytes) : header{bytes, storage, 0} {
        std::memset(storage, guard, sizeof(storage));
    }
    // True when every byte from offset to the end of storage still holds the guard value.
    bool untouchedFrom(std::size_t offset) const {
        for (std::size_t i = offset; i < sizeof(storage); ++i) {
            if (storage[i] != guard) {
                return false;
            }
        }
        return true;
    }

    static constexpr unsigned char guard = 0xab;
    alignas(16) unsigned char storage[1024 + 64];
    MemoryBuffer header;
};

} // namespace

TEST(Buffer, HoldsWholeRecordsAndAppendsStopAtCapacity) {
    const struct {
        std::uint64_t bytes;
        std::uint64_t records;
    } cases[] = {{1000, 62}, {1024, 64}, {16, 1}, {15, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        GuardedSpace space(c.bytes);
        Buffer<Sprite> view(space.header);
        // Three appends go past capacity. They must be dropped and leave the guard after the last
        // record intact.
        for (std::uint64_t i = 0; i < c.records + 3; ++i) {
            view.emplace_back(glm::vec3(static_cast<float>(i)), static_cast<float>(i));
        }
        EXPECT_EQ(space.header.count, c.records);
        EXPECT_EQ(view.size(), c.records);
        EXPECT_TRUE(space.untouchedFrom(c.records * sizeof(Sprite)));
        if (c.records > 0) {
            const Sprite& last = view[c.records - 1];
            EXPECT_EQ(last.position, glm::vec3(static_cast<float>(c.records - 1)));
            EXPECT_EQ(last.image, static_cast<float>(c.records - 1));
        }
    }
}

TEST(Buffer, RecordsOffTheirAlignmentGoInWhole) {
    // Record space that starts on an odd byte, as after an odd-sized pool.
    GuardedSpace space(1000);
    // Capacity for exactly three records, starting one byte into storage so the records sit off
    // their alignment.
    MemoryBuffer header{3 * sizeof(Sprite), space.storage + 1, 0};
    Buffer<Sprite> view(header);
    for (int i = 0; i < 4; ++i) {
        view.emplace_back(glm::vec3(static_cast<float>(i), 1.0f, 2.0f), static_cast<float>(i) + 0.5f);
    }
    EXPECT_EQ(header.count, 3u);
    EXPECT_EQ(space.storage[0], GuardedSpace::guard);
    for (int i = 0; i < 3; ++i) {
        Sprite record{};
        // The record sits at an odd address, so it is read back by memcpy rather than through a
        // Sprite pointer.
        std::memcpy(&record, space.storage + 1 + i * sizeof(Sprite), sizeof(Sprite));
        EXPECT_EQ(record.position, glm::vec3(static_cast<float>(i), 1.0f, 2.0f)) << i;
        EXPECT_EQ(record.image, static_cast<float>(i) + 0.5f) << i;
    }
    EXPECT_TRUE(space.untouchedFrom(1 + 3 * sizeof(Sprite)));
}

TEST(Buffer, ViewsOfOneBufferShareTheCount) {
    GuardedSpace space(1000);
    Buffer<Sprite> first(space.header);
    Buffer<Sprite> second;
    // The count lives in the shared header, not in the view, so copies and assignments all see the
    // appends made by any of them.
    second = first;
    const Buffer<Sprite> third(second);

    first.emplace_back(glm::vec3(1.0f), 1.0f);
    second.emplace_back(glm::vec3(2.0f), 2.0f);
    EXPECT_EQ(third.size(), 2u);
    EXPECT_EQ(third[1].image, 2.0f);

    // The renderer empties the buffer after drawing; the next frame starts over.
    space.header.count = 0;
    // A temporary view over the same header writes record 0 again, and first then sees it.
    Buffer<Sprite>(space.header).emplace_back(glm::vec3(3.0f), 3.0f);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].image, 3.0f);
}

TEST(Buffer, EmptyViewTakesNoRecords) {
    // A default view and a view over a null header both have no capacity, so appends do nothing
    // and the range stays empty.
    for (Buffer<Sprite> view : {Buffer<Sprite>(), Buffer<Sprite>(static_cast<MemoryBuffer*>(nullptr))}) {
        view.emplace_back(glm::vec3(1.0f), 1.0f);
        view.push_back(Sprite{glm::vec3(1.0f), 1.0f});
        EXPECT_EQ(view.size(), 0u);
        EXPECT_EQ(view.begin(), view.end());
    }
}
