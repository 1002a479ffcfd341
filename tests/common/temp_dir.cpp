/*
 * Implements the test helpers over the real file system and the virtual one. TempDir owns one
 * uniquely named folder: the constructor creates it, file, write, writeScript and mkdir resolve
 * names under it, and the destructor deletes the whole tree. MountedSources brackets the virtual
 * file system's lifetime around one scope.
 */
#include "common/temp_dir.h"

#include "physfs/physfs.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quernwick-test-XXXXXX").string();
    // mkdtemp fills in the six X's in place, so afterwards pattern holds the created folder's
    // path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    root = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing, even if the folder is already
    // gone.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::string TempDir::file(const std::string& name) const {
    return (fs::path(root) / name).string();
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const fs::path path = fs::path(root) / name;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path.string();
}

std::string TempDir::writeScript(const std::string& name, const std::string& content) const {
    const std::string path = write(name, content);
    // Replaces the permissions with the owner's read, write and run bits only.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

std::string TempDir::mkdir(const std::string& name) const {
    const fs::path path = fs::path(root) / name;
    fs::create_directories(path);
    return path.string();
}

MountedSources::MountedSources(const std::vector<std::string>& sources) {
    PhysFS::init(nullptr);
    for (const auto& source : sources) {
        PhysFS::mount(source, "/", true);
    }
}

MountedSources::~MountedSources() {
    PhysFS::deinit();
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    // Throws if the folder is missing; entries come in no set order.
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened yields no characters, so the result is "".
    content << in.rdbuf();
    return content.str();
}

} // namespace testing_support
