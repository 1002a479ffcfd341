#include "physfs/physfs.hpp"

#include <physfs.h>

#include <stdexcept>

namespace PhysFS {

namespace {

constexpr std::size_t buffer_size = 64 * 1024;

PHYSFS_File* openForReading(const std::string& filename) {
    // PhysicsFS opens a directory for reading without complaint; a directory
    // is not a file, so it is reported as missing like any other non-file.
    PHYSFS_Stat stat{};
    if (PHYSFS_stat(filename.c_str(), &stat) == 0 || stat.filetype == PHYSFS_FILETYPE_DIRECTORY) {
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

filebuf::int_type filebuf::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    const PHYSFS_sint64 read = PHYSFS_readBytes(file, buffer.data(), buffer.size());
    if (read < 0 || (read == 0 && !PHYSFS_eof(file))) {
        throw std::runtime_error("File could not be read: " + name);
    }
    if (read == 0) {
        return traits_type::eof();
    }
    setg(buffer.data(), buffer.data(), buffer.data() + read);
    return traits_type::to_int_type(*gptr());
}

} // namespace detail

ifstream::ifstream(const std::string& filename)
    : std::istream{nullptr}, buf{std::make_unique<detail::filebuf>(openForReading(filename), filename)} {
    rdbuf(buf.get());
}

ifstream::~ifstream() = default;

} // namespace PhysFS
