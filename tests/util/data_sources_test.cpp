/*
 * Tests how setupPhysFS mounts data sources and how helpers::readToString reads through the PhysFS
 * search path they form. Tests that call setupPhysFS themselves end with PhysFS::deinit, so the
 * next test starts with no mounts. errorOf turns a failed read into its message, so errors are
 * compared as plain strings. errorWithoutWaiting runs errorOf on its own thread, so a read that
 * blocks on a FIFO fails rather than hangs. The liar archiver supplies a file whose reported
 * length is wrong, to show that readToString stops by its own size limit and not by what the
 * source claims.
 */
#include "app/data_sources.h"
#include "physfs/physfs.hpp"
#include "util/helpers.h"

#include "common/log_capture.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <physfs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

using testing_support::LogCapture;
using testing_support::MountedSources;
using testing_support::TempDir;

namespace {

// Only std::invalid_argument becomes text; any other exception passes through to the caller, and a
// read that succeeds gives "no error".
std::string errorOf(const std::string& name) {
    try {
        helpers::readToString(name);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

// errorOf on a thread of its own: a read that would wait for a FIFO's writer
// fails the test after a while instead of hanging it. The FIFO is then opened
// for writing and closed, so the waiting read ends and the thread can finish.
std::string errorWithoutWaiting(const std::string& name, const std::string& fifo) {
    std::promise<std::string> result;
    std::future<std::string> error = result.get_future();
    // The thread copies name but holds result by reference, so the join below must happen before
    // result goes out of scope.
    std::thread reader([&result, name] {
        try {
            result.set_value(errorOf(name));
        } catch (const std::exception& e) {
            result.set_value(std::string("another error: ") + e.what());
        }
    });
    if (error.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << name << " waits for a writer";
        // Without O_NONBLOCK this open would itself wait for a reader. With it, the open succeeds
        // while the stuck read waits on the FIFO, and closing at once lets that read see end of
        // file.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            close(writer);
        }
    }
    // The join is needed even after a timeout, since the thread still writes into result.
    reader.join();
    return error.get();
}

// A source whose only file, "liar.txt", says it is 10 bytes long but gives
// `served` bytes, as a file that grows while it is read, or a device, does.
namespace liar {

constexpr PHYSFS_sint64 claimed_length = 10;
// Total bytes the file gives; a test sets it before each read. It is shared by every open of
// liar.txt, so only one may be open at a time.
PHYSFS_uint64 served = 0;
// Read position, also shared: openRead resets it and seek sets it.
PHYSFS_uint64 given = 0;

PHYSFS_sint64 read(PHYSFS_Io* /*io*/, void* buffer, PHYSFS_uint64 length) {
    // Gives at most what is left of served, so a read at the end returns 0. For example, with
    // served 12 a 64-byte request gives 12 bytes of 'x', and the next gives 0.
    const PHYSFS_uint64 count = std::min(length, served - given);
    std::memset(buffer, 'x', count);
    given += count;
    return static_cast<PHYSFS_sint64>(count);
}
PHYSFS_sint64 tell(PHYSFS_Io* /*io*/) { return static_cast<PHYSFS_sint64>(given); }
// Always 10, whatever served is: this is the misreported length.
PHYSFS_sint64 length(PHYSFS_Io* /*io*/) { return claimed_length; }
int seek(PHYSFS_Io* /*io*/, PHYSFS_uint64 offset) {
    given = offset;
    return 1;
}
void destroy(PHYSFS_Io* io) { delete io; }

// Accepts only names ending in ".liar" opened for reading. Returning the io as the archive's
// opaque handle keeps it for closeArchive to destroy.
void* openArchive(PHYSFS_Io* io, const char* name, int forWrite, int* claimed) {
    const std::string path = name;
    if (forWrite || path.size() < 5 || path.compare(path.size() - 5, 5, ".liar") != 0) {
        return nullptr;
    }
    *claimed = 1;
    return io;
}
void closeArchive(void* opaque) {
    auto* io = static_cast<PHYSFS_Io*>(opaque);
    io->destroy(io);
}
// Lists nothing, so liar.txt can be stat'ed and opened but is never enumerated.
PHYSFS_EnumerateCallbackResult enumerate(void*, const char*, PHYSFS_EnumerateCallback, const char*, void*) {
    return PHYSFS_ENUM_OK;
}
// Serves both the write and append slots, as change serves both remove and mkdir, so every change
// fails as on a read-only source.
PHYSFS_Io* openForWriting(void*, const char*) {
    PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
    return nullptr;
}
int change(void*, const char*) {
    PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
    return 0;
}
// Reports a regular, read-only file of claimed_length bytes with unknown times (-1), so a reader
// that trusts stat expects 10 bytes.
int stat(void* /*opaque*/, const char* name, PHYSFS_Stat* stat) {
    if (std::string(name) != "liar.txt") {
        PHYSFS_setErrorCode(PHYSFS_ERR_NOT_FOUND);
        return 0;
    }
    *stat = PHYSFS_Stat{claimed_length, -1, -1, -1, PHYSFS_FILETYPE_REGULAR, 1};
    return 1;
}
PHYSFS_Io* openRead(void* /*opaque*/, const char* name) {
    if (std::string(name) != "liar.txt") {
        PHYSFS_setErrorCode(PHYSFS_ERR_NOT_FOUND);
        return nullptr;
    }
    // Each open starts at byte 0, so cases can run one after another with a new served.
    given = 0;
    // Heap-allocated and deleted by destroy; the null slots are the write, duplicate and flush
    // hooks, which this file does not offer.
    return new PHYSFS_Io{0, nullptr, read, nullptr, seek, tell, length, nullptr, nullptr, destroy};
}

// The info block gives the extension, a description, an empty author and URL, and no symlink
// support.
const PHYSFS_Archiver archiver{0,
                               {"LIAR", "misreports its file's length", "", "", 0},
                               openArchive,
                               enumerate,
                               openRead,
                               openForWriting,
                               openForWriting,
                               change,
                               change,
                               stat,
                               closeArchive};

} // namespace liar

} // namespace

// /does/not/exist is logged like the others but adds nothing. buffers.toml comes from first
// because earlier sources win, while only-second.txt shows the later source is still searched.
TEST(SetupPhysFS, MountsSourcesInOrderAndTheFirstOneWins) {
    TempDir first;
    TempDir second;
    first.write("buffers.toml", "first");
    second.write("buffers.toml", "second");
    second.write("only-second.txt", "from second");

    LogCapture log;
    setupPhysFS(nullptr, {first.path(), "/does/not/exist", second.path()});
    EXPECT_EQ(helpers::readToString("buffers.toml"), "first");
    EXPECT_EQ(helpers::readToString("only-second.txt"), "from second");
    EXPECT_EQ(log.messages(spdlog::level::debug),
              (std::vector<std::string>{"Adding " + first.path() + " to search path",
                                        "Adding /does/not/exist to search path",
                                        "Adding " + second.path() + " to search path"}));
    PhysFS::deinit();
}

// Opening a FIFO for reading would wait for a writer, so these sources must be passed over
// unopened; the directory after them must still mount.
TEST(SetupPhysFS, SourcesThatAreNeitherDirectoriesNorFilesAreLeftOutUnopened) {
    TempDir dir;
    dir.write("data/buffers.toml", "data");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0) << std::strerror(errno);
    const std::string device = dir.file("zero");
    // mknod usually needs privileges. When it fails, the device is simply absent and the test is
    // marked skipped at its end.
    const bool have_device = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;

