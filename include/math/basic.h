#pragma once
// The view frustum of a view-projection matrix as six clip planes, for
// culling bounding spheres against what the camera sees.

#include <glm/glm.hpp>

#include <array>

namespace math {

// Planes in the order far, near, right, left, top, bottom. A plane
// (a, b, c, d) keeps the points with a*x + b*y + c*z + d >= 0 inside. Each is
// scaled to unit length as a whole 4-vector, not by its normal, so distances
// measured against it are in those scaled units.
struct frustum {
    std::array<glm::vec4, 6> planes;

    explicit frustum(const glm::mat4& m) {
        // Row k of the matrix; glm stores columns.
        const auto row = [&m](int k) { return glm::vec4(m[0][k], m[1][k], m[2][k], m[3][k]); };
        const glm::vec4 r0 = row(0);
        const glm::vec4 r1 = row(1);
        const glm::vec4 r2 = row(2);
        const glm::vec4 r3 = row(3);
        planes[0] = r3 - r2;
        planes[1] = r3 + r2;
        planes[2] = r3 - r0;
        planes[3] = r3 + r0;
        planes[4] = r3 - r1;
        planes[5] = r3 + r1;
        for (glm::vec4& plane : planes) {
            plane = glm::normalize(plane);
        }
    }
};

} // namespace math
