#pragma once
// The game's single fly camera, steered by yaw and pitch in degrees.
//
// Registered once in the service locator at start-up; the frame loop gives it
// the previous frame's duration and moves, pans and turns it from the game
// controller; the renderer takes its view matrix once per frame. Pure
// arithmetic: no GL.

#include <glm/glm.hpp>

namespace graphics {

constexpr float YAW = -90.0f;
constexpr float PITCH = 0.0f;
constexpr float SPEED = 2.5f;
constexpr float SENSITIVITY = 0.1f;
constexpr float ZOOM = 45.0f;

class camera {
public:
    enum Movement : int {
        FORWARD_BACK = 0,
        UP_DOWN = 1,
        LEFT_RIGHT = 2,
    };

    glm::vec3 Position;
    glm::vec3 Front;
    glm::vec3 Up;
    glm::vec3 Right;
    glm::vec3 WorldUp;
    float Yaw;
    float Pitch;
    float MovementSpeed;
    float MouseSensitivity;
    float Zoom;
    float deltaTime = 0.0f;

    camera(glm::vec3 position = glm::vec3(0.0f, 1.0f, 2.0f), glm::vec3 up = glm::vec3(0.0f, 1.0f, 0.0f),
           float yaw = YAW, float pitch = PITCH);

    // The previous frame's duration in seconds; move and pan scale by it.
    void beginFrame(float dt);

    // Along one of the camera's own axes, amount units per second.
    void move(Movement direction, float amount);

    // Along the world axes, direction units per second.
    void pan(const glm::vec3& direction);

    // Turns by the offsets times the sensitivity, whatever the frame time.
    void orient(float xoffset, float yoffset, bool constrainPitch = true);

    glm::mat4 view() const;

private:
    void updateCameraVectors();
};

} // namespace graphics
