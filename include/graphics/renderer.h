#pragma once
// The renderer's level: loaded once while the renderer initialises, drawn
// every frame, released when the renderer is torn down.

#include "graphics/generators/surfaces.h"
#include "graphics/imagesets.h"

#include <string>
#include <vector>

namespace graphics {

// Reads the level file and returns one surface per image set that it uses,
// in ascending texture unit. A missing file throws std::invalid_argument; a
// file that does not parse or breaks the expected shape is logged and thrown
// as std::runtime_error("Unrecoverable error"); an unknown image set throws
// std::out_of_range. Every failure comes before any GL object exists.
std::vector<graphics::Surface> loadLevel(const graphics::Imagesets& imagesets, const std::string& config_file);

// Deletes every surface's GL objects and empties the list; needs the context.
void unloadLevel(std::vector<graphics::Surface>& surfaces);

} // namespace graphics
