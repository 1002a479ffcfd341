/*
 * Tests FrameInput against SDL's real event queue. Each test pushes events with SDL_PushEvent,
 * drains them with pollEvents, then reads the button, axis, running and controller state straight
 * from the object's fields. A frame runs beginFrame, then pollEvents, then queries such as
 * spawnRequested or steer, and the spawn test relies on that order. Controllers are SDL virtual
 * joysticks, so no hardware or window is needed.
 */
#include "app/frame_input.h"
#include "graphics/camera.h"

#include "common/log_capture.h"

#include <gtest/gtest.h>

#include <vector>

using app::FrameInput;
using testing_support::LogCapture;

namespace {

// SDL's event queue and its virtual game controllers, without a window.
class FrameInputTest : public ::testing::Test {
protected:
    // Only the game controller subsystem is started. Flushing drops any events that start-up
    // queued, so each pollEvents sees only what the test pushed or attached.
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override { SDL_Quit(); }

    // SDL_PushEvent takes a non-const pointer, hence the copy; any return but 1 ends the test at
    // once.
    static void push(const SDL_Event& event) {
        SDL_Event copy = event;
        ASSERT_EQ(SDL_PushEvent(&copy), 1) << SDL_GetError();
    }
    static SDL_Event button(Uint8 index, bool pressed) {
        SDL_Event event{};
        event.type = pressed ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        event.cbutton.button = index;
        event.cbutton.state = pressed ? SDL_PRESSED : SDL_RELEASED;
        return event;
    }
    static SDL_Event axis(Uint8 index, Sint16 value) {
        SDL_Event event{};
        event.type = SDL_CONTROLLERAXISMOTION;
        event.caxis.axis = index;
        event.caxis.value = value;
        return event;
    }
    static SDL_Event key(SDL_Keycode sym) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = sym;
        return event;
    }
    // Declares every standard axis and button and no hats, and returns the new device index or a
    // negative value on failure.
    static int attachVirtualController() {
        return SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                         SDL_CONTROLLER_BUTTON_MAX, 0);
    }
};

} // namespace

// The cases pin the dead zone's edge: magnitudes up to 4914 read as 0, while 4915 already reads as
// about 0.15, so the range outside is not rescaled to start at 0. The extremes land slightly past
// ±1, and -32768 lands further out because Sint16 reaches one step further below zero.
TEST(ScaleAxis, ScalesAndAppliesTheDeadZone) {
    const struct {
        Sint16 raw;
        float expected;
    } cases[] = {
        {0, 0.0f},
        {4914, 0.0f},
        {-4914, 0.0f},
        {4915, 0.1500058f},
        {-4915, -0.1500058f},
        {32767, 1.0000488f},
        {-32768, -1.0000794f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(app::scaleAxis(c.raw), c.expected) << c.raw;
    }
}

TEST_F(FrameInputTest, AxisEventsFromTheQueueFillTheArray) {
    FrameInput input;
    push(axis(SDL_CONTROLLER_AXIS_LEFTX, 32767));
    push(axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768));
    push(axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 4914));
    // One poll drains all three events; 4914 is inside the dead zone, so the trigger reads exactly
    // 0.
    input.pollEvents();
    EXPECT_FLOAT_EQ(input.axis(SDL_CONTROLLER_AXIS_LEFTX), 1.0000488f);
    EXPECT_FLOAT_EQ(input.axis(SDL_CONTROLLER_AXIS_RIGHTY), -1.0000794f);
    EXPECT_EQ(input.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT), 0.0f);
    EXPECT_TRUE(input.running);
}

