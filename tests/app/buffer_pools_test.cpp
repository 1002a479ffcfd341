/*
 * Tests the buffer-pool code: BufferAllocator, which lays each pool's headers and record space out
 * in one block, and setupBuffers, which reads pool tables from a TOML file into the Resources
 * service. The allocator tests fill a block with a pattern and request pools. They then walk the
 * headers by copying their bytes out, compare each data pointer with an address computed
 * independently, and check that nothing past the laid-out part was written. The SetupBuffers
 * fixture mounts a temporary directory, installs a fresh Resources with its types registered, and
 * writes generated TOML there before each setupBuffers call; log captures check the messages,
 * their levels and their source locations. The last test runs the bundled file through setupTypes,
 * setupBuffers, init and request in the order start-up uses.
 */
#include "app/buffer_pools.h"

#include "graphics/spritepool.h"
#include "services/core/resources.h"
#include "util/helpers.h"

#include "common/fatal.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using entt::literals::operator""_hs;
using resources::Handle;
using resources::MemoryBuffer;
using services::Resources;
using testing_support::LogCapture;
using testing_support::MountedSources;
using testing_support::TempDir;

// Under AddressSanitizer an impossible malloc must still return null, as it
// does in the game.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

// Each buffer's header takes this many bytes before its data is aligned up; the walk below adds it
// to every header's position.
constexpr std::size_t header_size = sizeof(MemoryBuffer);

std::intptr_t address(const void* pointer) {
    // Integer form of a pointer, so positions can be aligned, offset and compared with plain
    // arithmetic.
    return reinterpret_cast<std::intptr_t>(pointer);
}

// A header as it lies in the block, which may be off its own alignment.
struct HeaderFields {
    // The tests read capacity, data pointer and record count in this order and at these widths
    // from the start of each header.
    std::uint64_t capacity;
    const void* data;
    std::uint64_t count;
};

HeaderFields headerAt(std::intptr_t position) {
    HeaderFields fields;
    // memcpy instead of a cast and dereference, since a header that follows an odd-sized buffer
    // can sit at any address.
    std::memcpy(&fields, reinterpret_cast<const void*>(position), sizeof(fields));
    return fields;
}

// An allocator with one block, filled with a pattern so that bytes nobody
// should write can be checked.
struct PatternedBlock {
    explicit PatternedBlock(std::size_t bytes) : bytes{bytes} {
        allocator.allocate(bytes);
        // An empty request lays nothing out and returns where the next pool would begin, which on
        // a fresh block is its start.
        start = allocator.request(1, 0, 0);
        // Every byte starts as the pattern, so a byte that still equals it afterwards was not
        // written.
        std::memset(start, pattern, bytes);
    }
    ~PatternedBlock() { allocator.deallocate(); }

    // True when every byte in [from, to), counted from the block start, still holds the pattern;
    // an empty range is true.
    bool untouched(std::size_t from, std::size_t to) const {
        const auto* byte = static_cast<const unsigned char*>(start);
        for (std::size_t i = from; i < to; ++i) {
            if (byte[i] != pattern) {
                return false;
            }
        }
        return true;
    }

    static constexpr unsigned char pattern = 0xcd;
    BufferAllocator allocator;
    std::size_t bytes;
    void* start;
};

} // namespace

