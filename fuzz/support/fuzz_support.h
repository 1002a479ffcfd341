#pragma once
// What the fuzz targets share: quiet logging, a scratch folder in front of
// the bundled data in the virtual file system, and a hidden GL context for
// the loaders that make GL objects (they run under Xvfb).
//
// Each target calls setUp once from LLVMFuzzerInitialize, then writes every
// input as the file its loader reads, where the loader finds it before the
// bundled copy.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// Quiet logging; the scratch folder mounted first, the bundled data second.
// Ends the process with a message when the scratch folder cannot be made.
void setUp(const char* argv0);

// Writes the input as `name` in the scratch folder, parents included, and
// returns its path in the operating system's file system.
std::string writeInput(const std::string& name, const std::uint8_t* data, std::size_t size);

// A hidden window with a 4.1 core context, current from now on. Ends the
// process with a message when there is none to be had.
void openGL();

// Empties the GL error queue: a bad input may leave errors that are not the
// next input's.
void drainGLErrors();

} // namespace fuzzing
