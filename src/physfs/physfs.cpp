#include "physfs/physfs.hpp"

#include <physfs.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

namespace PhysFS {

namespace {

constexpr std::size_t buffer_size = 64 * 1024;

PHYSFS_File* openForReading(const std::string& filename) {
    // PhysicsFS opens anything for reading without complaint: a directory, a
    // FIFO, whose opening blocks until a writer comes, a device that never
    // ends. None of them is a file of data, so each is reported as missing.
    PHYSFS_Stat stat{};
    if (PHYSFS_stat(filename.c_str(), &stat) == 0 || stat.filetype != PHYSFS_FILETYPE_REGULAR) {
        throw std::invalid_argument("file not found: " + filename);
    }
    PHYSFS_File* file = PHYSFS_openRead(filename.c_str());
    if (file == nullptr) {
        throw std::invalid_argument("file not found: " + filename);
    }
    return file;
}

} // namespace

void init(const char* argv0) {
    PHYSFS_init(argv0);
}

void deinit() {
    PHYSFS_deinit();
}

void mount(const std::string& newDir, const std::string& mountPoint, bool appendToPath) {
    // PhysicsFS opens any source that is not a directory to look for an
    // archive in it, and opening a FIFO waits for a writer. A source is a
    // directory or an archive file; anything else is left out unopened.
    struct stat source {};
    if (::stat(newDir.c_str(), &source) != 0 || !(S_ISDIR(source.st_mode) || S_ISREG(source.st_mode))) {
        return;
    }
    PHYSFS_mount(newDir.c_str(), mountPoint.c_str(), appendToPath ? 1 : 0);
}

bool exists(const std::string& filename) {
    return PHYSFS_exists(filename.c_str()) != 0;
}

namespace detail {

filebuf::filebuf(PHYSFS_File* file, std::string name)
    : file{file}, name{std::move(name)}, buffer(buffer_size) {}

filebuf::~filebuf() {
    PHYSFS_close(file);
}

std::size_t filebuf::readFile(char* into, std::size_t count) {
    const PHYSFS_sint64 read = PHYSFS_readBytes(file, into, count);
    if (read < 0 || (read == 0 && !PHYSFS_eof(file))) {
        throw std::runtime_error("File could not be read: " + name);
    }
    return static_cast<std::size_t>(read);
}

filebuf::int_type filebuf::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    const std::size_t read = readFile(buffer.data(), buffer.size());
    if (read == 0) {
        return traits_type::eof();
    }
    setg(buffer.data(), buffer.data(), buffer.data() + read);
    return traits_type::to_int_type(*gptr());
}

std::streamsize filebuf::xsgetn(char_type* s, std::streamsize count) {
    std::streamsize done = std::min<std::streamsize>(count, egptr() - gptr());
    std::copy(gptr(), gptr() + done, s);
    gbump(static_cast<int>(done));
    while (done < count) {
        const std::size_t read = readFile(s + done, static_cast<std::size_t>(count - done));
        if (read == 0) {
            break;
        }
        done += static_cast<std::streamsize>(read);
    }
    return done;
}

} // namespace detail

ifstream::ifstream(const std::string& filename)
    : std::istream{nullptr}, file{openForReading(filename)}, buf{std::make_unique<detail::filebuf>(file, filename)} {
    rdbuf(buf.get());
}

std::int64_t ifstream::length() const {
    return PHYSFS_fileLength(file);
}

ifstream::~ifstream() = default;

} // namespace PhysFS