    std::promise<void> mounted;
    std::future<void> done = mounted.get_future();
    std::thread mounting([&] {
        setupPhysFS(nullptr, {fifo, device, dir.file("data")});
        mounted.set_value();
    });
    // The same timeout and FIFO wake-up as errorWithoutWaiting, here for the mount itself.
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "mounting a FIFO waits for a writer";
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            close(writer);
        }
    }
    mounting.join();
    EXPECT_EQ(helpers::readToString("buffers.toml"), "data");
    PhysFS::deinit();
    // Skipping after the checks keeps the FIFO and directory results while marking the device part
    // as not tried.
    if (!have_device) {
        GTEST_SKIP() << "mknod is not permitted here: the device was not tried";
    }
}

TEST(SetupPhysFS, NoSourcesMountsNothing) {
    setupPhysFS(nullptr, {});
    // With nothing mounted, a read gives the missing-file message.
    EXPECT_EQ(errorOf("gamecontrollerdb.txt"), "File could not be read: gamecontrollerdb.txt");
    PhysFS::deinit();
}

TEST(ReadToString, ReturnsEveryByteOfTheFile) {
    TempDir dir;
    std::string bytes;
    // 76,800 bytes cycling through every value from 0 to 255 over 300 rounds, then four more;
    // every byte must come back unchanged.
    for (int i = 0; i < 256 * 300; ++i) {
        bytes.push_back(static_cast<char>(i % 256));
    }
    bytes += std::string("\r\n\0\xff", 4); // line ends and bytes 0 and 255 pass unchanged
    dir.write("maps/binary.bin", bytes);
    // An empty file reads as an empty string, not as an error.
    dir.write("empty.txt", "");
    MountedSources sources({dir.path()});

    EXPECT_EQ(helpers::readToString("maps/binary.bin"), bytes);
    EXPECT_EQ(helpers::readToString("empty.txt"), "");
}

TEST(ReadToString, ReportsMissingFilesAndDirectories) {
    TempDir dir;
    dir.mkdir("shaders");
    MountedSources sources({dir.path()});

    // A missing name and a directory fail with different messages.
    EXPECT_EQ(errorOf("missing.toml"), "File could not be read: missing.toml");
    EXPECT_EQ(errorOf("shaders"), "file not found: shaders");
}

