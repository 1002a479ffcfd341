/*
 * Checks, against tables of game times, how the sprite animation system steps frames. Each case
 * gives one entity an animation and a sprite with image -1, so any write shows. It then sets the
 * time and runs the system once per row, comparing frame, image and start time after each run.
 */
#include "ecs/systems/sprite_animation.h"

#include "ecs/types.h"

#include <gtest/gtest.h>

#include <vector>

using ecs::components::bitmap_animation;
using ecs::components::sprite;

namespace {

// Times are in microseconds: a speed of 0.2 s is 200000, and only a gap beyond it since start_time
// steps the frame.
struct Step {
    ElapsedTime_t time;   // game time given to setTime before the run
    float frame;          // current_frame after the run
    float image;          // sprite image after the run
    ElapsedTime_t start;  // start_time after the run
};

} // namespace

TEST(SpriteAnimation, StepsOneFramePerRunOnceMoreThanSpeedHasPassed) {
    const struct {
        const char* name;
        bitmap_animation animation;
        std::vector<Step> steps;
    } cases[] = {
        {"initial entity: 0.2 s per frame, 3 frames from image 9",
         {9.0f, 3.0f, 0.2f, 0.0f, 0},
         {{0, 0, 9, 0},
          {200000, 0, 9, 0},            // exactly speed: no step
          {200001, 1, 10, 200001},      // one microsecond more steps
          {400001, 1, 10, 200001},
          {400002, 2, 11, 400002},
          {600003, 0, 9, 600003},       // frames run 0, 1, 2, 0
          {600004, 0, 9, 600003}}},
        {"a long pause gives one step, not several",
         {0.0f, 3.0f, 0.2f, 0.0f, 0},
         {{5000000, 1, 1, 5000000}, {5000001, 1, 1, 5000000}}},
        {"one frame stays at the base image",
         {30.0f, 1.0f, 0.2f, 0.0f, 0},
         {{300000, 0, 30, 300000}, {600000, 0, 30, 600000}}},
        {"time before the start steps nothing but still writes the image",
         {6.0f, 3.0f, 0.2f, 2.0f, 1000000},
         {{0, 2, 8, 1000000}}},
        {"a frame beyond the last shows until the next step resets it",
         {3.0f, 3.0f, 0.2f, 5.0f, 0},
         {{100000, 5, 8, 0}, {300000, 0, 3, 300000}}},
    };
    // Each row's expected image is the base image plus the current frame, e.g. 9 + 2 = 11. A step
    // past the last frame wraps to 0, and each step restarts the wait from that row's time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ecs::registry_type registry;
        const auto entity = registry.create();
        registry.assign<bitmap_animation>(entity, c.animation);
        // The first row of the time-before-start case shows the image written even though no step
        // happens: 6 + 2 = 8 replaces -1.
        registry.assign<sprite>(entity, -1.0f);
        ecs::systems::sprite_animation system;
        for (const auto& step : c.steps) {
            system.setTime(step.time);
            system.run(registry);
            const auto& animation = registry.get<bitmap_animation>(entity);
            EXPECT_EQ(animation.current_frame, step.frame) << "at " << step.time;
            EXPECT_EQ(registry.get<sprite>(entity).image, step.image) << "at " << step.time;
            EXPECT_EQ(animation.start_time, step.start) << "at " << step.time;
        }
    }
}

TEST(SpriteAnimation, LeavesSpritesWithoutAnAnimationAlone) {
    ecs::registry_type registry;
    const auto spawned = registry.create();
    registry.assign<sprite>(spawned, 0.0f);
    ecs::systems::sprite_animation system;
    // Ten seconds past any start would step an animation, yet this sprite keeps its image.
    system.setTime(10000000);
    system.run(registry);
    EXPECT_EQ(registry.get<sprite>(spawned).image, 0.0f);
}
