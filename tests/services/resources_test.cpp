/*
 * Tests the resources service's registration, layout and request paths against a
 * RecordingAllocator that notes each block size asked for and each layout's first address. Each
 * case builds its own service, registers pools through add, calls init for one lifecycle, then
 * requests handles. It checks the allocator's record, the per-lifecycle lists, each pool's buffers
 * pointer and the lines LogCapture caught. Access errors are read through errorOf, which attempts
 * a typed access as Record.
 */
#include "services/core/resources.h"

#include "app/buffer_pools.h"

#include "common/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using entt::literals::operator""_hs;
using testing_support::LogCapture;

namespace {

// An eight-byte record registered as "record". OtherRecord, four bytes and registered as "other",
// supplies a second type id for the mismatch cases.
struct Record {
    std::uint64_t value;
};

struct OtherRecord {
    std::uint32_t value;
};

// The real allocator, with a record of what the service asked of it. Frees
// every block it took when it goes.
class RecordingAllocator : public BufferAllocator {
public:
    ~RecordingAllocator() {
        for (void* block : blocks) {
            std::free(block);
        }
    }

    void allocate(std::size_t bytes) override {
        allocations.push_back(bytes);
        BufferAllocator::allocate(bytes);
        // Right after allocate, an empty request gives the block's start.
        blocks.push_back(BufferAllocator::request(1, 0, 0));
    }

    // In these tests init calls this once per pool it lays out, so layouts holds one first address
    // per layout, in init's order. The block start taken in allocate goes to the base directly and
    // is not recorded here.
    void* request(std::size_t alignment, std::size_t size, std::size_t count) override {
        void* first = BufferAllocator::request(alignment, size, count);
        layouts.push_back(first);
        return first;
    }

    std::vector<std::size_t> allocations;
    std::vector<void*> layouts;

private:
    std::vector<void*> blocks;
};

// One pool's Info fields in Info's order. The defaults describe a static pool of one 64-byte,
// 8-aligned buffer of Record, served by static requests.
struct Pool {
    const char* id;
    const char* lifecycle = "static";
    const char* requests = "static";
    const char* type = "record";
    std::uint64_t alignment = 8;
    std::uint64_t size = 64;
    std::uint64_t buffers = 1;
};

class Resources : public ::testing::Test {
protected:
    Resources() { freshService(); }
    // This body runs before the allocator member is destroyed, so the service goes before the
    // blocks it laid out are freed.
    ~Resources() override { entt::service_locator<services::Resources>::reset(); }

    // A service of its own per case, so every case starts with uid 0.
    void freshService() {
        entt::service_locator<services::Resources>::set<services::Resources>();
        service().registerAllocator("buffer-allocator"_hs, &allocator);
        service().registerType<services::Resources::InvalidType>("invalid-type"_hs);
        service().registerType<Record>("record"_hs);
        service().registerType<OtherRecord>("other"_hs);
    }

    static services::Resources& service() { return entt::service_locator<services::Resources>::ref(); }

    static void add(const Pool& pool) {
        // The type is passed as a hash value and the other ids as hashed strings. The allocator is
        // always the one registered in freshService.
        service().registerResource(services::Resources::Info{
            entt::hashed_string(pool.id), entt::hashed_string(pool.lifecycle), entt::hashed_string(pool.requests),
            "buffer-allocator"_hs, entt::hashed_string::value(pool.type), pool.alignment, pool.size, pool.buffers});
    }

    static std::uint32_t typeId(const char* name) {
        return service().types.at(entt::hashed_string::value(name)).type_id;
    }

