/*
 * Gives every fuzz target the same surroundings: logging turned off, a fresh temporary scratch
 * folder mounted ahead of the bundled data and removed at exit, input files written into it, and a
 * hidden GL context. setUp must run before writeInput, since it fills the scratch path. Each
 * set-up failure prints one line and ends the process with status 2.
 */
#include "support/fuzz_support.h"

#include "app/data_sources.h"
#include "util/logging.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fuzzing {

namespace {

namespace fs = std::filesystem;

// Empty until setUp runs; writeInput joins names onto it, so an earlier call would write relative
// to the working directory.
fs::path scratch;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "fuzz set-up: %s\n", why.c_str());
    std::exit(2);
}

void removeScratch() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal at exit from throwing.
    fs::remove_all(scratch, ignored);
}

} // namespace

void setUp(const char* argv0) {
    logging::init("off");
    std::string pattern = (fs::temp_directory_path() / "quernwick-fuzz-XXXXXX").string();
    // mkdtemp fills the XXXXXX in place, which is why pattern, not a copy, becomes the scratch
    // path.
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("cannot make a scratch folder");
    }
    scratch = pattern;
    std::atexit(removeScratch);
    // Scratch is listed first so a written input shadows the bundled file of the same name.
    setupPhysFS(argv0, {scratch.string(), QUERNWICK_SOURCE_DIR "/data"});
}

std::string writeInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const fs::path path = scratch / name;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    // Tested after close so that a failed final flush counts as a failed write.
    if (!out) {
        fail("cannot write " + path.string());
    }
    return path.string();
}

void openGL() {
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        fail(std::string("SDL_Init: ") + SDL_GetError());
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_Window* window = SDL_CreateWindow("Quernwick fuzz", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 64, 64,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        fail(std::string("SDL_CreateWindow: ") + SDL_GetError());
    }
    if (SDL_GL_CreateContext(window) == nullptr) {
        fail(std::string("SDL_GL_CreateContext: ") + SDL_GetError());
    }
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        fail("glewInit failed");
    }
    // Clears errors left by set-up so they are not charged to the first input.
    drainGLErrors();
}

void drainGLErrors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

} // namespace fuzzing
