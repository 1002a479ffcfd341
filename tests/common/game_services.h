#pragma once
// The game's services as its start-up builds them, without its log lines, for
// tests that drive whole frames in-process against the shared GL context.

#include "common/temp_dir.h"
#include "graphics/renderer.h"
#include "physics/engine.h"

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// Mounts `sources`, sets up the pools of their buffers.toml, registers and
// initialises the renderer, the camera and the physics engine, and sets the
// window's configuration values; the destructor takes it all down again.
class GameServices {
public:
    explicit GameServices(const std::vector<std::string>& sources);
    ~GameServices();
    GameServices(const GameServices&) = delete;
    GameServices& operator=(const GameServices&) = delete;

    MountedSources mounted;
    std::shared_ptr<graphics::Renderer> renderer;
    std::shared_ptr<physics::Engine> engine;
};

} // namespace testing_support
