#pragma once
// Image files of the virtual file system turned into GL textures.
//
// loadArray builds the texture arrays behind the image sets: one layer per
// file, in list order, so a file's position in the list is the layer number
// that sprites and tiles draw with. load builds a single 2D texture. Both
// read whole files through helpers::readToString, decode PNG files, and only
// those, with stb_image, and must run on the thread that owns the GL
// context. The caller owns the names they return and deletes them.

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

namespace textures {

// What one image set may take in memory while loadArray builds it: the
// decoded RGBA pixels it holds at once, 4 bytes a texel, plus its array of
// largest width x largest height x number of files, counted at 4 bytes a
// texel too. The game's own sets take a few megabytes of it.
inline constexpr std::uint64_t image_set_budget = std::uint64_t{1} << 30;

// An S3TC-compressed GL_TEXTURE_2D_ARRAY of the largest width x largest
// height x number of files, left bound on the active texture unit. Filtering
// selects trilinear sampling with mipmaps, otherwise nearest without.
// A missing file throws std::invalid_argument before any GL object exists.
// A file that is not a PNG or does not decode is logged at error level; one
// larger than the GL allows, or that would take the set past
// image_set_budget (weighed in file order before it is decoded), or that the
// GL refuses to store is logged as a warning naming `set` and the file. Each
// keeps an empty layer; only decoded images size the array.
GLuint loadArray(bool filtering, const std::vector<std::string>& filenames, const std::string& set = {});

// A GL_TEXTURE_2D with the file's own channel count, left bound on the active
// texture unit; 0 when the file is not a PNG or does not decode. A missing
// file throws std::invalid_argument; an image that the GL refuses is logged
// as a warning.
GLuint load(const std::string& filename);

} // namespace textures
