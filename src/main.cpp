// Quernwick's entry point: start-up, the frame loop and shutdown.
//
// Settings, logging and the data sources come first. Everything from SDL's
// initialisation to the logging of the averages runs in one guarded scope:
// an exception leaving it undoes what the scope built, in reverse order, is
// logged, and ends the program with status 1.

#include "app/buffer_pools.h"
#include "app/command_line.h"
#include "app/data_sources.h"
#include "app/frame_input.h"
#include "app/gl_window.h"
#include "app/settings.h"
#include "ecs/components/bitmap_animation.h"
#include "ecs/components/physics_body.h"
#include "ecs/components/position.h"
#include "ecs/components/sprite.h"
#include "ecs/system.h"
#include "ecs/systems/physics_simulation.h"
#include "ecs/systems/sprite_animation.h"
#include "ecs/systems/sprite_render.h"
#include "ecs/types.h"
#include "entt/entt.hpp"
#include "graphics/camera.h"
#include "graphics/renderer.h"
#include "physfs/physfs.hpp"
#include "physics/engine.h"
#include "services/core/physics.h"
#include "services/core/renderer.h"
#include "services/core/resources.h"
#include "services/locator.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/types.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <cpptoml.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

const char* glText(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

template<typename... Args>
void null_fn(Args&&...) {}

template<typename Services, std::size_t... I>
void initInReverse(const Services& services, std::index_sequence<I...>) {
    constexpr std::size_t last = sizeof...(I) - 1;
    // Each service gets one more reference while its init() runs.
    const auto initialise = [](auto service) {
        service->init();
        return 0;
    };
    // A braced list runs its elements in order, so the order is fixed.
    const int results[] = {initialise(std::get<last - I>(services))...};
    null_fn(results);
}

// Initialises the services from the last argument to the first: the renderer,
// given last, is ready before the physics world. An exception stops the rest.
template<typename... Services>
void initServices(Services&&... services) {
    initInReverse(std::forward_as_tuple(services...), std::index_sequence_for<Services...>{});
}

// The systems are never deleted. Recorded here, they stay reachable after
// main's list of them is gone: memory that lives to the end by design, not
// memory lost, to a leak checker too.
void keepForTheRun(const std::vector<ecs::system*>& systems) {
    static auto* const kept = new std::vector<ecs::system*>();
    kept->insert(kept->end(), systems.begin(), systems.end());
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    try {
        settings = readSettings(argc, argv);
    } catch (const cxxopts::exceptions::exception& e) {
        std::cerr << "Quernwick: " << e.what() << "\n\n" << settingsHelp();
        return 2;
    } catch (const cpptoml::parse_exception& e) {
        std::cerr << "Quernwick: initialisation file: " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        // Whatever else fails before logging exists, running out of memory
        // included, ends the same way: one line and status 2.
        std::cerr << "Quernwick: " << e.what() << '\n';
        return 2;
    }
    logging::init(settings.log_level);
    setupPhysFS(argv[0], settings.sources);

    int status = 0;
    try {
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) < 0) {
            spdlog::error("({}:{}:{}) Failed to initialise SDL", SOURCE_LOCATION);
            app::explainMissingDisplay();
            throw std::runtime_error("Unrecoverable error");
        }
        helpers::exit_scope_obj sdl_quit_guard([] { SDL_Quit(); });

        app::requestGameContext();

        auto window = helpers::ptr<SDL_Window>(SDL_CreateWindow, SDL_DestroyWindow)
                          .construct("Quernwick", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                                     SDL_WINDOW_OPENGL);
        if (!window) {
            spdlog::error("({}:{}:{}) Could not create window: {}", SOURCE_LOCATION, SDL_GetError());
            app::explainMissingDisplay();
            throw std::runtime_error("Unrecoverable error");
        }

        SDL_GLContext context = SDL_GL_CreateContext(window.get());
        if (context == nullptr) {
            spdlog::error("({}:{}:{}) Could not create OpenGL context: {}", SOURCE_LOCATION, SDL_GetError());
            app::explainMissingDisplay();
            throw std::runtime_error("Unrecoverable error");
        }
        helpers::exit_scope_obj context_guard([&context] { SDL_GL_DeleteContext(context); });
        spdlog::info("({}:{}:{}) Created window with OpenGL {}", SOURCE_LOCATION, glText(GL_VERSION));

        SDL_GL_SetSwapInterval(0);
        glewExperimental = GL_TRUE;
        const GLenum glew_status = glewInit();
        if (glew_status != GLEW_OK) {
            spdlog::error("({}:{}:{}) Could not load OpenGL functions: {}", SOURCE_LOCATION,
                          reinterpret_cast<const char*>(glewGetErrorString(glew_status)));
            app::explainMissingDisplay();
            throw std::runtime_error("Unrecoverable error");
        }
        // GLEW's probing of a core context may leave an error behind; it is not the game's.
        while (glGetError() != GL_NO_ERROR) {
        }

        {
            const std::string controllerMapping = helpers::readToString("gamecontrollerdb.txt");
            SDL_RWops* mappings = controllerMapping.size() <= static_cast<std::size_t>(INT_MAX)
                                      ? SDL_RWFromConstMem(controllerMapping.data(),
                                                           static_cast<int>(controllerMapping.size()))
                                      : nullptr;
            const int added = mappings != nullptr ? SDL_GameControllerAddMappingsFromRW(mappings, 0) : -1;
            if (mappings != nullptr) {
                SDL_RWclose(mappings);
            }
            if (added < 0) {
                spdlog::error("({}:{}:{}) Could not read gamepad mapping database.", SOURCE_LOCATION);
                throw std::runtime_error("Unrecoverable error");
            }
        }

        spdlog::info("({}:{}:{}) Creating resources service", SOURCE_LOCATION);
        entt::service_locator<services::Resources>::set<services::Resources>();
        setupTypes();
        setupBuffers("buffers.toml");
        entt::service_locator<services::Resources>::ref().init("static");

        spdlog::info("({}:{}:{}) Creating rendeding service", SOURCE_LOCATION);
        std::shared_ptr<graphics::Renderer> renderer = std::make_shared<graphics::Renderer>();
        // The renderer deletes GL objects when it ends: end it, both references,
        // before the context guard deletes the context, on every way out.
        helpers::exit_scope_obj renderer_guard([&renderer] {
            renderer.reset();
            entt::service_locator<services::Renderer>::reset();
        });
        entt::service_locator<services::Renderer>::set(renderer);
        entt::service_locator<graphics::camera>::set<graphics::camera>();

        spdlog::info("({}:{}:{}) Creating physics service", SOURCE_LOCATION);
        std::shared_ptr<physics::Engine> physicsEngine = std::make_shared<physics::Engine>();
        entt::service_locator<services::Physics>::set(physicsEngine);

        spdlog::info("({}:{}:{}) Initialising services", SOURCE_LOCATION);
        initServices(physicsEngine, renderer);

        spdlog::info("({}:{}:{}) Setting renderer config", SOURCE_LOCATION);
        services::locator::config<services::renderer_config::field_of_view, float>(60.0f);
        services::locator::config<services::renderer_config::near_distance, float>(0.1f);
        services::locator::config<services::renderer_config::far_distance, float>(100.0f);
        services::locator::config<services::renderer_config::width, float>(640.0f);
        services::locator::config<services::renderer_config::height, float>(480.0f);
        renderer->windowChanged();

        spdlog::info("({}:{}:{}) Initialising game systems", SOURCE_LOCATION);
        ecs::registry_type registry;
        // The systems live until the process ends; the list only borrows them.
        auto* physics_simulation_system = new ecs::systems::physics_simulation();
        auto* sprite_animation_system = new ecs::systems::sprite_animation();
        auto* sprite_render_system = new ecs::systems::sprite_render();
        std::vector<ecs::system*> systems{physics_simulation_system, sprite_animation_system, sprite_render_system};
        keepForTheRun(systems);

        spdlog::info("({}:{}:{}) Generating entities", SOURCE_LOCATION);
        {
            std::random_device rd;
            std::mt19937 mt(rd());
            std::uniform_real_distribution<float> dist(-50, 50);
            std::uniform_int_distribution<int> rnd(0, 32);
            for (unsigned int i = 0; i < 10; ++i) {
                const float x = dist(mt);
                const float z = dist(mt) - 50;
                const float base_image = static_cast<float>(rnd(mt)) * 3.0f;
                const ecs::entity entity = registry.create();
                registry.assign<ecs::components::position>(entity, glm::vec3(x, 0.0f, z));
                registry.assign<ecs::components::sprite>(entity, base_image);
                registry.assign<ecs::components::bitmap_animation>(entity, base_image, 3.0f, 0.2f, 0.0f,
                                                                   ElapsedTime_t{0});
                registry.assign<ecs::components::physics_body>(entity);
            }
        }

        app::FrameInput input;
        graphics::camera& camera = entt::service_locator<graphics::camera>::ref();
        DeltaTime_t frame_time = 0.0f;
        ElapsedTime_t time_since_start = 0;
        // A monotonic clock: a step of the wall clock never gives a negative frame.
        const auto start_time = std::chrono::steady_clock::now();
        auto previous_time = start_time;
        auto current_time = start_time;
        std::int64_t total_frames = 0;

        spdlog::info("({}:{}:{}) Ready", SOURCE_LOCATION);
        do {
            TRACE_BLOCK("gameloop");
            camera.beginFrame(frame_time);
            input.beginFrame();
            input.pollEvents();
            input.steer(camera);

            if (input.spawnRequested()) {
                spdlog::info("({}:{}:{}) Creating new physics enabled entity {} {}", SOURCE_LOCATION,
                             input.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER),
                             input.previousButton(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER));
                const ecs::entity entity = registry.create();
                registry.assign<ecs::components::position>(entity, glm::vec3(0.0f, 0.0f, 0.0f));
                registry.assign<ecs::components::sprite>(entity, 0.0f);
                registry.assign<ecs::components::physics_body>(entity);
            }

            physicsEngine->stepSimulation(frame_time);
            sprite_animation_system->setTime(time_since_start);
            for (ecs::system* system : systems) {
                system->run(registry);
            }
            renderer->render();
            SDL_GL_SwapWindow(window.get());

            previous_time = current_time;
            current_time = std::chrono::steady_clock::now();
            frame_time = std::chrono::duration<float>(current_time - previous_time).count();
            const std::int64_t frame_time_micros =
                std::chrono::duration_cast<std::chrono::microseconds>(current_time - previous_time).count();
            // A frame longer than a second (a stall, a debugger) does not advance game time.
            if (!(frame_time > 1.0f)) {
                time_since_start += frame_time_micros;
            }
            ++total_frames;
        } while (input.running);

        // The averages count every frame as it was measured. Game time leaves
        // out frames longer than a second, which on a slow machine may be all
        // of them; the frames follow each other, so together they took from
        // the start to the end of the last one.
        const std::int64_t run_micros =
            std::chrono::duration_cast<std::chrono::microseconds>(current_time - start_time).count();
        const float millis = static_cast<float>(run_micros) * 0.001f;
        const float seconds = millis * 0.001f;
        spdlog::info("({}:{}:{}) Average frame time: {} ms", SOURCE_LOCATION, millis / static_cast<float>(total_frames));
        spdlog::info("({}:{}:{}) Average framerate: {} FPS", SOURCE_LOCATION, static_cast<float>(total_frames) / seconds);
    } catch (const std::exception& e) {
        spdlog::error("({}:{}:{}) Uncaught exception: {}", SOURCE_LOCATION, e.what());
        spdlog::error("({}:{}:{}) Terminating.", SOURCE_LOCATION);
        status = 1;
    }

    PhysFS::deinit();
    logging::term();
    return status;
}
