// Twenty thousand frames of the game, built and driven as its entry point
// does, with entities spawned through a virtual game controller's right
// shoulder. Frames come in windows of 500: in every other window the button
// is pressed every five frames, in the others nothing is spawned. Quiet
// windows must not grow resident memory (beyond page noise); from the settled
// start it may grow only by what the entities spawned since hold. The resource
// service's instance list keeps its length and no GL error is logged.
//
// The level is a small one of tests/data, mounted before the game's data:
// the bundled level costs a software rasteriser tens of milliseconds a frame.

#include "app/frame_input.h"
#include "common/game_services.h"
#include "common/gl_context.h"
#include "common/program.h"
#include "common/temp_dir.h"
#include "ecs/components/bitmap_animation.h"
#include "ecs/components/physics_body.h"
#include "ecs/components/position.h"
#include "ecs/components/sprite.h"
#include "ecs/systems/physics_simulation.h"
#include "ecs/systems/sprite_animation.h"
#include "ecs/systems/sprite_render.h"
#include "graphics/camera.h"
#include "graphics/renderer.h"
#include "physics/engine.h"
#include "services/locator.h"
#include "util/logging.h"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int total_frames = 20000;
constexpr int window_frames = 500;
constexpr int press_every = 5;
// The first windows settle the allocators, the driver's caches and Bullet's pools.
constexpr int settling_windows = 2;
// Resident memory is counted in pages and the C library returns them late.
constexpr long page_noise_kb = 512;
// What one entity may hold: its components, its body, shape and motion state,
// their broadphase proxy and the engine's entries for it.
constexpr long entity_budget_kb = 4;
// AddressSanitizer holds freed memory in its quarantine, so under it resident
// memory grows with every allocation and says nothing about leaks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool resident_memory_tells = false;
#else
constexpr bool resident_memory_tells = true;
#endif

// Counts the lines that the checks need and keeps only warnings and errors:
// every frame logs a line, and a kept list would grow the memory under test.
class CountingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    long static_requests = 0;
    long fresh_presses = 0;
    long bodies_added = 0;
    std::vector<std::string> problems;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view text(msg.payload.data(), msg.payload.size());
        const auto prefix_end = text.find(") ");
        const std::string_view message = prefix_end == std::string_view::npos ? text : text.substr(prefix_end + 2);
        if (msg.level >= spdlog::level::warn) {
            problems.emplace_back(message);
        } else if (message.rfind("Found static buffer: ", 0) == 0) {
            ++static_requests;
        } else if (message == "Creating new physics enabled entity 1 0") {
            ++fresh_presses;
        } else if (message.rfind("Entity ", 0) == 0 &&
                   message.find(" added to physics system") != std::string_view::npos) {
            ++bodies_added;
        }
    }
    void flush_() override {}
};

long residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

struct Sample {
    bool busy;
    int spawned;
    long resident_kb;
    std::size_t instances;
};

class Soak : public testing_support::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        previous_logger = spdlog::default_logger();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("soak", sink));
        spdlog::set_level(spdlog::level::info);
        game = std::make_unique<testing_support::GameServices>(
            std::vector<std::string>{testing_support::sourceDir() + "/tests/data/soak",
                                     testing_support::sourceDir() + "/data"});
    }

    void TearDown() override {
        game.reset();
        spdlog::set_default_logger(previous_logger);
        GLTest::TearDown();
    }

    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    std::shared_ptr<spdlog::logger> previous_logger;
    std::unique_ptr<testing_support::GameServices> game;
};

} // namespace