    RecordingAllocator allocator;
};

// Returns the exception text of a typed access as Record, or "no error" if the access returned
// normally.
std::string errorOf(const resources::Handle& handle) {
    try {
        handle.mem_buffer<Record>();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST_F(Resources, AddedLineShowsBytesUpTo1024AndKilobytesAbove) {
    // Sizes up to 1024 print in bytes. Above that, the size is divided by 1024 and truncated, so
    // 1025 and 2047 both show as 1 KB and 1048581 as 1024 KB.
    const struct {
        std::uint64_t size;
        const char* lifecycle;
        const char* expected;
    } cases[] = {
        {0, "static", "Added 2 static buffers of 0 bytes each for: pool"},
        {1024, "static", "Added 2 static buffers of 1024 bytes each for: pool"},
        {1025, "static", "Added 2 static buffers of 1 KB each for: pool"},
        {2047, "frame", "Added 2 frame buffers of 1 KB each for: pool"},
        {2048, "stage", "Added 2 stage buffers of 2 KB each for: pool"},
        {1048581, "level", "Added 2 level buffers of 1024 KB each for: pool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        LogCapture log;
        Pool pool{"pool"};
        pool.lifecycle = c.lifecycle;
        pool.size = c.size;
        pool.buffers = 2;
        add(pool);
        EXPECT_EQ(log.messages(spdlog::level::info), std::vector<std::string>{c.expected});
    }
}

TEST_F(Resources, LifecyclesFileTheirPoolsInOrder) {
    add({"a", "static"});
    add({"b", "stage"});
    add({"c", "frame"});
    add({"d", "level"});  // not a lifecycle of its own: laid out with the static pools
    // Filing is case-sensitive: "Frame" is not "frame", so e goes with the static pools.
    add({"e", "Frame"});
    add({"f", "frame"});

    // Within a list, pools keep their registration order.
    EXPECT_EQ(service().static_resources, (std::vector<services::Resources::hash_type>{"a"_hs, "d"_hs, "e"_hs}));
    EXPECT_EQ(service().stage_resources, (std::vector<services::Resources::hash_type>{"b"_hs}));
    EXPECT_EQ(service().frame_resources, (std::vector<services::Resources::hash_type>{"c"_hs, "f"_hs}));
}

TEST_F(Resources, InitLaysOutOneLifecycleInOneBlock) {
    add({"small", "static", "static", "record", 16, 1000, 2});
    add({"large", "static", "static", "record", 0, 4096, 1});
    add({"later", "frame", "static", "record", 16, 4096, 1});

    LogCapture log;
    service().init("static");

    // Per buffer: the 24-byte header, the record space and the alignment.
    const std::uint64_t budget = (24 + 1000 + 16) * 2 + (24 + 4096 + 1);
    // small needs (24 + 1000 + 16) * 2 = 2080 bytes and large needs 24 + 4096 + 1 = 4121, so one
    // block of 6201 bytes is allocated. The frame pool is not counted.
    EXPECT_EQ(allocator.allocations, std::vector<std::size_t>{budget});
    // KB figures truncate: 6201 bytes log as 6 KB, and 1000 bytes of record space as 0 KB.
    EXPECT_EQ(log.messages(spdlog::level::info), (std::vector<std::string>{
                                                     "Allocating 6 KB for allocator",
                                                     "Requesting 2 buffers of 0 KB with alignment of 16 bytes",
                                                     "Requesting 1 buffers of 4 KB with alignment of 1 bytes",
                                                     "Total 6 KB allocated for 3 buffers",
                                                 }));
    // An alignment of 0 is stored as 1, the same 1 byte that large's budget added.
    EXPECT_EQ(service().resources.at("large"_hs).alignment, 1u);
    EXPECT_NE(service().resources.at("small"_hs).buffers, nullptr);
    EXPECT_NE(service().resources.at("large"_hs).buffers, nullptr);
    // init("static") leaves the frame pool without buffers.
    EXPECT_EQ(service().resources.at("later"_hs).buffers, nullptr);
}

TEST_F(Resources, InitOfLifecycleWithoutPoolsLogsOnlyTheTotal) {
    add({"pool", "frame"});

    LogCapture log;
    service().init("stage");

    EXPECT_TRUE(allocator.allocations.empty());
    // log.messages() with no level takes every level, so nothing but the total was logged.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Total 0 KB allocated for 0 buffers"});
}

TEST_F(Resources, PoolRegisteredTwiceIsLaidOutTwiceAndRequestsGetTheLaterLayout) {
    add({"dup", "static", "static", "record", 8, 64, 1});
    add({"dup", "static", "static", "record", 8, 128, 1});
    // The lifecycle list keeps both entries, while the resources map keeps one record per id.
    EXPECT_EQ(service().static_resources, (std::vector<services::Resources::hash_type>{"dup"_hs, "dup"_hs}));

    LogCapture log;
    service().init("static");

    // Both layouts are budgeted from the later Info at (24 + 128 + 8) each, since the map holds
    // only that Info.
    EXPECT_EQ(allocator.allocations, std::vector<std::size_t>{2 * (24 + 128 + 8)});
    EXPECT_EQ(log.messages(spdlog::level::info), (std::vector<std::string>{
                                                     "Allocating 0 KB for allocator",
                                                     "Requesting 1 buffers of 0 KB with alignment of 8 bytes",
                                                     "Requesting 1 buffers of 0 KB with alignment of 8 bytes",
                                                     "Total 0 KB allocated for 2 buffers",
                                                 }));
    ASSERT_EQ(allocator.layouts.size(), 2u);
    // Each layout got its own place in the block.
    EXPECT_NE(allocator.layouts[0], allocator.layouts[1]);

    const resources::Handle handle = service().request("dup");
    // The pool's buffers pointer ends on the later layout, and requests reach that one.
    EXPECT_EQ(&handle.mem_buffer<Record>(), allocator.layouts[1]);
    EXPECT_EQ(handle.mem_buffer<Record>().capacity, 128u);
}

TEST_F(Resources, StaticRequestsLogTheHeaderAndDynamicOnesAreQuiet) {
    add({"logged", "static", "static"});
    add({"quiet", "static", "dynamic"});
    service().init("static");

    LogCapture log;
    const resources::Handle logged = service().request("logged");
    const resources::Handle quiet = service().request("quiet");

    const auto& header = logged.mem_buffer<Record>();
    // Both request kinds reach the pool's first header, but only the static one logs its address,
    // in hex.
    EXPECT_EQ(static_cast<const void*>(&header), service().resources.at("logged"_hs).buffers);
    EXPECT_EQ(static_cast<const void*>(&quiet.mem_buffer<Record>()), service().resources.at("quiet"_hs).buffers);
    EXPECT_EQ(
        log.messages(spdlog::level::info),
        std::vector<std::string>{fmt::format("Found static buffer: {:x}", reinterpret_cast<std::uintptr_t>(&header))});
}

TEST_F(Resources, FirstRequestHasUidZeroAndLiveHandlesOfOnePoolDiffer) {
    add({"pool"});
    service().init("static");

    const resources::Handle first = service().request("pool");
    const resources::Handle second = service().request("pool");
    // Two live handles of one pool share the pool's single buffer but not a uid.
    EXPECT_EQ(&first.mem_buffer<Record>(), &second.mem_buffer<Record>());

    // The uids show in the errors of a typed access with the wrong type.
    LogCapture log;
    EXPECT_THROW(first.mem_buffer<OtherRecord>(), std::runtime_error);
    EXPECT_THROW(second.mem_buffer<OtherRecord>(), std::runtime_error);
    const auto errors = log.messages(spdlog::level::err);
    ASSERT_EQ(errors.size(), 2u);
    // The first uid handed out by a fresh service is 0.
    EXPECT_EQ(errors[0].rfind("Requested resource [0] ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0], errors[1]);
}

TEST_F(Resources, TypedAccessFailsWhereTheRequestGotNoBuffer) {
    const struct {
        const char* name;
        Pool pool;
    } cases[] = {
        {"id never registered", {"elsewhere"}},
        {"type never registered", {"pool", "static", "static", "mystery"}},
        {"pool without buffers", {"pool", "static", "static", "record", 8, 64, 0}},
        {"request kind that hands out nothing", {"pool", "static", "shared"}},
        {"lifecycle not laid out", {"pool", "frame"}},
        {"record type is the invalid type", {"pool", "static", "static", "invalid-type"}},
    };
    // All six causes end the same way: the request yields a handle that reaches no buffer, and the
    // typed access logs it as missing and throws.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshService();
        add(c.pool);
        service().init("static");

        LogCapture log;
        // In the first case no pool has this id. In the others the pool exists but has no buffer
        // for a request of its kind.
        const resources::Handle handle = service().request("pool");
        EXPECT_EQ(errorOf(handle), "Unrecoverable error");
        EXPECT_EQ(log.messages(spdlog::level::err), std::vector<std::string>{"Requested resource [0] does not exist"});
    }
}

TEST_F(Resources, DefaultHandleNamesNoInstance) {
    add({"pool"});
    service().init("static");
    // An instance with uid 0 now exists. The default handle still does not reach it, and its uid
    // prints as 2^64 - 1.
    service().request("pool");

    LogCapture log;
    EXPECT_EQ(errorOf(resources::Handle()), "Unrecoverable error");
    EXPECT_EQ(log.messages(spdlog::level::err),
              std::vector<std::string>{"Requested resource [18446744073709551615] does not exist"});
}

TEST_F(Resources, TypeMismatchNamesThePoolsTypeThenTheRequestedOne) {
    add({"pool", "static", "static", "other"});
    service().init("static");
    const resources::Handle handle = service().request("pool");

    LogCapture log;
    EXPECT_EQ(errorOf(handle), "Unrecoverable error");
    // The ids must differ for the message to show which one comes first.
    ASSERT_NE(typeId("other"), typeId("record"));
    EXPECT_EQ(log.messages(spdlog::level::err),
              std::vector<std::string>{fmt::format("Requested resource [0] type mismatch (was: {}, expected: {})",
                                                   typeId("other"), typeId("record"))});
}

TEST_F(Resources, BudgetThatOverflowsIsRefusedBeforeAnyMemoryIsTaken) {
    // Each case overflows a different step of the 64-bit budget. In the first, 24 + (2^64 - 31) +
    // 16 gives 2^64 + 9. In the second, 2^63 + (2^63 - 1) + 24 passes 2^64. In the third, (24 +
    // 2^40 + 8) * 2^30 is past 2^70. In the last, each pool alone needs 2 * (2^62 + 32) = 2^63 +
    // 64, which fits, but the two together need 2^64 + 128.
    const struct {
        const char* name;
        std::vector<Pool> pools;
    } cases[] = {
        {"record space plus header", {{"a", "static", "static", "record", 16, UINT64_MAX - 30, 1}}},
        {"alignment plus record space", {{"a", "static", "static", "record", UINT64_MAX / 2 + 1, UINT64_MAX / 2, 1}}},
        {"times the buffers", {{"a", "static", "static", "record", 8, 1ull << 40, 1ull << 30}}},
        {"sum of the pools",
         {{"a", "static", "static", "record", 8, 1ull << 62, 2},
          {"b", "static", "static", "record", 8, 1ull << 62, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshService();
        for (const Pool& pool : c.pools) {
            add(pool);
        }

        LogCapture log;
        EXPECT_THROW(service().init("static"), std::runtime_error);
        // Only the overflow line is logged, at any level, so layout stopped before its Allocating
        // line.
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Memory budget overflows for lifecycle: static"});
        EXPECT_EQ(log.messages(spdlog::level::err).size(), 1u);
        // The allocator saw no allocate call, and pool a kept a null buffers pointer.
        EXPECT_TRUE(allocator.allocations.empty());
        EXPECT_EQ(service().resources.at("a"_hs).buffers, nullptr);
    }
}

TEST_F(Resources, PoolForAnUnregisteredAllocatorIsRefused) {
    LogCapture log;
    EXPECT_THROW(service().registerResource(
                     services::Resources::Info{"pool", "static", "static", "nobody"_hs, "record"_hs, 8, 64, 1}),
                 std::runtime_error);
    EXPECT_EQ(log.messages(spdlog::level::err), std::vector<std::string>{"No allocator registered for: pool"});
    // A refused pool is neither filed under its lifecycle nor kept in the resources map.
    EXPECT_TRUE(service().static_resources.empty());
    EXPECT_TRUE(service().resources.empty());
}