TEST(ReadToString, RefusesWhatIsNotARegularFileWithoutWaiting) {
    TempDir dir;
    dir.write("data/real.txt", "real");
    dir.mkdir("data/directory");
    const std::string fifo = dir.file("data/fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0) << std::strerror(errno);
    const std::string device = dir.file("data/zero");
    const bool have_device = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
    // Symbolic links stay forbidden: through one, a name does not exist.
    std::filesystem::create_symlink("real.txt", dir.file("data/link_to_file"));
    std::filesystem::create_symlink("fifo", dir.file("data/link_to_fifo"));
    std::filesystem::create_symlink("/dev/zero", dir.file("data/link_to_device"));
    std::filesystem::create_directory_symlink(dir.file("data/directory"), dir.file("data/linked_directory"));
    dir.write("data/directory/inside.txt", "inside");
    MountedSources sources({dir.file("data")});

    const struct {
        std::string name;
        std::string error;
    } cases[] = {
        {"fifo", "file not found: fifo"},
        {"zero", have_device ? "file not found: zero" : "File could not be read: zero"},
        {"directory", "file not found: directory"},
        {"link_to_file", "File could not be read: link_to_file"},
        {"link_to_fifo", "File could not be read: link_to_fifo"},
        {"link_to_device", "File could not be read: link_to_device"},
        {"linked_directory/inside.txt", "File could not be read: linked_directory/inside.txt"},
    };
    // Each name is read on its own thread, so a FIFO or device that blocks fails its case instead
    // of hanging the test. Links give the missing-file message because the name does not exist
    // through them. The FIFO, device and directory give "file not found". If the device could not
    // be made, "zero" is just missing.
    for (const auto& c : cases) {
        EXPECT_EQ(errorWithoutWaiting(c.name, fifo), c.error);
    }
    // The real file and a file inside the real directory still read, so only the linked routes are
    // refused.
    EXPECT_EQ(helpers::readToString("real.txt"), "real");
    EXPECT_EQ(helpers::readToString("directory/inside.txt"), "inside");
    if (!have_device) {
        GTEST_SKIP() << "mknod is not permitted here: the device was not tried";
    }
}

TEST(ReadToString, RefusesAFileLongerThanTheLimit) {
    TempDir dir;
    // Sparse files: no disk space is taken.
    for (const auto& [name, size] : {std::pair{"limit.bin", helpers::max_file_size},
                                     std::pair{"over.bin", helpers::max_file_size + 1}}) {
        // resize_file gives each file its full size without writing data: limit.bin is exactly
        // max_file_size bytes and over.bin is one byte more.
        std::filesystem::resize_file(dir.write(name, ""), size);
    }
    MountedSources sources({dir.path()});

    // The message carries the limit in bytes, and a file of exactly the limit still reads whole.
    EXPECT_EQ(errorOf("over.bin"), "File too large (more than 268435456 bytes): over.bin");
    EXPECT_EQ(helpers::readToString("limit.bin").size(), helpers::max_file_size);
}

TEST(ReadToString, StopsOnePastTheLimitWhatEverLengthTheSourceReports) {
    TempDir dir;
    dir.write("source.liar", "");
    // No directories are mounted, so the liar archive mounted below is the only source, at the
    // root.
    MountedSources sources({});
    // Registering lets PhysFS open source.liar through openArchive, which matches its ".liar"
    // ending.
    ASSERT_NE(PHYSFS_registerArchiver(&liar::archiver), 0) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    ASSERT_NE(PHYSFS_mount(dir.file("source.liar").c_str(), "/", 1), 0)
        << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());

    const struct {
        PHYSFS_uint64 served;
        std::string error;
    } cases[] = {
        {liar::claimed_length + 1, "no error"},
        {helpers::max_file_size, "no error"},
        // As good as endless: the read must stop on its own.
        {std::uint64_t{1} << 40, "File too large (more than 268435456 bytes): liar.txt"},
    };
    // Serving 11 bytes is one past the claimed 10 and must still read without error, and
    // max_file_size bytes is the largest size allowed. At 2^40 bytes, given must end no more than
    // 64 KiB past max_file_size, so the read stops soon after the limit instead of following the
    // source.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.served);
        liar::served = c.served;
        EXPECT_EQ(errorOf("liar.txt"), c.error);
        EXPECT_LE(liar::given, std::min<PHYSFS_uint64>(c.served, helpers::max_file_size + 64 * 1024));
    }
    // Twelve bytes served against a claimed 10 all come back, not only the 10 that the length
    // reports.
    liar::served = 12;
    EXPECT_EQ(helpers::readToString("liar.txt"), "xxxxxxxxxxxx");
}
