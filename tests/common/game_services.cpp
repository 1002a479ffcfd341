/*
 * Builds the services in the order start-up needs them: the resources service is registered before
 * the types and buffers are set up and before it is initialised, the renderer and the physics
 * engine are registered in the locator before either one is initialised, and all five renderer
 * configuration values are set before windowChanged is called. The destructor drops the renderer
 * handle, clears each locator slot it filled, and unbinds the GL program.
 */
#include "common/game_services.h"

#include "app/buffer_pools.h"
#include "graphics/camera.h"
#include "services/locator.h"

#include <GL/glew.h>

namespace testing_support {

GameServices::GameServices(const std::vector<std::string>& sources)
    : mounted(sources), engine(std::make_shared<physics::Engine>()) {
    entt::service_locator<services::Resources>::set<services::Resources>();
    setupTypes();
    setupBuffers("buffers.toml");
    entt::service_locator<services::Resources>::ref().init("static");
    // The renderer is created here rather than in the initialiser list, so that it comes after the
    // resources service has been initialised.
    renderer = std::make_shared<graphics::Renderer>();
    entt::service_locator<services::Renderer>::set(renderer);
    entt::service_locator<graphics::camera>::set<graphics::camera>();
    entt::service_locator<services::Physics>::set(engine);
    renderer->init();
    engine->init();
    using namespace services::renderer_config;
    services::locator::config<field_of_view, float>(60.0f);
    services::locator::config<near_distance, float>(0.1f);
    services::locator::config<far_distance, float>(100.0f);
    services::locator::config<width, float>(640.0f);
    services::locator::config<height, float>(480.0f);
    renderer->windowChanged();
}

GameServices::~GameServices() {
    renderer.reset();
    entt::service_locator<services::Renderer>::reset();
    entt::service_locator<services::Physics>::reset();
    entt::service_locator<graphics::camera>::reset();
    entt::service_locator<services::Resources>::reset();
    // Unbinds whatever program the renderer left current, so that the next test in the shared
    // context starts with no program in use.
    glUseProgram(0);
}

} // namespace testing_support