TEST(BufferAllocator, LaysBuffersOutAtComputedAddresses) {
    const struct {
        std::size_t alignment;
        std::size_t size;
        std::size_t count;
    } cases[] = {
        {1, 40, 3},     // record space right behind each header
        {16, 0, 3},     // headers only: each next header starts at the aligned data
        {64, 3, 4},     // odd sizes move the headers off any alignment
        {16, 1000, 2},  //
        {4096, 10, 2},  // a gap larger than the header
        {8, 24, 0},     // nothing to lay out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("alignment {}, size {}, count {}", c.alignment, c.size, c.count));
        // The budget the service gives for these buffers.
        const std::size_t budget = (header_size + c.size + c.alignment) * c.count;
        // The budget allows one header, the record space and up to alignment - 1 bytes of padding
        // per buffer; the 64 extra bytes leave a tail that must stay untouched.
        PatternedBlock block(budget + 64);

        void* const first = block.allocator.request(c.alignment, c.size, c.count);
        // The first header of the first pool sits at the block start itself, with no alignment
        // applied.
        EXPECT_EQ(first, block.start);

        std::intptr_t position = address(block.start);
        // The walk does not use the allocator: data is the first multiple of the alignment at or
        // after the end of the header, and the next header follows the data directly, unaligned.
        // With alignment 1 and size 40, each buffer takes header_size + 40 bytes.
        for (std::size_t i = 0; i < c.count; ++i) {
            const HeaderFields header = headerAt(position);
            const std::intptr_t data = helpers::align(position + static_cast<std::intptr_t>(header_size), c.alignment);
            EXPECT_EQ(header.capacity, c.size);
            EXPECT_EQ(address(header.data), data);
            EXPECT_EQ(header.count, 0u);
            EXPECT_EQ(static_cast<std::size_t>(data) % c.alignment, 0u);
            position = data + static_cast<std::intptr_t>(c.size);
        }

        // An empty request returns where the laid-out part ends.
        const std::size_t used = static_cast<std::size_t>(position - address(block.start));
        // After the last buffer, the allocator's position must equal the walk's; no byte from used
        // to the end of the block may have been written.
        EXPECT_EQ(block.allocator.request(c.alignment, c.size, 0), reinterpret_cast<void*>(position));
        EXPECT_LE(used, budget);
        EXPECT_TRUE(block.untouched(used, block.bytes));
    }
}

TEST(BufferAllocator, LaysPoolsBackToBack) {
    PatternedBlock block(4096);
    // Pools share the one block in request order, and the second starts where the records of the
    // first pool's second buffer end, not at an aligned address.
    const std::intptr_t first_pool = address(block.allocator.request(16, 100, 2));
    const std::intptr_t second_pool = address(block.allocator.request(32, 7, 1));

    // The data of the first pool's first buffer plus its 100 bytes of records is where its second
    // header lies.
    const std::intptr_t first_pool_last = address(headerAt(first_pool).data) + 100;
    EXPECT_EQ(second_pool, address(headerAt(first_pool_last).data) + 100);
    EXPECT_EQ(headerAt(second_pool).capacity, 7u);
    EXPECT_EQ(address(headerAt(second_pool).data) % 32, 0);
}

TEST(BufferAllocator, WithoutABlockLaysOutNothing) {
    BufferAllocator allocator;
    // No block was allocated, so a request yields null rather than a layout.
    EXPECT_EQ(allocator.request(16, 64, 2), nullptr);
}

TEST(BufferAllocator, BlockThatCannotBeObtainedIsAnError) {
    BufferAllocator allocator;
    // 2^62 bytes cannot be obtained; with the sanitizer option above, malloc returns null here
    // instead of aborting.
    const std::size_t impossible = std::size_t{1} << 62;

    LogCapture log;
    // The failure throws, logs one error naming the size, and leaves the allocator without a
    // block, so later requests still yield null.
    EXPECT_THROW(allocator.allocate(impossible), std::runtime_error);
    EXPECT_EQ(log.messages(spdlog::level::err),
              std::vector<std::string>{fmt::format("Could not allocate {} bytes for buffer pools", impossible)});
    EXPECT_EQ(allocator.request(16, 64, 2), nullptr);
}

namespace {

class SetupBuffers : public ::testing::Test {
protected:
    // dir is declared before mounted, so its path exists when mounted is built from it; reordering
    // the members would break this.
    SetupBuffers() : mounted({dir.path()}) { freshService(); }
    // Removes the service so the next test starts without one.
    ~SetupBuffers() override { entt::service_locator<Resources>::reset(); }

    // Replaces any installed service with an empty one and registers its types, so each case of a
    // loop below starts with no pools.
    void freshService() {
        entt::service_locator<Resources>::set<Resources>();
        setupTypes();
    }

    void load(const std::string& text) {
        dir.write("buffers.toml", text);
        // A bare file name, found through the mounted temporary directory.
        setupBuffers("buffers.toml");
    }

    static Resources& service() { return entt::service_locator<Resources>::ref(); }

