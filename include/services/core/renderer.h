#pragma once
// The renderer service as the rest of the game sees it: entity systems hand
// it buffers of draw data by handle, and it draws them in the next frame.
//
// One implementation exists (graphics::Renderer). The service is owned only
// through shared pointers made for the concrete class; the interface's
// destructor is protected so that nothing deletes it through a plain pointer.

#include "services/core/resources.h"

#include <string>

namespace services {

class Renderer {
public:
    enum class RenderMode : int {
        Normal = 0,
    };

    enum class Type : int {
        Meshes = 0,
        // The handle names a buffer of graphics::Sprite records.
        Sprites = 1,
    };

    virtual void loadScene(const std::string& scene_config) = 0;
    virtual void unloadScene() = 0;
    // Keeps a sprite buffer's handle until the next frame is drawn; other
    // types are dropped.
    virtual void submit(RenderMode render_mode, Type render_type, resources::Handle&& data_handle) = 0;

protected:
    ~Renderer() = default;
};

} // namespace services
