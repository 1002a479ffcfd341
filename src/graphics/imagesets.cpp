#include "graphics/imagesets.h"

#include "graphics/spritepool.h"
#include "graphics/textures.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/toml.h"

#include <GL/glew.h>
#include <cpptoml.h>
#include <fmt/format.h>

#include <climits>
#include <cstdint>
#include <iterator>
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

// The longest file name that a set may hold: the longest path that the
// file system takes, without its terminating zero.
constexpr std::size_t max_name_length = PATH_MAX - 1;

// A file name is formatted into a buffer that holds the longest path and may
// not grow: a pattern such as "{0:{0}}" pads each name to its own file
// number, and fmt would otherwise write gigabytes before the name could be
// measured. Growing throws name_too_long, which stops fmt at once.
struct name_too_long {};

struct NoGrowth {
    using value_type = char;
    [[noreturn]] char* allocate(std::size_t /*count*/) { throw name_too_long{}; }
    void deallocate(char* /*memory*/, std::size_t /*count*/) {}
};

using NameBuffer = fmt::basic_memory_buffer<char, max_name_length + 1, NoGrowth>;

// Appends directory + pattern(i) for every i from first to last, both
// included. The set's layer limit is checked before any name is made, so a
// range as wide as the 64-bit integers fails at once instead of running on.
void appendRun(std::vector<std::string>& filenames, const std::string& id, std::size_t run_number,
               const std::string& directory, const std::string& pattern, std::int64_t first, std::int64_t last,
               std::size_t max_layers) {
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
        NameBuffer name;
        bool too_long = false;
        try {
            // The pattern is a format string by design; fmt's format_error
            // for a pattern it refuses passes to the caller.
            fmt::format_to(std::back_inserter(name), fmt::runtime(pattern), i);
        } catch (const name_too_long&) {
            too_long = true;
        }
        if (too_long || directory.size() + name.size() > max_name_length) {
            spdlog::error("({}:{}:{}) Parsing failed: {}", SOURCE_LOCATION,
                          fmt::format("imageset '{}', images table {}: the name of file {} is longer than the {} "
                                      "characters of a path",
                                      id, run_number, i, max_name_length));
            unrecoverable();
        }
        filenames.push_back(directory + std::string(name.data(), name.size()));
        if (i == last) {
            break;
        }
    }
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
            appendRun(filenames, id, run_number, directory, pattern, (*range)[0], (*range)[1], max_layers);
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
    const GLuint array = textures::loadArray(textureFiltering, filenames, name);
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
