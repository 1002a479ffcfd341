// The imageset file's loader, graphics::Imagesets::load, on arbitrary bytes,
// with a real GL context: the file names it builds reach the bundled images,
// so sets load for real. It must load its sets or end with an exception.

#include "graphics/imagesets.h"
#include "support/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** argv) {
    fuzzing::setUp((*argv)[0]);
    fuzzing::openGL();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::writeInput("imagesets.toml", data, size);
    {
        // Its destructor deletes whatever arrays the input made.
        graphics::Imagesets imagesets;
        try {
            imagesets.load("imagesets.toml");
        } catch (const std::exception&) {
            // Bad data: the game ends its start-up on this, with its error lines.
        }
    }
    fuzzing::drainGLErrors();
    return 0;
}
