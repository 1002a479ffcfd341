#include "graphics/spritepool.h"
#include "math/basic.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The renderer's projection with the identity view.
glm::mat4 rendererProjection() {
    return glm::perspective(glm::radians(60.0f), 640.0f / 480.0f, 0.1f, 100.0f);
}

float side(const glm::vec4& plane, const glm::vec3& p) {
    return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w;
}

} // namespace

TEST(Frustum, PlanesComeFarNearRightLeftTopBottom) {
    const math::frustum frustum(rendererProjection());

    // Each point lies beyond exactly one plane, whose index is given.
    const struct {
        glm::vec3 point;
        int outside;
    } cases[] = {
        {{0.0f, 0.0f, -101.0f}, 0},  // far
        {{0.0f, 0.0f, -0.05f}, 1},   // near
        {{10.0f, 0.0f, -5.0f}, 2},   // right
        {{-10.0f, 0.0f, -5.0f}, 3},  // left
        {{0.0f, 10.0f, -5.0f}, 4},   // top
        {{0.0f, -10.0f, -5.0f}, 5},  // bottom
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 6; ++i) {
            const float s = side(frustum.planes[static_cast<std::size_t>(i)], c.point);
            if (i == c.outside) {
                EXPECT_LT(s, 0.0f) << "plane " << i << " should reject the point beyond plane " << c.outside;
            } else {
                EXPECT_GT(s, 0.0f) << "plane " << i << " should keep the point beyond plane " << c.outside;
            }
        }
    }
}

TEST(Frustum, PlanesAreUnitLengthAsWholeFourVectors) {
    const math::frustum frustum(rendererProjection());
    for (const glm::vec4& plane : frustum.planes) {
        EXPECT_NEAR(glm::length(plane), 1.0f, 1e-6f);
    }
    // The far plane's normal is short after the whole-vector scaling, which
    // is what lets a radius-1 sphere reach far beyond it.
    EXPECT_LT(glm::length(glm::vec3(frustum.planes[0])), 0.02f);
}

TEST(Frustum, SphereTestKeepsWhatTheRendererProjectionSees) {
    const math::frustum frustum(rendererProjection());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        glm::vec3 position;
        std::int32_t outside;
    } cases[] = {
        {{0.0f, 0.0f, 0.0f}, 0},      // the sphere reaches across the near plane
        {{0.0f, 0.0f, -5.0f}, 0},
        {{0.0f, 0.0f, 5.0f}, 1},      // behind the camera
        {{100.0f, 0.0f, -5.0f}, 1},   // beyond the right plane
        {{0.0f, 0.0f, -150.0f}, 0},   // the scaled far plane reaches about 100 units further
        {{0.0f, 0.0f, -201.0f}, 1},
        {{nan, 0.0f, -5.0f}, 0},      // comparisons with NaN are false
    };
    std::vector<graphics::Sprite> sprites;
    for (const auto& c : cases) {
        sprites.push_back(graphics::Sprite{c.position, 0.0f});
    }

    // Results are appended after whatever the vector already holds.
    std::vector<std::int32_t> results{7};
    graphics::cull_spheres(sprites.cbegin(), sprites.size(), results, frustum.planes);

    ASSERT_EQ(results.size(), sprites.size() + 1);
    EXPECT_EQ(results[0], 7);
    for (std::size_t i = 0; i < sprites.size(); ++i) {
        const glm::vec3& p = cases[i].position;
        EXPECT_EQ(results[i + 1], cases[i].outside) << "(" << p.x << ", " << p.y << ", " << p.z << ")";
    }
}