    TempDir dir;
    MountedSources mounted;
};

// One pool table, with the keys given replacing (or, when empty, removing)
// the ones of a well-formed pool.
std::string poolTable(const std::map<std::string, std::string>& changes = {}) {
    // Both maps are ordered, so keys come out sorted: poolTable() yields lines for buffers, id,
    // lifecycle, requests and type, then buffer = { alignment = 16, size = 64, units = "b" }.
    std::map<std::string, std::string> keys{
        {"id", "\"pool\""}, {"lifecycle", "\"static\""}, {"type", "\"sprite\""}, {"requests", "\"static\""},
        {"buffers", "1"},
    };
    std::map<std::string, std::string> buffer{{"alignment", "16"}, {"size", "64"}, {"units", "\"b\""}};
    std::string inline_buffer;
    bool buffer_replaced = false;
    // A change named buffer replaces the whole inline table, a key of the inline table changes
    // inside it, and any other key goes at top level, added if new.
    for (const auto& [key, value] : changes) {
        if (key == "buffer") {
            buffer_replaced = true;
            inline_buffer = value;
        } else if (buffer.count(key) != 0) {
            buffer[key] = value;
        } else {
            keys[key] = value;
        }
    }

    std::string text = "[[buffer-pool]]\n";
    for (const auto& [key, value] : keys) {
        // An empty value drops the key, which lets tests produce missing-key errors.
        if (!value.empty()) {
            text += key + " = " + value + "\n";
        }
    }
    // A replaced buffer is written as given, or left out when empty, in place of the inline table.
    if (buffer_replaced) {
        if (!inline_buffer.empty()) {
            text += "buffer = " + inline_buffer + "\n";
        }
        return text;
    }
    std::string fields;
    for (const auto& [key, value] : buffer) {
        if (!value.empty()) {
            fields += (fields.empty() ? "" : ", ") + key + " = " + value;
        }
    }
    return text + "buffer = { " + fields + " }\n";
}

} // namespace

TEST(SetupTypes, RegistersTheAllocatorAndBothRecordTypes) {
    entt::service_locator<Resources>::set<Resources>();
    Resources& service = entt::service_locator<Resources>::ref();
    setupTypes();

    // The allocator is registered under buffer-allocator; invalid-type has type id 0, sprite has a
    // nonzero id and 16-byte records, and an unknown name has size 0.
    EXPECT_NE(service.allocators.at("buffer-allocator"_hs), nullptr);
    EXPECT_EQ(service.types.at("invalid-type"_hs).type_id, 0u);
    EXPECT_NE(service.types.at("sprite"_hs).type_id, 0u);
    EXPECT_EQ(service.sizeOf("sprite"_hs), 16u);
    EXPECT_EQ(service.sizeOf("mystery"_hs), 0u);
    entt::service_locator<Resources>::reset();
}

// A size whose bytes 32 bits do not hold is kept as it wraps, and the
// author hears what it became.
TEST_F(SetupBuffers, RecordSpaceFollowsTheUnitsIn32BitArithmetic) {
    // bytes is size times the unit's bytes, kept to 32 bits; for elements that unit is the type's
    // record size, and for invalid-type the count itself. For example 4097 mb is 2^32 + 2^20
    // bytes, leaving 1048576, and 9223372036854775807 kb is 2^73 - 1024, leaving 4294966272.
    const struct {
        const char* units;
        const char* size;
        const char* type;
        std::uint64_t bytes;
        bool wraps;
    } cases[] = {
        {"b", "100", "sprite", 100, false},
        {"kb", "2", "sprite", 2048, false},
        {"mb", "3", "sprite", 3145728, false},
        {"elements", "1000", "sprite", 16000, false},
        {"elements", "10", "mystery", 0, false},  // unregistered type: records of 0 bytes
        {"elements", "-10", "mystery", 0, false},
        {"elements", "10", "invalid-type", 10, false},
        {"KB", "5", "sprite", 5, false},        // units are compared exactly
        {"furlongs", "7", "sprite", 7, false},  // no unit: bytes
        {"b", "0", "sprite", 0, false},         // nothing asked, nothing to hear of
        {"b", "4294967295", "sprite", 4294967295, false},  // the largest that fits
        {"kb", "4194303", "sprite", 4294966272, false},
        {"elements", "268435455", "sprite", 4294967280, false},
        {"kb", "4194304", "sprite", 0, true},   // 2^32 bytes wrap to 0
        {"mb", "4096", "sprite", 0, true},
        {"elements", "268435456", "sprite", 0, true},
        {"b", "4294967296", "sprite", 0, true},
        {"b", "-4294967296", "sprite", 0, true},
        {"mb", "4097", "sprite", 1048576, true},
        {"elements", "268435457", "sprite", 16, true},
        {"b", "-1", "sprite", 4294967295, true},
        {"b", "4294967297", "sprite", 1, true},
        {"kb", "9223372036854775807", "sprite", 4294966272, true},
        {"b", "-9223372036854775808", "sprite", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} of {}", c.size, c.units, c.type));
        // Each case gets a new service and capture, so the pool named pool and any warning come
        // only from this case.
        freshService();
        LogCapture log;
        load(poolTable(
            {{"units", fmt::format("\"{}\"", c.units)}, {"size", c.size}, {"type", fmt::format("\"{}\"", c.type)}}));
        EXPECT_EQ(service().resources.at("pool"_hs).buffer_size, c.bytes);

        std::vector<std::string> warnings;
        if (c.wraps) {
            warnings.push_back(fmt::format("Buffer pool 'pool': a size of {} {} wraps to {} bytes per buffer", c.size,
                                           c.units, c.bytes));
        }
        EXPECT_EQ(log.messages(spdlog::level::warn), warnings);
        // Each warning must be attributed to setupBuffers in buffer_pools.cpp, as recorded in the
        // captured source location.
        for (const auto& line : log.lines()) {
            if (line.level == spdlog::level::warn) {
                EXPECT_EQ(line.file(), "buffer_pools.cpp") << line.text;
                EXPECT_EQ(line.function(), "setupBuffers") << line.text;
            }
        }
    }
}

