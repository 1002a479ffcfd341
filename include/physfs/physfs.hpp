#pragma once
// A thin C++ layer over PhysicsFS: the virtual file system that every data
// file but the initialisation file is read from.
//
// init() starts PhysicsFS, mount() adds a directory or archive to the search
// path, ifstream reads one file. Failures of init and mount are not reported
// (a source that cannot be mounted is simply absent); opening and reading
// files reports every failure as an exception.
//
// Only directories and regular files are mounted or opened. A FIFO would
// block the opening until some writer came, and a device such as /dev/zero
// never ends; in the virtual tree PhysicsFS reports both, and any other
// special file, as PHYSFS_FILETYPE_OTHER. Symbolic links inside a source are
// left as PhysicsFS has them by default, forbidden: a name that is or passes
// through one does not exist.

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

struct PHYSFS_File;

namespace PhysFS {

void init(const char* argv0);
void deinit();
void mount(const std::string& newDir, const std::string& mountPoint, bool appendToPath);
bool exists(const std::string& filename);

namespace detail {

// Buffered reads from an open PhysicsFS file; a failed read throws instead of
// ending the stream early, so callers never take a truncated file for data.
class filebuf : public std::streambuf {
public:
    filebuf(PHYSFS_File* file, std::string name);
    ~filebuf() override;

    filebuf(const filebuf&) = delete;
    filebuf& operator=(const filebuf&) = delete;

protected:
    int_type underflow() override;
    // Large reads go straight into the caller's memory, past the buffer.
    std::streamsize xsgetn(char_type* s, std::streamsize count) override;

private:
    // Reads what the file gives, at most count bytes; 0 only at its end.
    std::size_t readFile(char* into, std::size_t count);

    PHYSFS_File* file;
    std::string name;
    std::vector<char> buffer;
};

} // namespace detail

// An input stream over one regular file of the virtual tree. Throws
// std::invalid_argument("file not found: " + name) when the name is missing
// or names anything but a regular file (a directory, a FIFO, a device).
class ifstream : public std::istream {
public:
    explicit ifstream(const std::string& filename);
    ~ifstream() override;

    // The length that the file's source reports, -1 when it cannot tell. A
    // hint only: the file may grow or shrink while it is read.
    std::int64_t length() const;

private:
    PHYSFS_File* file;
    std::unique_ptr<detail::filebuf> buf;
};

} // namespace PhysFS
