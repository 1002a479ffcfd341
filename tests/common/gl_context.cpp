/*
 * Keeps the one SDL window and GL context in file-local pointers. openGLContext fills them and
 * closeGLContext releases and clears them, so closing is harmless after an open that failed part
 * way. GLTest empties the GL error queue before each test and fails the test if any errors are
 * still queued when it ends. OffscreenTarget builds a framebuffer with colour and depth
 * renderbuffers, binds it and sets the viewport, and its destructor rebinds whichever framebuffer
 * was bound before. Its pixel method reads through readPixel, which uses the currently bound
 * framebuffer.
 */
#include "common/gl_context.h"

#include "app/gl_window.h"

namespace testing_support {

namespace {

SDL_Window* window = nullptr;
SDL_GLContext context = nullptr;

} // namespace

bool openGLContext(std::string& error) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) < 0) {
        error = std::string("SDL_Init: ") + SDL_GetError();
        return false;
    }
    // The game's own context, so that what tests draw and read back is what
    // the game would show.
    app::requestGameContext();
    window = SDL_CreateWindow("Quernwick tests", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    // Returns with SDL still initialised and possibly a window already made; the caller's
    // closeGLContext releases whatever exists.
    if (window == nullptr) {
        error = std::string("SDL_CreateWindow: ") + SDL_GetError();
        return false;
    }
    context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        error = std::string("SDL_GL_CreateContext: ") + SDL_GetError();
        return false;
    }
    // Must be set before glewInit under a core profile, or GLEW skips entry points it cannot find
    // through the extension list.
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    if (status != GLEW_OK) {
        error = std::string("glewInit: ") + reinterpret_cast<const char*>(glewGetErrorString(status));
        return false;
    }
    // glewInit can leave an error queued; draining it here keeps the first test's TearDown from
    // failing on it.
    drainGLErrors();
    return true;
}

void closeGLContext() {
    // The context is deleted before its window is destroyed, and each pointer is reset so a second
    // call does nothing.
    if (context != nullptr) {
        SDL_GL_DeleteContext(context);
        context = nullptr;
    }
    if (window != nullptr) {
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    SDL_Quit();
}

SDL_Window* glWindow() { return window; }

std::vector<GLenum> drainGLErrors() {
    std::vector<GLenum> errors;
    // glGetError returns one queued error per call, so the loop runs until GL_NO_ERROR to take
    // them all in order.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        errors.push_back(error);
    }
    return errors;
}

void GLTest::SetUp() {
    drainGLErrors();
}

void GLTest::TearDown() {
    EXPECT_EQ(drainGLErrors(), std::vector<GLenum>{}) << "GL errors left pending by the test";
}

OffscreenTarget::OffscreenTarget(int width, int height) {
    // The old binding is saved so the destructor can restore it; nested targets therefore unwind
    // in reverse order of creation.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glViewport(0, 0, width, height);
}

OffscreenTarget::~OffscreenTarget() {
    // Rebinds the saved framebuffer before the deletes, because deleting the bound one would leave
    // framebuffer 0 bound.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteRenderbuffers(1, &depth);
    glDeleteRenderbuffers(1, &colour);
    glDeleteFramebuffers(1, &framebuffer);
}

std::array<std::uint8_t, 4> OffscreenTarget::pixel(int x, int y) const {
    return readPixel(x, y);
}

std::array<std::uint8_t, 4> readPixel(int x, int y) {
    // Starts zeroed, so a read that writes nothing returns 0, 0, 0, 0.
    std::array<std::uint8_t, 4> rgba{};
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // The pack alignment is set to 1 only for this read and then put back, so the caller's
    // pixel-store state is left unchanged.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    return rgba;
}

} // namespace testing_support