TEST_F(SetupBuffers, RegistersEachPoolAsDeclared) {
    LogCapture log;
    // The first pool gives its buffer as a sub-table header and the second gives it inline; both
    // forms must be read alike.
    load(
        "[[buffer-pool]]\n"
        "id = \"sprites\"\nlifecycle = \"static\"\ntype = \"sprite\"\nrequests = \"static\"\nbuffers = 1\n"
        "[buffer-pool.buffer]\nalignment = 16\nsize = 16384\nunits = \"elements\"\n"
        "\n"
        "[[buffer-pool]]\n"
        "id = \"scratch\"\nlifecycle = \"frame\"\ntype = \"invalid-type\"\nrequests = \"dynamic\"\nbuffers = 3\n"
        "buffer = { alignment = 0, size = 2, units = \"kb\" }\n");

    // 16384 elements of 16-byte sprites are 262144 bytes, reported as 256 KB.
    EXPECT_EQ(log.messages(spdlog::level::info), (std::vector<std::string>{
                                                     "Added 1 static buffers of 256 KB each for: sprites",
                                                     "Added 3 frame buffers of 2 KB each for: scratch",
                                                 }));
    EXPECT_EQ(service().static_resources, std::vector<Resources::hash_type>{"sprites"_hs});
    EXPECT_EQ(service().frame_resources, std::vector<Resources::hash_type>{"scratch"_hs});

    Resources::Allocator* const allocator = service().allocators.at("buffer-allocator"_hs);
    const Resources::Entry& sprites = service().resources.at("sprites"_hs);
    EXPECT_EQ(sprites.allocator, allocator);
    // Registering records sizes only: no memory exists until init, so buffers is null and no
    // buffer has been handed out.
    EXPECT_EQ(sprites.buffers, nullptr);
    EXPECT_EQ(sprites.request_type, "static"_hs);
    EXPECT_EQ(sprites.num_buffers, 1u);
    EXPECT_EQ(sprites.buffer_size, 262144u);
    EXPECT_EQ(sprites.alignment, 16u);
    EXPECT_EQ(sprites.type_id, service().types.at("sprite"_hs).type_id);
    EXPECT_EQ(sprites.next_buffer, 0u);

    const Resources::Entry& scratch = service().resources.at("scratch"_hs);
    EXPECT_EQ(scratch.allocator, allocator);
    EXPECT_EQ(scratch.request_type, "dynamic"_hs);
    EXPECT_EQ(scratch.num_buffers, 3u);
    EXPECT_EQ(scratch.buffer_size, 2048u);
    // An alignment of 0 is stored as 1.
    EXPECT_EQ(scratch.alignment, 1u);
    EXPECT_EQ(scratch.type_id, 0u);
}

