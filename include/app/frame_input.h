#pragma once
// Window and game-controller input of the frame loop.
//
// The frame loop keeps one FrameInput for the whole run. Each frame it calls
// beginFrame, then pollEvents (which handles quit, Escape, controllers added
// and removed, buttons and axes), then steer and spawnRequested. Button and
// axis events from every open controller update the same arrays.

#include <SDL2/SDL.h>

#include <array>
#include <cstdint>

namespace graphics {
class camera;
}

namespace app {

// A raw stick value scaled to about [-1, 1], with a dead zone of 0.15.
float scaleAxis(Sint16 value);

struct FrameInput {
    static constexpr std::size_t num_buttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
    static constexpr std::size_t num_axes = SDL_CONTROLLER_AXIS_TRIGGERRIGHT + 1;

    bool running = true;
    bool buttons_dirty = false;
    std::array<std::uint8_t, num_buttons> current_button_states{};
    std::array<std::uint8_t, num_buttons> prev_button_states{};
    std::array<float, num_axes> axis_values{};
    // The kept controller handle; SDL_Quit closes whatever is still open.
    SDL_GameController* gameController = nullptr;

    // Keeps the button states of the previous frame's events.
    void beginFrame();

    // Takes every pending event from SDL's queue.
    void pollEvents();

    void handle(const SDL_Event& event);

    // Moves, pans and turns the camera from the current controller state.
    void steer(graphics::camera& camera) const;

    // True in the first frame whose events left the right shoulder pressed.
    bool spawnRequested() const;

    std::uint8_t button(SDL_GameControllerButton index) const { return current_button_states[index]; }
    std::uint8_t previousButton(SDL_GameControllerButton index) const { return prev_button_states[index]; }
    float axis(SDL_GameControllerAxis index) const { return axis_values[index]; }
};

} // namespace app
