/*
 * Checks graphics::mesh against a GL context. A mesh binds its vertex array, then each addBuffer
 * uploads a list into a new buffer and wires it to the next attribute index, and the vertex count
 * comes from buffers flagged as vertices. Copies share the GL names and destruction makes no GL
 * call, so only unload deletes the objects. draw(instances) must drain pending GL errors before
 * and after the instanced draw and log each as a warning from mesh.cpp.
 */
#include "graphics/mesh.h"

#include "common/gl_context.h"
#include "common/log_capture.h"

#include <cstring>
#include <string>
#include <vector>

using graphics::mesh;
using testing_support::LogCapture;

namespace {

// Queries one property of an attribute in the currently bound vertex array; -1 stays if nothing is
// written.
GLint attribute(GLuint index, GLenum name) {
    GLint value = -1;
    glGetVertexAttribiv(index, name, &value);
    return value;
}

GLint integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

template<typename T>
std::vector<T> bufferContents(GLuint buffer) {
    // Reading back through GL_COPY_READ_BUFFER leaves the array-buffer binding under test
    // untouched; the element count is the byte size over sizeof(T), so 36 bytes of vec3 give 3.
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    GLint size = 0;
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
    std::vector<T> contents(static_cast<std::size_t>(size) / sizeof(T));
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, size, contents.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return contents;
}

// The smallest program that lets the instanced draw run.
GLuint passThroughProgram() {
    // The input at location 0 takes attribute 0, the first buffer addBuffer wires.
    const char* vertex = "#version 410 core\nlayout(location = 0) in vec3 p;\n"
                         "void main() { gl_Position = vec4(p, 1.0); }\n";
    const char* fragment = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    const GLuint program = glCreateProgram();
    for (const auto& [stage, source] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
        const GLuint id = glCreateShader(stage);
        glShaderSource(id, 1, &source, nullptr);
        glCompileShader(id);
        glAttachShader(program, id);
        // Deleting after attaching only marks the shader; it lives on with the program.
        glDeleteShader(id);
    }
    glLinkProgram(program);
    return program;
}

class Mesh : public testing_support::GLTest {
protected:
    void TearDown() override {
        // Unbinds what the mesh leaves bound so later tests start clean.
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        GLTest::TearDown();
    }
};

const std::vector<glm::vec3> TRIANGLE{{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
const std::vector<glm::vec2> UVS{{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};

} // namespace

TEST_F(Mesh, BuffersFeedAttributesInTheOrderTheyWereAdded) {
    mesh m;
    EXPECT_EQ(m.count, 0);
    EXPECT_TRUE(m.vbos.empty());
    m.bind();
    EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(m.vao));

    const std::vector<glm::vec3> layers{{0.5f, 0.5f, 2.0f}, {0.5f, 0.5f, 3.0f}, {0.5f, 0.5f, 4.0f}};
    // addBuffer returns the attribute index, which is the buffer's position in adding order.
    // Component count follows the element type, 3 for vec3 and 2 for vec2, stored as unnormalised
    // floats with stride 0.
    EXPECT_EQ(m.addBuffer(TRIANGLE, true), 0u);
    EXPECT_EQ(m.addBuffer(UVS, false), 1u);
    EXPECT_EQ(m.addBuffer(layers, false), 2u);
    ASSERT_EQ(m.vbos.size(), 3u);
    EXPECT_EQ(m.count, 3);
    // The newest buffer stays bound.
    EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(m.vbos[2]));

    const GLint components[] = {3, 2, 3};
    for (GLuint i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(attribute(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);
        EXPECT_EQ(attribute(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), static_cast<GLint>(m.vbos[i]));
        EXPECT_EQ(attribute(i, GL_VERTEX_ATTRIB_ARRAY_SIZE), components[i]);
        EXPECT_EQ(attribute(i, GL_VERTEX_ATTRIB_ARRAY_TYPE), GL_FLOAT);
        EXPECT_EQ(attribute(i, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED), GL_FALSE);
        EXPECT_EQ(attribute(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 0);
    }
    EXPECT_EQ(bufferContents<glm::vec3>(m.vbos[0]), TRIANGLE);
    EXPECT_EQ(bufferContents<glm::vec2>(m.vbos[1]), UVS);
    EXPECT_EQ(bufferContents<glm::vec3>(m.vbos[2]), layers);
    m.unload();
}

// count comes from the element count of the last buffer flagged as vertices; buffers flagged false
// never change it, and with no vertex buffer it stays 0.
TEST_F(Mesh, VertexCountComesFromTheLastVertexBuffer) {
    const std::vector<glm::vec3> none;
    const std::vector<glm::vec3> five(5, glm::vec3(1.0f));
    const struct {
        const char* name;
        std::vector<std::pair<const std::vector<glm::vec3>*, bool>> buffers;
        GLsizei count;
    } cases[] = {
        {"no vertex buffer", {{&TRIANGLE, false}, {&five, false}}, 0},
        {"empty vertex buffer", {{&none, true}}, 0},
        {"later vertex buffer wins", {{&TRIANGLE, true}, {&five, true}}, 5},
        {"later plain buffer does not count", {{&five, true}, {&TRIANGLE, false}}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mesh m;
        m.bind();
        for (const auto& [data, vertices] : c.buffers) {
            m.addBuffer(*data, vertices);
        }
        EXPECT_EQ(m.count, c.count);
        // Only the empty-vertex-buffer case starts with an empty list, and that buffer is still
        // bound, so its size can be read from GL_ARRAY_BUFFER.
        if (!c.buffers.empty() && c.buffers.front().first->empty()) {
            GLint size = -1;
            glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
            EXPECT_EQ(size, 0) << "an empty list makes an empty buffer";
        }
        m.unload();
    }
}

TEST_F(Mesh, CopiesShareTheGLObjectsUntilOneIsUnloaded) {
    mesh original;
    original.bind();
    original.addBuffer(TRIANGLE, true);
    original.addBuffer(UVS, false);
    glBindVertexArray(0);

    {
        // A copy holds the same vao and vbo names, and letting it go out of scope deletes nothing.
        const mesh copy = original;
        EXPECT_EQ(copy.vao, original.vao);
        EXPECT_EQ(copy.vbos, original.vbos);
        EXPECT_EQ(copy.count, 3);
    }
    // The move leaves original.vao equal to the moved vao but empties original.vbos.
    mesh moved = std::move(original);
    EXPECT_EQ(moved.vao, original.vao);
    EXPECT_TRUE(original.vbos.empty());
    EXPECT_EQ(moved.vbos.size(), 2u);

    // Destroying and moving made no GL call.
    EXPECT_EQ(glIsVertexArray(moved.vao), GL_TRUE);
    for (const GLuint vbo : moved.vbos) {
        EXPECT_EQ(glIsBuffer(vbo), GL_TRUE);
    }

    // unload deletes the vao and every vbo but leaves their names in the fields, so the glIs
    // queries below return false.
    moved.unload();
    EXPECT_EQ(glIsVertexArray(moved.vao), GL_FALSE);
    for (const GLuint vbo : moved.vbos) {
        EXPECT_EQ(glIsBuffer(vbo), GL_FALSE);
    }
}

TEST_F(Mesh, InstancedDrawDrainsErrorsBeforeAndAfterTheDraw) {
    const GLuint program = passThroughProgram();
    glUseProgram(program);
    mesh m;
    m.bind();
    m.addBuffer(TRIANGLE, true);
    glBindVertexArray(0);

    const struct {
        const char* name;
        bool pendingError;
        unsigned int instances;
        std::vector<std::string> messages;
    } cases[] = {
        {"nothing to report", false, 0, {}},
        {"an earlier call's error", true, 0, {"OpenGL Error GL_INVALID_ENUM"}},
        // Past the signed range the GL sees a negative count and rejects the draw.
        {"errors before and from the draw", true, 0x80000000u,
         {"OpenGL Error GL_INVALID_ENUM", "OpenGL Error GL_INVALID_VALUE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pendingError) {
            // An enum the GL rejects leaves GL_INVALID_ENUM pending for draw to find before it
            // draws.
            glEnable(0xFFFF);
        }
        LogCapture log;
        m.draw(c.instances);

        EXPECT_EQ(log.messages(spdlog::level::warn), c.messages);
        EXPECT_EQ(log.lines().size(), c.messages.size());
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.file(), "mesh.cpp");
            EXPECT_EQ(line.function(), "draw");
        }
        if (log.lines().size() == 2) {
            // The drain before the draw sits at a lower line of mesh.cpp than the drain after it.
            EXPECT_LT(std::stoi(log.lines()[0].line()), std::stoi(log.lines()[1].line()))
                << "the second error is reported by the drain after the draw";
        }
        // draw leaves the mesh's vertex array bound and no error pending.
        EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(m.vao));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    glUseProgram(0);
    glDeleteProgram(program);
    m.unload();
}
