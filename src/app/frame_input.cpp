/*
 * Turns SDL events into per-frame quit and gamepad state, then turns that state into camera motion
 * and a spawn signal. Each frame, beginFrame must run before pollEvents, so the previous button
 * states hold the last frame's buttons when handle writes the new ones. steer and spawnRequested
 * then read that state. running turns false on a quit event or Escape.
 */
#include "app/frame_input.h"

#include "graphics/camera.h"
#include "util/logging.h"

#include <cmath>

namespace app {

// Maps a raw axis reading to about -1..1: 32767 gives about 1.00005 and -32768 about -1.00008.
float scaleAxis(Sint16 value) {
    // The double constant, not 1/32767: full deflection gives slightly more than 1.
    const float scaled = static_cast<float>(static_cast<double>(static_cast<float>(value)) * 3.052e-05);
    // Dead zone: raw values up to about ±4915 (0.15 / 3.052e-05) read as exactly 0.
    return std::fabs(scaled) > 0.15f ? scaled : 0.0f;
}

void FrameInput::beginFrame() {
    // The copy is skipped when no button event came since the last copy, because previous and
    // current states are then already equal.
    if (buttons_dirty) {
        buttons_dirty = false;
        prev_button_states = current_button_states;
    }
}

void FrameInput::pollEvents() {
    SDL_Event event;
    // Drains the whole queue, so a button pressed and released within one frame leaves no press
    // for spawnRequested to see.
    while (SDL_PollEvent(&event) != 0) {
        handle(event);
    }
}

void FrameInput::handle(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        running = false;
        break;
    case SDL_KEYDOWN:
        if (event.key.keysym.sym == SDLK_ESCAPE) {
            running = false;
        }
        break;
    case SDL_CONTROLLERDEVICEADDED:
        // A later controller replaces the kept handle; the earlier one stays open.
        gameController = SDL_GameControllerOpen(event.cdevice.which);
        if (gameController == nullptr) {
            spdlog::error("({}:{}:{}) Could not open gamepad {}: {}", SOURCE_LOCATION, event.cdevice.which,
                          SDL_GetError());
        } else {
            const char* name = SDL_GameControllerName(gameController);
            spdlog::info("({}:{}:{}) Gamepad detected {}", SOURCE_LOCATION, name != nullptr ? name : "");
        }
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        // Any removal closes the kept handle, even when a different controller was the one
        // removed.
        if (gameController != nullptr) {
            SDL_GameControllerClose(gameController);
            gameController = nullptr;
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        // Buttons beyond the ones the game knows are ignored.
        if (event.cbutton.button < num_buttons) {
            // Stores SDL_PRESSED or SDL_RELEASED as the button's state.
            current_button_states[event.cbutton.button] = event.cbutton.state;
            buttons_dirty = true;
        }
        break;
    case SDL_CONTROLLERAXISMOTION:
        if (event.caxis.axis < num_axes) {
            axis_values[event.caxis.axis] = scaleAxis(event.caxis.value);
        }
        break;
    default:
        break;
    }
}

// Amounts are per second, because the camera multiplies them by the frame time. With the left
// shoulder held, the left stick moves along the camera's own axes; otherwise it pans in world x
// and z. The right stick turns the view with its y inverted.
void FrameInput::steer(graphics::camera& camera) const {
    const float leftx = axis(SDL_CONTROLLER_AXIS_LEFTX);
    const float lefty = axis(SDL_CONTROLLER_AXIS_LEFTY);
    if (button(SDL_CONTROLLER_BUTTON_DPAD_UP) != 0) {
        camera.move(graphics::camera::UP_DOWN, 5.0f);
    }
    if (button(SDL_CONTROLLER_BUTTON_DPAD_DOWN) != 0) {
        camera.move(graphics::camera::UP_DOWN, -5.0f);
    }
    if (button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER) != 0) {
        camera.move(graphics::camera::FORWARD_BACK, lefty * 5.0f);
        camera.move(graphics::camera::LEFT_RIGHT, leftx * 5.0f);
    } else {
        camera.pan(glm::vec3(leftx * 5.0f, 0.0f, lefty * 5.0f));
    }
    camera.orient(axis(SDL_CONTROLLER_AXIS_RIGHTX) * 5.0f, -axis(SDL_CONTROLLER_AXIS_RIGHTY) * 5.0f, true);
}

// True only on the frame the right shoulder goes from released to pressed, so holding it spawns
// once.
bool FrameInput::spawnRequested() const {
    return button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) != 0 &&
           previousButton(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) == 0;
}

} // namespace app
