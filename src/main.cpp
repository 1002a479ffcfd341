// Quernwick's entry point: start-up, the frame loop and shutdown.
//
// Settings, logging and the data sources come first. Everything from SDL's
// initialisation to the logging of the averages runs in one guarded scope:
// an exception leaving it undoes what the scope built, in reverse order, is
// logged, and ends the program with status 1.

#include "app/data_sources.h"
#include "app/frame_input.h"
#include "app/settings.h"
#include "entt/entt.hpp"
#include "graphics/camera.h"
#include "physfs/physfs.hpp"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/types.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <cpptoml.h>
#include <cxxopts.hpp>

#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

const char* glText(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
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
    }
    logging::init(settings.log_level);
    setupPhysFS(argv[0], settings.sources);

    int status = 0;
    try {
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) < 0) {
            spdlog::error("({}:{}:{}) Failed to initialise SDL", SOURCE_LOCATION);
            throw std::runtime_error("Unrecoverable error");
        }
        helpers::exit_scope_obj sdl_quit_guard([] { SDL_Quit(); });

        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BUFFER_SIZE, 32);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 4);

        auto window = helpers::ptr<SDL_Window>(SDL_CreateWindow, SDL_DestroyWindow)
                          .construct("Quernwick", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                                     SDL_WINDOW_OPENGL);
        if (!window) {
            spdlog::error("({}:{}:{}) Could not create window: {}", SOURCE_LOCATION, SDL_GetError());
            throw std::runtime_error("Unrecoverable error");
        }

        SDL_GLContext context = SDL_GL_CreateContext(window.get());
        if (context == nullptr) {
            spdlog::error("({}:{}:{}) Could not create OpenGL context: {}", SOURCE_LOCATION, SDL_GetError());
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

        entt::service_locator<graphics::camera>::set<graphics::camera>();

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

        const float millis = static_cast<float>(time_since_start) * 0.001f;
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
