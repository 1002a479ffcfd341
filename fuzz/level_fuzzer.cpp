// The level file's loader, graphics::loadLevel, on arbitrary bytes, with a
// real GL context and the image sets "tiles" and "characters" loaded empty:
// it must build its surfaces or end with an exception.

#include "graphics/imagesets.h"
#include "graphics/renderer.h"
#include "support/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace {

graphics::Imagesets* imagesets = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** argv) {
    fuzzing::setUp((*argv)[0]);
    fuzzing::openGL();
    // Kept for the whole run, as the renderer keeps its own.
    imagesets = new graphics::Imagesets();
    imagesets->load(entt::hashed_string{"characters"}, false, {});
    imagesets->load(entt::hashed_string{"tiles"}, true, {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::writeInput("maps/level.toml", data, size);
    try {
        std::vector<graphics::Surface> level = graphics::loadLevel(*imagesets, "maps/level.toml");
        graphics::unloadLevel(level);
    } catch (const std::exception&) {
        // Bad data: the game ends its start-up on this, with its error lines.
    }
    fuzzing::drainGLErrors();
    return 0;
}