TEST_F(SetupBuffers, CountsAndAlignmentsWrapAt32Bits) {
    // 4294967298 is 2^32 + 2, so 2 buffers; -2147483648 read as unsigned 32 bits is 2^31, a power
    // of two, and so accepted.
    load(poolTable({{"buffers", "4294967298"}, {"alignment", "-2147483648"}}));
    EXPECT_EQ(service().resources.at("pool"_hs).num_buffers, 2u);
    EXPECT_EQ(service().resources.at("pool"_hs).alignment, 2147483648u);
}

// Each repeat of an id is told, naming both tables, before its pool is added.
TEST_F(SetupBuffers, LaterPoolWithTheSameIdReplacesTheEarlier) {
    LogCapture log;
    load(poolTable({{"size", "64"}}) + poolTable({{"id", "\"other\""}}) + poolTable({{"size", "128"}}) +
         poolTable({{"size", "256"}}));
    // The last declaration sets the size, while static_resources keeps one entry per declaration,
    // repeats included.
    EXPECT_EQ(service().resources.at("pool"_hs).buffer_size, 256u);
    EXPECT_EQ(service().static_resources,
              (std::vector<Resources::hash_type>{"pool"_hs, "other"_hs, "pool"_hs, "pool"_hs}));

    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Added 1 static buffers of 64 bytes each for: pool",
                                  "Added 1 static buffers of 64 bytes each for: other",
                                  "Buffer pool 'pool' is declared again by buffer-pool #3: it replaces the one of "
                                  "buffer-pool #1",
                                  "Added 1 static buffers of 128 bytes each for: pool",
                                  "Buffer pool 'pool' is declared again by buffer-pool #4: it replaces the one of "
                                  "buffer-pool #3",
                                  "Added 1 static buffers of 256 bytes each for: pool",
                              }));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 6u);
    // The two replacement messages sit at positions 2 and 4 and must be warnings from
    // setupBuffers.
    for (const std::size_t warning : {2u, 4u}) {
        EXPECT_EQ(lines[warning].level, spdlog::level::warn);
        EXPECT_EQ(lines[warning].file(), "buffer_pools.cpp");
        EXPECT_EQ(lines[warning].function(), "setupBuffers");
    }
}

TEST_F(SetupBuffers, ArrayWithoutTablesRegistersNothing) {
    LogCapture log;
    load("buffer-pool = []\n");
    // init over no pools still reports a total.
    service().init("static");
    EXPECT_TRUE(service().resources.empty());
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Total 0 KB allocated for 0 buffers"});
}

