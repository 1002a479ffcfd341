#include "graphics/imagesets.h"

#include "graphics/spritepool.h"
#include "graphics/textures.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/toml.h"

#include <GL/glew.h>
#include <cpptoml.h>
#include <fmt/format.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace graphics {

namespace {

using namespace entt::literals;

[[noreturn]] void unrecoverable() {
    throw std::runtime_error("Unrecoverable error");
}

// Read from the node itself: cpptoml's empty option<bool> carries an unset
// value that copying it would read.
bool readBool(const cpptoml::table& table, const std::string& key) {
    if (!table.contains(key)) {
        return false;
    }
    const auto value = table.get(key)->as<bool>();
    return value && value->get();
}

std::size_t maxArrayLayers() {
    GLint layers = 0;
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &layers);
    return layers > 0 ? static_cast<std::size_t>(layers) : 0;
}

[[noreturn]] void tooManyLayers(const std::string& id, std::size_t max_layers) {
    spdlog::error("({}:{}:{}) Image set '{}' has more images than the {} layers a GL texture array can hold",
                  SOURCE_LOCATION, id, max_layers);
    unrecoverable();
}

// Appends directory + pattern(i) for every i from first to last, both
// included. The set's layer limit is checked before any name is made, so a
// range as wide as the 64-bit integers fails at once instead of running on.
void appendRun(std::vector<std::string>& filenames, const std::string& id, const std::string& directory,
               const std::string& pattern, std::int64_t first, std::int64_t last, std::size_t max_layers) {
    if (first > last) {
        return;
    }
    // The distance fits in 64 unsigned bits even from the lowest to the
    // highest signed value; adding one more for the count might not.
    const auto steps = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
    if (filenames.size() >= max_layers || steps >= max_layers - filenames.size()) {
        tooManyLayers(id, max_layers);
    }
    // Stops on the last number rather than stepping past it, which would
    // overflow at the 64-bit limit.
    for (std::int64_t i = first;; ++i) {
        // The pattern is a format string by design; fmt's format_error for a
        // pattern it refuses passes to the caller.
        filenames.push_back(directory + fmt::format(fmt::runtime(pattern), i));
        if (i == last) {
            break;
        }
    }
}

// Names padded wider than this are longer than any path a file system takes,
// and formatting a width of billions would take gigabytes per name.
constexpr std::size_t max_pattern_width = 9999;

// Whether a replacement field of the pattern holds a number of more digits
// than max_pattern_width has: a width no file name can have. "{{" is a
// literal brace, not a field.
bool padsBeyondAnyPath(const std::string& pattern) {
    const std::size_t limit = std::to_string(max_pattern_width).size();
    bool in_field = false;
    std::size_t digits = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (!in_field) {
            if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
                ++i;
            } else if (c == '{') {
                in_field = true;
                digits = 0;
            }
        } else if (c == '}') {
            in_field = false;
        } else {
            digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
            if (digits > limit) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

Imagesets::~Imagesets() {
    unload();
}

void Imagesets::load(const std::string& configFilename) {
    spdlog::info("({}:{}:{}) Loading imagesets from '{}'", SOURCE_LOCATION, configFilename);

    const std::string text = helpers::readToString(configFilename);
    std::shared_ptr<cpptoml::table> root;
    try {
        root = helpers::parseToml(text);
    } catch (const cpptoml::parse_exception& e) {
        spdlog::error("({}:{}:{}) Parsing failed: {}", SOURCE_LOCATION, e.what());
        unrecoverable();
    }

    const auto sets = root->get_table_array("imageset");
    if (!sets) {
        spdlog::error("({}:{}:{}) Parsing failed: {}", SOURCE_LOCATION,
                      fmt::format("'{}' has no array of tables 'imageset'", configFilename));
        unrecoverable();
    }

    const std::size_t max_layers = maxArrayLayers();
    for (const auto& set : *sets) {
        const std::string id = set->get_as<std::string>("id").value_or("");
        const bool filtering = readBool(*set, "filtering");

        const auto images = set->get_table_array("images");
        if (!images) {
            spdlog::error("({}:{}:{}) Parsing failed: {}", SOURCE_LOCATION,
                          fmt::format("imageset '{}' has no array of tables 'images'", id));
            unrecoverable();
        }

        std::vector<std::string> filenames;
        std::size_t run_number = 0;
        for (const auto& run : *images) {
            ++run_number;
            const std::string directory = run->get_as<std::string>("directory").value_or("");
            const std::string pattern = run->get_as<std::string>("file-pattern").value_or("");
            // Any element that is not an integer empties the option.
            const auto range = run->get_array_of<std::int64_t>("file-range");
            if (!range || range->size() < 2) {
                spdlog::error("({}:{}:{}) Parsing failed: {}", SOURCE_LOCATION,
                              fmt::format("imageset '{}', images table {}: 'file-range' needs two integers", id,
                                          run_number));
                unrecoverable();
            }
            if (padsBeyondAnyPath(pattern)) {
                spdlog::error("({}:{}:{}) Parsing failed: {}", SOURCE_LOCATION,
                              fmt::format("imageset '{}', images table {}: 'file-pattern' pads its number to more "
                                          "than {} characters",
                                          id, run_number, max_pattern_width));
                unrecoverable();
            }
            appendRun(filenames, id, directory, pattern, (*range)[0], (*range)[1], max_layers);
        }

        load(entt::hashed_string{id.c_str()}, filtering, filenames);
    }
}

void Imagesets::load(const entt::hashed_string& id, bool textureFiltering, const std::vector<std::string>& filenames) {
    const std::string name = id.data() != nullptr ? id.data() : "";
    spdlog::info("({}:{}:{}) Loading {} images for tileset '{}'", SOURCE_LOCATION, filenames.size(), name);

    const int index = static_cast<int>(texture_arrays.size());
    // The sprite program samples "characters" beside the pool's buffer
    // texture; on one unit the two sampler types would make the GL refuse
    // every sprite draw. Other sets may share the unit: the tiles program
    // samples only their array.
    if (id.value() == "characters"_hs && index == SPRITE_POOL_TEXTURE_UNIT) {
        spdlog::error("({}:{}:{}) Image set 'characters' cannot take texture unit {}: the sprite pool's buffer "
                      "texture is bound there; move it off the seventh place of the imageset file",
                      SOURCE_LOCATION, SPRITE_POOL_TEXTURE_UNIT);
        unrecoverable();
    }
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    if (index >= units) {
        spdlog::error("({}:{}:{}) Image set '{}' needs texture unit {} but the GL has only {} texture units",
                      SOURCE_LOCATION, name, index, units);
        unrecoverable();
    }
    const std::size_t max_layers = maxArrayLayers();
    if (filenames.size() > max_layers) {
        tooManyLayers(name, max_layers);
    }

    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(index));
    const GLuint array = textures::loadArray(textureFiltering, filenames);
    glBindTexture(GL_TEXTURE_2D_ARRAY, array);
    texture_arrays.push_back(array);
    // Entered only once the array exists, so a set whose files fail to load
    // never names a unit without an array.
    imagesets[id.value()] = index;
}

void Imagesets::unload() {
    // An object that never loaded makes no GL call, with or without a context.
    if (!texture_arrays.empty()) {
        glDeleteTextures(static_cast<GLsizei>(texture_arrays.size()), texture_arrays.data());
    }
    texture_arrays.clear();
    imagesets.clear();
}

int Imagesets::get(const entt::hashed_string::hash_type& id) const {
    return imagesets.at(id);
}

} // namespace graphics
