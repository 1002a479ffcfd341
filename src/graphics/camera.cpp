/*
 * Camera that keeps a position and yaw and pitch in degrees, and derives Front, Right and Up from
 * them. move and pan multiply their amounts by the time stored by beginFrame, so beginFrame must
 * run each frame before them. orient changes the angles and rebuilds the vectors, and view builds
 * a look-at matrix from them.
 */
#include "graphics/camera.h"

#include <glm/gtc/matrix_transform.hpp>

namespace graphics {

camera::camera(glm::vec3 position, glm::vec3 up, float yaw, float pitch)
    : Position{position},
      Front{0.0f, 0.0f, -1.0f},
      WorldUp{up},
      Yaw{yaw},
      Pitch{pitch},
      MovementSpeed{SPEED},
      MouseSensitivity{SENSITIVITY},
      Zoom{ZOOM} {
    // Replaces the placeholder Front and fills Right and Up from the given angles.
    updateCameraVectors();
}

void camera::beginFrame(float dt) {
    deltaTime = dt;
}

void camera::move(Movement direction, float amount) {
    const float velocity = amount * deltaTime;
    switch (direction) {
    case FORWARD_BACK:
        // A positive amount moves away from where the camera looks.
        Position -= Front * velocity;
        break;
    case UP_DOWN:
        Position += Up * velocity;
        break;
    case LEFT_RIGHT:
        Position += Right * velocity;
        break;
    }
}

void camera::pan(const glm::vec3& direction) {
    Position += direction * deltaTime;
}

// With constrainPitch, pitch stays within ±89 degrees, so Front never lines up with WorldUp and
// their cross product never falls to zero before normalising.
void camera::orient(float xoffset, float yoffset, bool constrainPitch) {
    xoffset *= MouseSensitivity;
    yoffset *= MouseSensitivity;
    Yaw += xoffset;
    Pitch += yoffset;
    if (constrainPitch) {
        if (Pitch > 89.0f) {
            Pitch = 89.0f;
        }
        if (Pitch < -89.0f) {
            Pitch = -89.0f;
        }
    }
    updateCameraVectors();
}

glm::mat4 camera::view() const {
    return glm::lookAt(Position, Position + Front, Up);
}

void camera::updateCameraVectors() {
    glm::vec3 front;
    // Yaw 0 and pitch 0 look along +x; yaw -90 gives cos 0 and sin -1, looking along -z.
    front.x = glm::cos(glm::radians(Yaw)) * glm::cos(glm::radians(Pitch));
    front.y = glm::sin(glm::radians(Pitch));
    front.z = glm::sin(glm::radians(Yaw)) * glm::cos(glm::radians(Pitch));
    Front = glm::normalize(front);
    Right = glm::normalize(glm::cross(Front, WorldUp));
    // Up is rebuilt from Right and Front, so the three vectors stay perpendicular whatever the
    // pitch.
    Up = glm::normalize(glm::cross(Right, Front));
}

} // namespace graphics
