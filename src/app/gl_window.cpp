/*
 * Sets the GL context attributes for the game's window and explains a missing display.
 */
#include "app/gl_window.h"

#include "util/logging.h"

#include <SDL2/SDL.h>

#include <cstdlib>

namespace app {

// Asks for a 4.1 core profile with 8-bit RGBA, 16-bit depth, double buffering and 4×
// multisampling. SDL reads these when it creates the window and context, so this call must come
// first.
void requestGameContext() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BUFFER_SIZE, 32);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 4);
}

namespace {

// An unset variable and an empty one both count as not named.
bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

} // namespace

void explainMissingDisplay() {
    // An X11 or a Wayland display is enough; only with neither is the error logged.
    if (named("DISPLAY") || named("WAYLAND_DISPLAY")) {
        return;
    }
    spdlog::error(
        "({}:{}:{}) No display found (DISPLAY is not set); tools/play runs the game on a virtual X server of its own",
        SOURCE_LOCATION);
}

} // namespace app
