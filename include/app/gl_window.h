#pragma once
// The GL context the game asks SDL for.

namespace app {

// Requests a 4.1 core context on a 32-bit RGBA, 16-bit depth, double
// buffered, accelerated visual with 4x multisampling. Call after SDL_Init and
// before the window is created.
void requestGameContext();

} // namespace app
