#pragma once
// The GL context the game asks SDL for, and what the game says when it cannot
// get one for want of a display.

namespace app {

// Requests a 4.1 core context on a 32-bit RGBA, 16-bit depth, double
// buffered, accelerated visual with 4x multisampling. Call after SDL_Init and
// before the window is created.
void requestGameContext();

// When neither an X nor a Wayland display is named in the environment, logs
// at error level that no display was found and how to run the game without
// one. Called after the line of a failed SDL, window, context or GL start:
// without a display SDL may still pick a driver that cannot give a GL window,
// and its own error text does not say why.
void explainMissingDisplay();

} // namespace app
