/*
 * Starts PhysFS from argv0, then mounts each source path at the root of the search path, in the
 * order given.
 */
#include "app/data_sources.h"

#include "physfs/physfs.hpp"
#include "util/logging.h"

void setupPhysFS(const char* argv0, std::vector<std::string> sourcePaths) {
    PhysFS::init(argv0);
    for (const std::string& path : sourcePaths) {
        spdlog::debug("({}:{}:{}) Adding {} to search path", SOURCE_LOCATION, path);
        PhysFS::mount(path, "/", true);
    }
}
