#pragma once
// A thin C++ layer over PhysicsFS: the virtual file system that every data
// file but the initialisation file is read from.
//
// init() starts PhysicsFS, mount() adds a directory or archive to the search
// path, ifstream reads one file. Failures of init and mount are not reported
// (a source that cannot be mounted is simply absent); opening and reading
// files reports every failure as an exception.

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

private:
    PHYSFS_File* file;
    std::string name;
    std::vector<char> buffer;
};

} // namespace detail

// An input stream over one file of the virtual tree. Throws
// std::invalid_argument("file not found: " + name) when the name is missing
// or names a directory.
class ifstream : public std::istream {
public:
    explicit ifstream(const std::string& filename);
    ~ifstream() override;

private:
    std::unique_ptr<detail::filebuf> buf;
};

} // namespace PhysFS
