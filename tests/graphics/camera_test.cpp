/*
 * Checks graphics::camera's default state and view matrix, pitch clamping in orient, and the two
 * kinds of translation: move along the camera's own axes and pan along world axes. Move and pan
 * are both scaled by the duration last passed to beginFrame, which orient ignores. Table-driven
 * cases build a fresh camera for each row, so no angle or position carries over between rows.
 */
#include "graphics/camera.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Compares each component against an absolute tolerance, because the axes come from sines and
// cosines and are seldom exact.
void expectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace

TEST(Camera, DefaultsLookDownNegativeZFromAboveTheOrigin) {
    const graphics::camera camera;

    expectNear(camera.Position, {0.0f, 1.0f, 2.0f});
    expectNear(camera.WorldUp, {0.0f, 1.0f, 0.0f});
    EXPECT_EQ(camera.Yaw, -90.0f);
    EXPECT_EQ(camera.Pitch, 0.0f);
    EXPECT_EQ(camera.MovementSpeed, 2.5f);
    EXPECT_EQ(camera.MouseSensitivity, 0.1f);
    EXPECT_EQ(camera.Zoom, 45.0f);
    expectNear(camera.Front, {0.0f, 0.0f, -1.0f}, 1e-7f);
    expectNear(camera.Right, {1.0f, 0.0f, 0.0f}, 1e-7f);
    expectNear(camera.Up, {0.0f, 1.0f, 0.0f}, 1e-7f);

    // With no rotation the view matrix is only the negated position: a camera at (0, 1, 2) gives a
    // translation by (0, -1, -2).
    const glm::mat4 expected = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.0f, -2.0f));
    const glm::mat4 view = camera.view();
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            EXPECT_NEAR(view[column][row], expected[column][row], 1e-6f) << "column " << column << " row " << row;
        }
    }
}

// The y offset is scaled by the 0.1 sensitivity, so 900 asks for 90 degrees and is clamped to 89,
// while 300 gives 30. Front.y must stay equal to the sine of the pitch.
TEST(Camera, ConstrainedPitchStopsAtEightyNineDegrees) {
    const struct {
        float yoffset;
        bool constrain;
        float pitch;
    } cases[] = {
        {900.0f, true, 89.0f},     // 90 is over the limit
        {890.0f, true, 89.0f},     // exactly at the limit stays
        {-1000.0f, true, -89.0f},
        {-890.0f, true, -89.0f},
        {1000.0f, false, 100.0f},  // unconstrained passes the pole
        {300.0f, true, 30.0f},
    };
    for (const auto& c : cases) {
        graphics::camera camera;
        camera.orient(0.0f, c.yoffset, c.constrain);
        EXPECT_FLOAT_EQ(camera.Pitch, c.pitch) << "yoffset " << c.yoffset << " constrain " << c.constrain;
        EXPECT_NEAR(camera.Front.y, std::sin(glm::radians(c.pitch)), 1e-6f) << "yoffset " << c.yoffset;
    }
}

// An x offset of 10 times the 0.1 sensitivity adds one degree, so the default yaw of -90 becomes
// -89 whatever dt is.
TEST(Camera, OrientTurnsBySensitivityWhateverTheFrameTime) {
    for (const float dt : {0.0f, 0.5f, 3.0f}) {
        graphics::camera camera;
        camera.beginFrame(dt);
        camera.orient(10.0f, 0.0f, true);
        EXPECT_FLOAT_EQ(camera.Yaw, -89.0f) << "dt " << dt;
        EXPECT_EQ(camera.Pitch, 0.0f) << "dt " << dt;
    }

    // The derived axes follow the new angles: a yaw of 0 looks along +x.
    graphics::camera camera;
    // Here 900 times 0.1 is 90 degrees, which turns the yaw from -90 to 0. Right is then Front
    // crossed with world up, which is (0, 0, 1).
    camera.orient(900.0f, 0.0f, true);
    expectNear(camera.Front, {1.0f, 0.0f, 0.0f});
    expectNear(camera.Right, {0.0f, 0.0f, 1.0f});
    expectNear(camera.Up, {0.0f, 1.0f, 0.0f});
}

// Offset is amount times dt along the chosen axis, with no MovementSpeed factor. Forward uses
// -Front, so dt 0.5 and amount 1 move +0.5 in z, and an unknown direction leaves the camera still.
TEST(Camera, MoveAlongOwnAxesScaledByFrameTime) {
    const float half = std::sqrt(3.0f) / 2.0f;
    const struct {
        const char* name;
        float pitch;
        float dt;
        int direction;
        float amount;
        glm::vec3 offset;
    } cases[] = {
        {"first frame has no duration", 0.0f, 0.0f, graphics::camera::FORWARD_BACK, 1.0f, {0.0f, 0.0f, 0.0f}},
        {"positive forward moves backwards", 0.0f, 0.5f, graphics::camera::FORWARD_BACK, 1.0f, {0.0f, 0.0f, 0.5f}},
        {"up", 0.0f, 0.5f, graphics::camera::UP_DOWN, 2.0f, {0.0f, 1.0f, 0.0f}},
        {"right", 0.0f, 0.25f, graphics::camera::LEFT_RIGHT, -4.0f, {-1.0f, 0.0f, 0.0f}},
        {"unknown direction", 0.0f, 1.0f, 7, 1.0f, {0.0f, 0.0f, 0.0f}},
        // Pitched up by 30 degrees: the camera's own axes, not the world's.
        {"pitched forward", 30.0f, 1.0f, graphics::camera::FORWARD_BACK, -1.0f, {0.0f, 0.5f, -half}},
        {"pitched up", 30.0f, 1.0f, graphics::camera::UP_DOWN, 1.0f, {0.0f, half, 0.5f}},
    };
    for (const auto& c : cases) {
        graphics::camera camera(glm::vec3(0.0f, 1.0f, 2.0f), glm::vec3(0.0f, 1.0f, 0.0f), graphics::YAW, c.pitch);
        camera.beginFrame(c.dt);
        const glm::vec3 front = camera.Front;
        camera.move(static_cast<graphics::camera::Movement>(c.direction), c.amount);
        SCOPED_TRACE(c.name);
        expectNear(camera.Position - glm::vec3(0.0f, 1.0f, 2.0f), c.offset);
        // Moving never turns the camera.
        expectNear(camera.Front, front, 0.0f);
    }
}

// Pan adds direction times dt in world space, ignoring pitch: dt 0.5 turns (2, 4, -6) into (1, 2,
// -3).
TEST(Camera, PanAlongWorldAxesScaledByFrameTime) {
    const struct {
        float pitch;
        float dt;
        glm::vec3 direction;
        glm::vec3 offset;
    } cases[] = {
        {0.0f, 0.0f, {2.0f, 4.0f, -6.0f}, {0.0f, 0.0f, 0.0f}},
        {0.0f, 0.5f, {2.0f, 4.0f, -6.0f}, {1.0f, 2.0f, -3.0f}},
        {45.0f, 0.5f, {0.0f, 2.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        graphics::camera camera(glm::vec3(0.0f, 1.0f, 2.0f), glm::vec3(0.0f, 1.0f, 0.0f), graphics::YAW, c.pitch);
        camera.beginFrame(c.dt);
        camera.pan(c.direction);
        SCOPED_TRACE(testing::Message() << "dt " << c.dt << " pitch " << c.pitch);
        expectNear(camera.Position - glm::vec3(0.0f, 1.0f, 2.0f), c.offset);
    }
}