TEST_F(SetupBuffers, MissingFileIsPassedOn) {
    LogCapture log;
    try {
        setupBuffers("nothere.toml");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        // Reading fails before parsing, so this error reaches the caller as it is and nothing is
        // logged.
        EXPECT_STREQ(e.what(), "File could not be read: nothere.toml");
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(SetupBuffers, TextThatIsNotTomlFailsToParse) {
    LogCapture log;
    // A broken header after a valid pool fails the whole parse: exactly one error with a nonempty
    // reason, and the valid pool before it is not registered.
    EXPECT_THROW(load(poolTable() + "[[buffer-pool]\nid = \n"), std::runtime_error);
    const auto errors = log.messages(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Parsing failed: ", 0), 0u) << errors[0];
    EXPECT_GT(errors[0].size(), std::string("Parsing failed: ").size());
    EXPECT_TRUE(service().resources.empty());
    EXPECT_TRUE(log.messages(spdlog::level::info).empty());
}

TEST_F(SetupBuffers, MalformedPoolsFailToParseBeforeAnyIsRegistered) {
    // A pool is named by position (#1) until its id has been read, then by its id; an alignment is
    // reported after wrapping to 32 bits, so -1 shows as 4294967295.
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"title = \"pools\"\n", "no array of tables \"buffer-pool\""},
        {"[buffer-pool]\nid = \"pool\"\n", "\"buffer-pool\" is not an array of tables"},
        {"buffer-pool = 3\n", "\"buffer-pool\" is not an array of tables"},
        {"buffer-pool = [1, 2]\n", "\"buffer-pool\" is not an array of tables"},
        {poolTable({{"id", ""}}), "buffer-pool #1: missing key \"id\""},
        {poolTable({{"id", "5"}}), "buffer-pool #1: key \"id\" is not a string"},
        {poolTable({{"lifecycle", ""}}), "buffer-pool \"pool\": missing key \"lifecycle\""},
        {poolTable({{"type", "true"}}), "buffer-pool \"pool\": key \"type\" is not a string"},
        {poolTable({{"requests", ""}}), "buffer-pool \"pool\": missing key \"requests\""},
        {poolTable({{"buffers", "\"1\""}}), "buffer-pool \"pool\": key \"buffers\" is not an integer"},
        {poolTable({{"buffers", "1.5"}}), "buffer-pool \"pool\": key \"buffers\" is not an integer"},
        {poolTable({{"buffers", ""}}), "buffer-pool \"pool\": missing key \"buffers\""},
        {poolTable({{"buffer", ""}}), "buffer-pool \"pool\": missing key \"buffer\""},
        {poolTable({{"buffer", "5"}}), "buffer-pool \"pool\": key \"buffer\" is not a table"},
        {poolTable({{"alignment", ""}}), "buffer-pool \"pool\": missing key \"alignment\""},
        {poolTable({{"alignment", "3"}}), "buffer-pool \"pool\": alignment 3 is not a power of two"},
        {poolTable({{"alignment", "48"}}), "buffer-pool \"pool\": alignment 48 is not a power of two"},
        {poolTable({{"alignment", "-1"}}), "buffer-pool \"pool\": alignment 4294967295 is not a power of two"},
        {poolTable({{"size", ""}}), "buffer-pool \"pool\": missing key \"size\""},
        {poolTable({{"size", "\"big\""}}), "buffer-pool \"pool\": key \"size\" is not an integer"},
        {poolTable({{"units", ""}}), "buffer-pool \"pool\": missing key \"units\""},
        {poolTable({{"units", "1"}}), "buffer-pool \"pool\": key \"units\" is not a string"},
        {poolTable() + poolTable({{"id", ""}}), "buffer-pool #2: missing key \"id\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        freshService();
        LogCapture log;
        // Each case must be unrecoverable and log only its one error; the last case shows that a
        // valid first pool is not registered when a later one fails.
        testing_support::expectUnrecoverable([&] { load(c.text); });
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Parsing failed: " + c.reason});
        EXPECT_EQ(log.messages(spdlog::level::err).size(), 1u);
        EXPECT_TRUE(service().resources.empty());
    }
}

// The start-up's sequence over the bundled file, as the game runs it.
TEST(BundledBufferPools, LayOutTheSpritePoolForTheSpriteRoad) {
    // Mounts the data directory under the source directory, so buffers.toml is the bundled file.
    MountedSources mounted({std::string(QUERNWICK_SOURCE_DIR) + "/data"});
    entt::service_locator<Resources>::set<Resources>();
    Resources& service = entt::service_locator<Resources>::ref();

    LogCapture log;
    setupTypes();
    setupBuffers("buffers.toml");
    service.init("static");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Added 1 static buffers of 256 KB each for: sprites",
                                  "Allocating 256 KB for allocator",
                                  "Requesting 1 buffers of 256 KB with alignment of 16 bytes",
                                  "Total 256 KB allocated for 1 buffers",
                              }));

    log.clear();
    // The pool has one static buffer, so both requests log the same header address.
    const Handle first_frame = service.request("sprites");
    const Handle second_frame = service.request("sprites");
    const MemoryBuffer& header = second_frame.mem_buffer<graphics::Sprite>();
    const std::string found = fmt::format("Found static buffer: {:x}", reinterpret_cast<std::uintptr_t>(&header));
    EXPECT_EQ(log.messages(spdlog::level::info), (std::vector<std::string>{found, found}));

    auto view = first_frame.buffer<graphics::Sprite>();
    // One sprite more than 256 KB / 16 bytes holds: the count must stop at the capacity, 16384.
    for (int i = 0; i < 16384 + 1; ++i) {
        view.emplace_back(glm::vec3(0.0f), 0.0f);
    }
    EXPECT_EQ(header.count, 16384u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(header.data) % 16, 0u);

    entt::service_locator<Resources>::reset();
}
