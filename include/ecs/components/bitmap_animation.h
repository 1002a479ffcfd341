#pragma once

#include "util/types.h"

namespace ecs::components {

// A flip-book animation over consecutive images. Frames are numbered from 0;
// a frame stays until more than `speed` seconds of game time have passed
// since `start_time`.
struct bitmap_animation {
    float base_image;
    float max_frames;
    float speed;
    float current_frame;
    ElapsedTime_t start_time;
};

} // namespace ecs::components
