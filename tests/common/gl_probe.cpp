// Loaded into the real game with LD_PRELOAD by the end-to-end tests. Reports
// on standard error each deletion of GL objects, whether a GL context was
// current for it, and the deletion of the context itself, so that a test can
// see the order of shutdown from outside the process. It also reports what
// each frame draws: every sprite upload as "upload N: K records", with the
// records themselves for the first uploads (as many as the environment
// variable QUERNWICK_PROBE_RECORDS says, 1 when it is unset), and the sprite
// program's view matrix whenever it differs from the one set before.

#include <GL/glew.h>
#include <GL/glx.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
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
PFNGLUSEPROGRAMPROC use_program = nullptr;
PFNGLGETUNIFORMLOCATIONPROC get_uniform_location = nullptr;
PFNGLUNIFORMMATRIX4FVPROC uniform_matrix4fv = nullptr;

long uploads = 0;
GLuint current_program = 0;
GLuint view_program = 0;
GLint view_location = -1;
GLfloat last_view[16] = {};
bool view_reported = false;

long recordedUploads() {
    static const long count = [] {
        const char* text = std::getenv("QUERNWICK_PROBE_RECORDS");
        return text != nullptr ? std::strtol(text, nullptr, 10) : 1L;
    }();
    return count;
}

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

// Sprite records are four floats: x, y, z and the image layer. The sprite
// pool first orphans the buffer's store with a null upload, then fills it.
void GLAPIENTRY probeBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    if (target == GL_TEXTURE_BUFFER && data != nullptr) {
        ++uploads;
        const GLsizeiptr records = size / static_cast<GLsizeiptr>(4 * sizeof(float));
        std::fprintf(stderr, "gl-probe: upload %ld: %ld records\n", uploads, static_cast<long>(records));
        const auto* floats = static_cast<const float*>(data);
        for (GLsizeiptr i = 0; uploads <= recordedUploads() && i < records * 4; i += 4) {
            std::fprintf(stderr, "gl-probe: sprite %.9g %.9g %.9g %.9g\n", floats[i], floats[i + 1], floats[i + 2],
                         floats[i + 3]);
        }
    }
    buffer_data(target, size, data, usage);
}

void GLAPIENTRY probeUseProgram(GLuint program) {
    current_program = program;
    use_program(program);
}

GLint GLAPIENTRY probeGetUniformLocation(GLuint program, const GLchar* name) {
    const GLint location = get_uniform_location(program, name);
    // Only the sprite program has a uniform of this name.
    if (std::strcmp(name, "view") == 0) {
        view_program = program;
        view_location = location;
    }
    return location;
}

void GLAPIENTRY probeUniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value) {
    if (current_program == view_program && location == view_location && location >= 0 && count == 1 &&
        (!view_reported || std::memcmp(value, last_view, sizeof last_view) != 0)) {
        view_reported = true;
        std::memcpy(last_view, value, sizeof last_view);
        // One write for the whole line.
        char line[16 * 20 + 32] = "gl-probe: view";
        std::size_t used = std::strlen(line);
        for (int i = 0; i < 16; ++i) {
            used += static_cast<std::size_t>(std::snprintf(line + used, sizeof line - used, " %.9g", value[i]));
        }
        std::fprintf(stderr, "%s\n", line);
    }
    uniform_matrix4fv(location, count, transpose, value);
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
    if (std::strcmp(text, "glUseProgram") == 0) {
        use_program = reinterpret_cast<PFNGLUSEPROGRAMPROC>(function);
        return reinterpret_cast<__GLXextFuncPtr>(probeUseProgram);
    }
    if (std::strcmp(text, "glGetUniformLocation") == 0) {
        get_uniform_location = reinterpret_cast<PFNGLGETUNIFORMLOCATIONPROC>(function);
        return reinterpret_cast<__GLXextFuncPtr>(probeGetUniformLocation);
    }
    if (std::strcmp(text, "glUniformMatrix4fv") == 0) {
        uniform_matrix4fv = reinterpret_cast<PFNGLUNIFORMMATRIX4FVPROC>(function);
        return reinterpret_cast<__GLXextFuncPtr>(probeUniformMatrix4fv);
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