TEST_F(Soak, MemoryAndInstancesStayFlatWhileEntitiesSpawn) {
    ecs::registry_type registry;
    ecs::systems::physics_simulation physics_simulation;
    ecs::systems::sprite_animation sprite_animation;
    ecs::systems::sprite_render sprite_render;
    const std::vector<ecs::system*> systems{&physics_simulation, &sprite_animation, &sprite_render};
    // The game's ten animated entities with bodies.
    for (int i = 0; i < 10; ++i) {
        const ecs::entity entity = registry.create();
        const float image = static_cast<float>(i * 3);
        registry.assign<ecs::components::position>(entity, glm::vec3(i * 4.0f - 20.0f, 0.0f, -10.0f - i * 4.0f));
        registry.assign<ecs::components::sprite>(entity, image);
        registry.assign<ecs::components::bitmap_animation>(entity, image, 3.0f, 0.2f, 0.0f, ElapsedTime_t{0});
        registry.assign<ecs::components::physics_body>(entity);
    }

    app::FrameInput input;
    // The test's window is hidden and never has the focus; SDL drops presses
    // for an application in the background unless told otherwise.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                 SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(device, 0) << SDL_GetError();
    input.pollEvents();
    ASSERT_NE(input.gameController, nullptr) << "the controller-added event opens it";
    SDL_Joystick* controller = SDL_GameControllerGetJoystick(input.gameController);

    const services::Resources& resources = entt::service_locator<services::Resources>::ref();
    graphics::camera& camera = entt::service_locator<graphics::camera>::ref();
    // Spawned entities appear at the origin, just before the camera's start,
    // where a few of them would fill the screen: step back from them.
    camera.Position = glm::vec3(0.0f, 3.0f, 14.0f);
    DeltaTime_t frame_time = 0.0f;
    ElapsedTime_t time_since_start = 0;
    auto current_time = std::chrono::steady_clock::now();
    int spawned = 0;
    std::vector<Sample> samples;

    for (int frame = 0; frame < total_frames; ++frame) {
        const bool busy = (frame / window_frames) % 2 == 0;
        if (busy && frame % press_every == 0) {
            SDL_JoystickSetVirtualButton(controller, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_PRESSED);
        } else if (frame % press_every == 2) {
            SDL_JoystickSetVirtualButton(controller, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_RELEASED);
        }

        // The frame loop's order: camera, events, steering, spawn, physics
        // step, animation clock, systems, render, swap, measure.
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
            ++spawned;
        }
        game->engine->stepSimulation(frame_time);
        sprite_animation.setTime(time_since_start);
        for (ecs::system* system : systems) {
            system->run(registry);
        }
        game->renderer->render();
        SDL_GL_SwapWindow(testing_support::glWindow());
        const auto previous_time = current_time;
        current_time = std::chrono::steady_clock::now();
        frame_time = std::chrono::duration<float>(current_time - previous_time).count();
        if (!(frame_time > 1.0f)) {
            time_since_start +=
                std::chrono::duration_cast<std::chrono::microseconds>(current_time - previous_time).count();
        }

        if ((frame + 1) % window_frames == 0) {
            samples.push_back(Sample{busy, spawned, residentKb(), resources.instances.size()});
        }
    }

    const int presses = total_frames / window_frames / 2 * (window_frames / press_every);
    EXPECT_EQ(spawned, presses) << "every press spawns exactly one entity";
    EXPECT_EQ(sink->fresh_presses, presses);
    EXPECT_EQ(sink->bodies_added, 10 + presses);
    EXPECT_EQ(sink->static_requests, total_frames);
    EXPECT_EQ(sink->problems, std::vector<std::string>{}) << "no GL error nor any other warning";

    ASSERT_EQ(samples.size(), static_cast<std::size_t>(total_frames / window_frames));
    // Containers grow geometrically and the C library takes memory from the
    // system in steps, so one busy window may grow by more than its own
    // entities hold. What entities hold is therefore checked from the settled
    // start to each window, and quiet windows, whose frames allocate nothing
    // that lasts, must together stay within page noise.
    const Sample& settled = samples[settling_windows - 1];
    long quiet_growth_kb = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        SCOPED_TRACE("window " + std::to_string(i) + (samples[i].busy ? " (spawning)" : " (quiet)"));
        EXPECT_EQ(samples[i].instances, samples[0].instances);
        if (i < settling_windows || !resident_memory_tells) {
            continue;
        }
        if (!samples[i].busy) {
            quiet_growth_kb += std::max(0L, samples[i].resident_kb - samples[i - 1].resident_kb);
        }
        const long grown_kb = samples[i].resident_kb - settled.resident_kb;
        const long new_entities = samples[i].spawned - settled.spawned;
        EXPECT_LE(grown_kb, page_noise_kb + new_entities * entity_budget_kb)
            << settled.resident_kb << " kB when settled, " << samples[i].resident_kb << " kB now, "
            << new_entities << " entities spawned since";
    }
    if (resident_memory_tells) {
        EXPECT_LE(quiet_growth_kb, page_noise_kb) << "frames that spawn nothing keep no memory";
    }
    std::printf("Resident memory: %ld kB after the first window, %ld kB after the last; %d entities spawned\n",
                samples.front().resident_kb, samples.back().resident_kb, spawned);

    SDL_JoystickDetachVirtual(device);
    input.pollEvents();
}
