// Loaded into the real game with LD_PRELOAD by the shutdown tests. Reports on
// standard error each deletion of GL objects, whether a GL context was
// current for it, and the deletion of the context itself, so that a test can
// see the order of shutdown from outside the process.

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