// A frame spawns when the shoulder is pressed after polling but was not pressed at beginFrame.
// Holding it spawns once, a press released within its frame never spawns, and a release then press
// after a held frame counts as still held.
TEST_F(FrameInputTest, SpawnsOnAFreshRightShoulderPressOnly) {
    constexpr Uint8 shoulder = SDL_CONTROLLER_BUTTON_RIGHTSHOULDER;
    // Each case lists the frames' button events (true: press) and whether each frame spawns.
    const struct {
        const char* name;
        std::vector<std::vector<bool>> frames;
        std::vector<bool> spawns;
    } cases[] = {
        {"press and hold", {{true}, {}, {}}, {true, false, false}},
        {"press and release in one frame", {{true, false}, {}}, {false, false}},
        {"release and press again later", {{true}, {false}, {true}, {}}, {true, false, true, false}},
        {"release then press in one frame", {{true}, {false, true}}, {true, false}},
        {"no events", {{}, {}}, {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameInput input;
        for (std::size_t frame = 0; frame < c.frames.size(); ++frame) {
            // Must run before the frame's events are pushed, since spawning compares against the
            // state at this point.
            input.beginFrame();
            for (bool pressed : c.frames[frame]) {
                push(button(shoulder, pressed));
            }
            input.pollEvents();
            EXPECT_EQ(input.spawnRequested(), c.spawns[frame]) << "frame " << frame;
        }
    }
}

// Comparing with a default-constructed FrameInput shows no array element was written for these
// out-of-range indexes. buttons_dirty staying false shows the press was not recorded either.
TEST_F(FrameInputTest, IndexesBeyondTheArraysAreIgnored) {
    FrameInput input;
    const FrameInput untouched;
    push(button(SDL_CONTROLLER_BUTTON_MAX + 3, true));
    push(axis(SDL_CONTROLLER_AXIS_MAX + 1, 32767));
    input.pollEvents();
    EXPECT_EQ(input.current_button_states, untouched.current_button_states);
    EXPECT_EQ(input.axis_values, untouched.axis_values);
    EXPECT_FALSE(input.buttons_dirty);
}

TEST_F(FrameInputTest, QuitAndEscapeStopTheLoop) {
    const struct {
        SDL_Event event;
        bool running;
    } cases[] = {
        {[] { SDL_Event e{}; e.type = SDL_QUIT; return e; }(), false},
        {key(SDLK_ESCAPE), false},
        {key(SDLK_SPACE), true},
    };
    for (const auto& c : cases) {
        FrameInput input;
        push(c.event);
        input.pollEvents();
        EXPECT_EQ(input.running, c.running) << c.event.type;
    }
}

// Every added controller is opened and replaces the kept handle, and each logs one info line with
// its name.
TEST_F(FrameInputTest, KeepsTheLatestControllerAndClosesItOnAnyRemoval) {
    LogCapture log;
    FrameInput input;
    const int first = attachVirtualController();
    ASSERT_GE(first, 0) << SDL_GetError();
    input.pollEvents();
    ASSERT_NE(input.gameController, nullptr);
    SDL_GameController* first_handle = input.gameController;

    const int second = attachVirtualController();
    ASSERT_GE(second, 0) << SDL_GetError();
    input.pollEvents();
    EXPECT_NE(input.gameController, first_handle);
    EXPECT_EQ(log.messages(spdlog::level::info),
              (std::vector<std::string>{"Gamepad detected Virtual Controller", "Gamepad detected Virtual Controller"}));

    // Removing the first controller closes the kept handle, the second one's.
    SDL_JoystickDetachVirtual(first);
    input.pollEvents();
    EXPECT_EQ(input.gameController, nullptr);
    // After the first detach the remaining virtual device has index 0; its removal, with no handle
    // kept, leaves gameController null.
    SDL_JoystickDetachVirtual(0);
    input.pollEvents();
    EXPECT_EQ(input.gameController, nullptr);
}

// handle is called directly with an index no device has, so opening fails. The error line starts
// with that index, followed by SDL's reason, hence the prefix check with rfind at 0.
TEST_F(FrameInputTest, LogsAControllerThatCannotBeOpened) {
    LogCapture log;
    FrameInput input;
    SDL_Event added{};
    added.type = SDL_CONTROLLERDEVICEADDED;
    added.cdevice.which = 42;
    input.handle(added);
    EXPECT_EQ(input.gameController, nullptr);
    const auto errors = log.messages(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Could not open gamepad 42: ", 0), 0u) << errors[0];
}

// The camera starts at (0, 1, 2), yaw -90, pitch 0. With frame time 0.1, a dpad button moves y by
// 0.5, and a full stick moves by 0.5 times its scaled value: 1.0000488 × 0.5 = 0.50002 in x,
// 1.0000794 × 0.5 = 0.50004 along -z. At yaw -90 the camera looks along -z, so forward movement
// also lowers z.
TEST_F(FrameInputTest, SteersTheCameraFromTheControllerState) {
    const struct {
        const char* name;
        std::vector<SDL_Event> events;
        glm::vec3 position;
        float yaw;
        float pitch;
    } cases[] = {
        {"nothing pressed", {}, {0.0f, 1.0f, 2.0f}, -90.0f, 0.0f},
        {"dpad up", {button(SDL_CONTROLLER_BUTTON_DPAD_UP, true)}, {0.0f, 1.5f, 2.0f}, -90.0f, 0.0f},
        {"dpad down", {button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true)}, {0.0f, 0.5f, 2.0f}, -90.0f, 0.0f},
        {"left stick pans", {axis(SDL_CONTROLLER_AXIS_LEFTX, 32767), axis(SDL_CONTROLLER_AXIS_LEFTY, -32768)},
         {0.50002f, 1.0f, 1.49996f}, -90.0f, 0.0f},
        // With the left shoulder held the stick moves along the camera's own axes;
        // pushing it forward (negative y) moves towards where the camera looks.
        {"left shoulder moves",
         {button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true), axis(SDL_CONTROLLER_AXIS_LEFTY, -32768)},
         {0.0f, 1.0f, 1.49996f}, -90.0f, 0.0f},
        {"right stick turns", {axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767), axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767)},
         {0.0f, 1.0f, 2.0f}, -89.49998f, -0.50002f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameInput input;
        graphics::camera camera;
        // The frame time 0.1 that the expected positions and angles were computed with.
        camera.beginFrame(0.1f);
        for (const auto& event : c.events) {
            push(event);
        }
        input.pollEvents();
        input.steer(camera);
        EXPECT_NEAR(camera.Position.x, c.position.x, 1e-4f);
        EXPECT_NEAR(camera.Position.y, c.position.y, 1e-4f);
        EXPECT_NEAR(camera.Position.z, c.position.z, 1e-4f);
        EXPECT_NEAR(camera.Yaw, c.yaw, 1e-4f);
        EXPECT_NEAR(camera.Pitch, c.pitch, 1e-4f);
    }
}
