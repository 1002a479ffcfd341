#pragma once
// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes; and a scope that mounts directories into
// the virtual file system for one test.

#include <string>
#include <vector>

namespace testing_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return root; }
    // The absolute path of a name inside the directory.
    std::string file(const std::string& name) const;
    // Writes a file (creating parent folders) and returns its absolute path.
    std::string write(const std::string& name, const std::string& content) const;
    // Writes a file that its owner may run, such as a stand-in for a
    // system tool, and returns its absolute path.
    std::string writeScript(const std::string& name, const std::string& content) const;
    // Creates a folder and returns its absolute path.
    std::string mkdir(const std::string& name) const;

private:
    std::string root;
};

// Starts the virtual file system with the given sources mounted in order and
// shuts it down again when the scope ends.
class MountedSources {
public:
    explicit MountedSources(const std::vector<std::string>& sources);
    ~MountedSources();
    MountedSources(const MountedSources&) = delete;
    MountedSources& operator=(const MountedSources&) = delete;
};

// The names of the entries of a folder of the operating system's file system.
std::vector<std::string> namesIn(const std::string& folder);

// Reads a whole file of the operating system's file system.
std::string readFile(const std::string& path);

} // namespace testing_support
