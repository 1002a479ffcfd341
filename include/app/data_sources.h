#pragma once
// Mounting of the data sources into the virtual file system.

#include <string>
#include <vector>

// Starts the virtual file system and mounts each source at its root, in list
// order; a source that cannot be mounted is passed over silently.
void setupPhysFS(const char* argv0, std::vector<std::string> sourcePaths);
