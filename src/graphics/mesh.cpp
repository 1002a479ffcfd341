/*
 * Wraps one vertex array object and the vertex buffers attached to it. Each addBuffer uploads one
 * vector of vec2 or vec3 into a new buffer on the next attribute index, so the order of calls
 * fixes the shader locations 0, 1, 2. addBuffer sets attributes on whichever vertex array is
 * bound, so bind must come first.
 */
#include "graphics/mesh.h"

#include "graphics/debug.h"

namespace graphics {

namespace {

// Every attribute is a run of tightly packed 32-bit floats.
template<typename T>
constexpr GLint componentCount = T::length();

static_assert(sizeof(glm::vec2) == 2 * sizeof(float), "glm::vec2 is two packed floats");
static_assert(sizeof(glm::vec3) == 3 * sizeof(float), "glm::vec3 is three packed floats");

} // namespace

mesh::mesh() {
    glGenVertexArrays(1, &vao);
}

void mesh::bind() const {
    glBindVertexArray(vao);
}

template<typename T>
unsigned int mesh::addBuffer(const std::vector<T>& data, bool vertices) {
    // The attribute index is the count of buffers added before, so the first buffer gets 0.
    const auto id = static_cast<unsigned int>(vbos.size());
    buffer_t vbo = 0;
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(T)), data.data(), GL_STATIC_DRAW);
    // Stride 0 and offset 0: the components are read tightly packed from the start of the buffer
    // just bound.
    glVertexAttribPointer(id, componentCount<T>, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(id);
    if (vertices) {
        // Counts vertices, not floats: six vec3 give a count of 6.
        count = static_cast<GLsizei>(data.size());
    }
    vbos.push_back(vbo);
    return id;
}

template unsigned int mesh::addBuffer<glm::vec2>(const std::vector<glm::vec2>&, bool);
template unsigned int mesh::addBuffer<glm::vec3>(const std::vector<glm::vec3>&, bool);

void mesh::draw() const {
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLES, 0, count);
}

void mesh::draw(unsigned int instances) const {
    glBindVertexArray(vao);
    // Errors left by earlier calls are reported here, before the draw adds its own.
    DRAIN_GL_ERRORS();
    // Unlike the plain draw, this reads the vertices as a strip, so four vertices make a quad of
    // two triangles for each instance.
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, count, static_cast<GLsizei>(instances));
    DRAIN_GL_ERRORS();
}

void mesh::unload() {
    // Needs the GL context that created these objects to be current.
    glDeleteVertexArrays(1, &vao);
    for (const buffer_t vbo : vbos) {
        glDeleteBuffers(1, &vbo);
    }
}

} // namespace graphics
