// The engine's own frame on a registry of N animated entities, built and
// driven as the game's entry point builds and drives it: camera, events,
// steering, physics step, animation clock, the three systems, render, swap.
// frame_floor draws the same picture with plain GL; the ratio of the two is
// the engine's overhead.
//
// Usage: engine_frame <entities> [min_seconds]: prints one result line;
//        engine_frame <entities> --paced: frame by frame for frame_compare.py.
// Log lines are formatted at the game's level (info) into a sink that drops
// them, so the figure holds the engine's logging work but no terminal.

#include "frame_scene.h"

#include "app/buffer_pools.h"
#include "app/data_sources.h"
#include "app/frame_input.h"
#include "app/gl_window.h"
#include "ecs/components/bitmap_animation.h"
#include "ecs/components/position.h"
#include "ecs/components/sprite.h"
#include "ecs/systems/physics_simulation.h"
#include "ecs/systems/sprite_animation.h"
#include "ecs/systems/sprite_render.h"
#include "graphics/camera.h"
#include "graphics/renderer.h"
#include "physfs/physfs.hpp"
#include "physics/engine.h"
#include "services/locator.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <spdlog/sinks/null_sink.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The game's pool holds 16384 records; more entities need the bench's pool.
constexpr std::size_t game_pool_records = 16384;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "engine_frame: %s: %s\n", what, SDL_GetError());
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    const frame_scene::Options options = frame_scene::parseOptions(argc, argv);

    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("engine_frame", std::make_shared<spdlog::sinks::null_sink_mt>()));
    spdlog::set_level(spdlog::level::info);
    std::vector<std::string> sources{std::string(QUERNWICK_SOURCE_DIR) + "/data"};
    if (options.entities > game_pool_records) {
        sources.insert(sources.begin(), std::string(QUERNWICK_SOURCE_DIR) + "/bench/data");
    }
    setupPhysFS(argv[0], sources);

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) < 0) {
        fail("SDL_Init");
    }
    app::requestGameContext();
    SDL_Window* window = SDL_CreateWindow("Quernwick", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          frame_scene::width, frame_scene::height, SDL_WINDOW_OPENGL);
    if (window == nullptr) {
        fail("SDL_CreateWindow");
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        fail("SDL_GL_CreateContext");
    }
    SDL_GL_SetSwapInterval(0);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        fail("glewInit");
    }
    while (glGetError() != GL_NO_ERROR) {
    }

    int status = 0;
    {
        entt::service_locator<services::Resources>::set<services::Resources>();
        setupTypes();
        setupBuffers("buffers.toml");
        entt::service_locator<services::Resources>::ref().init("static");
        // A pool too small would drop records and draw less than the floor.
        const auto& pools = entt::service_locator<services::Resources>::ref().resources;
        const auto sprites = pools.find(entt::hashed_string::value("sprites"));
        if (sprites == pools.end() || sprites->second.buffer_size < options.entities * sizeof(graphics::Sprite)) {
            std::fprintf(stderr, "engine_frame: the pool \"sprites\" holds fewer than %zu records\n",
                         options.entities);
            return 1;
        }
        auto renderer = std::make_shared<graphics::Renderer>();
        entt::service_locator<services::Renderer>::set(renderer);
        entt::service_locator<graphics::camera>::set<graphics::camera>();
        auto physicsEngine = std::make_shared<physics::Engine>();
        entt::service_locator<services::Physics>::set(physicsEngine);
        renderer->init();
        physicsEngine->init();
        using namespace services::renderer_config;
        services::locator::config<field_of_view, float>(60.0f);
        services::locator::config<near_distance, float>(0.1f);
        services::locator::config<far_distance, float>(100.0f);
        services::locator::config<width, float>(640.0f);
        services::locator::config<height, float>(480.0f);
        renderer->windowChanged();

        ecs::registry_type registry;
        ecs::systems::physics_simulation physics_simulation_system;
        ecs::systems::sprite_animation sprite_animation_system;
        ecs::systems::sprite_render sprite_render_system;
        const std::vector<ecs::system*> systems{&physics_simulation_system, &sprite_animation_system,
                                                &sprite_render_system};

        // Animated like the game's first entities; without bodies, so that
        // they stay where frame_floor draws them (the Bullet step has its own
        // benchmark).
        for (std::size_t i = 0; i < options.entities; ++i) {
            const ecs::entity entity = registry.create();
            const float base_image = frame_scene::spriteBaseImage(i);
            registry.assign<ecs::components::position>(entity, frame_scene::spritePosition(i));
            registry.assign<ecs::components::sprite>(entity, base_image);
            registry.assign<ecs::components::bitmap_animation>(entity, base_image, 3.0f, 0.2f, 0.0f,
                                                               ElapsedTime_t{0});
        }

        app::FrameInput input;
        graphics::camera& camera = entt::service_locator<graphics::camera>::ref();
        DeltaTime_t frame_time = 0.0f;
        ElapsedTime_t time_since_start = 0;
        auto previous_time = std::chrono::steady_clock::now();
        auto current_time = previous_time;
        frame_scene::FrameClock clock(options);
        bool timing = true;
        while (input.running && timing && clock.begin()) {
            camera.beginFrame(frame_time);
            input.beginFrame();
            input.pollEvents();
            input.steer(camera);
            physicsEngine->stepSimulation(frame_time);
            sprite_animation_system.setTime(time_since_start);
            for (ecs::system* system : systems) {
                system->run(registry);
            }
            renderer->render();
            SDL_GL_SwapWindow(window);

            previous_time = current_time;
            current_time = std::chrono::steady_clock::now();
            frame_time = std::chrono::duration<float>(current_time - previous_time).count();
            if (!(frame_time > 1.0f)) {
                time_since_start +=
                    std::chrono::duration_cast<std::chrono::microseconds>(current_time - previous_time).count();
            }
            timing = clock.end();
        }

        if (glGetError() != GL_NO_ERROR) {
            std::fprintf(stderr, "engine_frame: GL error while drawing\n");
            status = 1;
        }
        clock.report("engine");

        renderer.reset();
        entt::service_locator<services::Renderer>::reset();
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    PhysFS::deinit();
    return status;
}
