// Loaded into the real game with LD_PRELOAD by the end-to-end tests. Reports
// on standard error each deletion of GL objects, whether a GL context was
// current for it, and the deletion of the context itself, so that a test can
// see the order of shutdown from outside the process; and the records of the
// first sprite upload, so that it can see the world the game built.

#include <GL/glew.h>
#include <GL/glx.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

bool context_deleted = false;

void report(const char* call) {
    std::fprintf(stderr, "gl-probe: %s%s%s\n", call, glXGetCurrentContext() != nullptr ? "" : " without a context",
                 context_deleted ? " after the context was deleted" : "");
}

template<typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

PFNGLDELETEVERTEXARRAYSPROC delete_vertex_arrays = nullptr;
PFNGLDELETEBUFFERSPROC delete_buffers = nullptr;
PFNGLDELETEPROGRAMPROC delete_program = nullptr;
PFNGLBUFFERDATAPROC buffer_data = nullptr;
bool sprites_reported = false;

void GLAPIENTRY probeDeleteVertexArrays(GLsizei n, const GLuint* arrays) {
    report("glDeleteVertexArrays");
    delete_vertex_arrays(n, arrays);
}

void GLAPIENTRY probeDeleteBuffers(GLsizei n, const GLuint* buffers) {
    report("glDeleteBuffers");
    delete_buffers(n, buffers);
}

void GLAPIENTRY probeDeleteProgram(GLuint program) {
    report("glDeleteProgram");
    delete_program(program);
}

// Sprite records are four floats: x, y, z and the image layer.
void GLAPIENTRY probeBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    if (target == GL_TEXTURE_BUFFER && data != nullptr && !sprites_reported) {
        sprites_reported = true;
        const auto* floats = static_cast<const float*>(data);
        for (GLsizeiptr i = 0; i + 4 <= size / static_cast<GLsizeiptr>(sizeof(float)); i += 4) {
            std::fprintf(stderr, "gl-probe: sprite %.9g %.9g %.9g %.9g\n", floats[i], floats[i + 1], floats[i + 2],
                         floats[i + 3]);
        }
    }
    buffer_data(target, size, data, usage);
}

} // namespace

extern "C" {

void GLAPIENTRY glDeleteTextures(GLsizei n, const GLuint* textures) {
    static const auto real = next<void(GLAPIENTRY*)(GLsizei, const GLuint*)>("glDeleteTextures");
    report("glDeleteTextures");
    real(n, textures);
}

// The extension loader asks for the newer entry points by name.
__GLXextFuncPtr glXGetProcAddressARB(const GLubyte* name) {
    static const auto real = next<__GLXextFuncPtr (*)(const GLubyte*)>("glXGetProcAddressARB");
    const __GLXextFuncPtr function = real(name);
    const char* text = reinterpret_cast<const char*>(name);
    if (std::strcmp(text, "glDeleteVertexArrays") == 0) {
        delete_vertex_arrays = reinterpret_cast<PFNGLDELETEVERTEXARRAYSPROC>(function);
        return reinterpret_cast<__GLXextFuncPtr>(probeDeleteVertexArrays);
    }
    if (std::strcmp(text, "glDeleteBuffers") == 0) {
        delete_buffers = reinterpret_cast<PFNGLDELETEBUFFERSPROC>(function);
        return reinterpret_cast<__GLXextFuncPtr>(probeDeleteBuffers);
    }
    if (std::strcmp(text, "glBufferData") == 0) {
        buffer_data = reinterpret_cast<PFNGLBUFFERDATAPROC>(function);
        return reinterpret_cast<__GLXextFuncPtr>(probeBufferData);
    }
    if (std::strcmp(text, "glDeleteProgram") == 0) {
        delete_program = reinterpret_cast<PFNGLDELETEPROGRAMPROC>(function);
        return reinterpret_cast<__GLXextFuncPtr>(probeDeleteProgram);
    }
    return function;
}

void SDL_GL_DeleteContext(void* context) {
    static const auto real = next<void (*)(void*)>("SDL_GL_DeleteContext");
    std::fprintf(stderr, "gl-probe: SDL_GL_DeleteContext\n");
    real(context);
    context_deleted = true;
}

} // extern "C"
