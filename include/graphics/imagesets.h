#pragma once
// The game's named texture arrays.
//
// The renderer owns one Imagesets and loads "imagesets.toml" into it once at
// start-up. Every set becomes one texture array (textures::loadArray) on the
// next texture unit, from 0 upwards in file order, and stays bound there
// while the set is loaded: drawing code names a set only by its unit number
// when it sets a sampler. The destructor deletes the arrays, so the owner
// lets go of its image sets while the GL context is still current.
//
// A file that breaks the expected shape, a set that would take the sprite
// pool's unit 6 for "characters", run past the GL's texture units, hold more
// layers than a GL array can or name a file longer than a path can be, is
// logged at error level and thrown as std::runtime_error("Unrecoverable
// error").

#include "entt/core/hashed_string.hpp"

#include <map>
#include <string>
#include <vector>

namespace graphics {

class Imagesets {
public:
    Imagesets() = default;
    ~Imagesets();

    // The arrays are deleted by the destructor; two owners would delete twice.
    Imagesets(const Imagesets&) = delete;
    Imagesets& operator=(const Imagesets&) = delete;

    // Loads every set of the named imageset file, in file order. A missing
    // file throws std::invalid_argument; sets loaded before a failure stay.
    void load(const std::string& configFilename);

    // Loads one set from explicit file names on the next texture unit. A set
    // loaded earlier under the same id keeps its unit but loses the id.
    void load(const entt::hashed_string& id, bool textureFiltering, const std::vector<std::string>& filenames);

    // Deletes every array and forgets every set; the next load takes unit 0.
    void unload();

    // The texture unit index of a loaded set. Throws std::out_of_range for an
    // id that is not loaded.
    int get(const entt::hashed_string::hash_type& id) const;

private:
    // A name's position is its texture unit index.
    std::vector<unsigned> texture_arrays;
    std::map<unsigned, int> imagesets;
};

} // namespace graphics
