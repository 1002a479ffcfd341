#pragma once
// The one hidden 640x480 window with a 4.1 core context that GL tests share.
// gl_test_main opens it before the tests run and closes it after them.

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// Opens the window and context and loads the GL functions; false with a
// reason in `error` when that fails.
bool openGLContext(std::string& error);
void closeGLContext();
SDL_Window* glWindow();

// Every GL test starts with an empty GL error queue and leaves none behind.
class GLTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The GL errors pending now, in order; the queue is empty afterwards.
std::vector<GLenum> drainGLErrors();

// An offscreen 640x480 colour and depth target, bound while it lives, for
// reading back what a draw produced.
class OffscreenTarget {
public:
    OffscreenTarget(int width = 640, int height = 480);
    ~OffscreenTarget();
    OffscreenTarget(const OffscreenTarget&) = delete;
    OffscreenTarget& operator=(const OffscreenTarget&) = delete;

    // RGBA of one pixel; (0, 0) is the bottom left corner.
    std::array<std::uint8_t, 4> pixel(int x, int y) const;

private:
    GLuint framebuffer = 0;
    GLuint colour = 0;
    GLuint depth = 0;
    GLint previous = 0;
};

// RGBA of one pixel of the currently bound read framebuffer.
std::array<std::uint8_t, 4> readPixel(int x, int y);

} // namespace testing_support
