#pragma once
// Steps the frame of every animated entity by game time and writes the image
// it shows into its sprite.
//
// The frame loop gives the system the elapsed game time with setTime before
// the systems run. A frame steps at most once per run, however much time has
// passed: after a long pause the animation resumes instead of racing.

#include "ecs/components/bitmap_animation.h"
#include "ecs/components/sprite.h"
#include "ecs/system.h"
#include "util/types.h"

namespace ecs::systems {

class sprite_animation
    : public ecs::base_system<sprite_animation, ecs::components::bitmap_animation, ecs::components::sprite> {
public:
    sprite_animation() = default;
    ~sprite_animation() override = default;

    void setTime(ElapsedTime_t elapsed_time) { current_time = elapsed_time; }

    void update(ecs::entity, ecs::components::bitmap_animation& animation, ecs::components::sprite& sprite) {
        const ElapsedTime_t elapsed = current_time - animation.start_time;
        const float delta = static_cast<float>(elapsed) * 1e-6f;
        if (delta > animation.speed) {
            animation.current_frame += 1.0f;
            if (animation.current_frame >= animation.max_frames) {
                animation.current_frame = 0.0f;
            }
            // The time beyond `speed` is dropped: the next frame starts now.
            animation.start_time = current_time;
        }
        sprite.image = animation.base_image + animation.current_frame;
    }

private:
    ElapsedTime_t current_time = 0;
};

} // namespace ecs::systems
