#pragma once
// A GL vertex array with the vertex buffers that feed its attributes: the
// level's merged tiles (plain triangles) and the sprite pool's quad
// (an instanced triangle strip).
//
// A mesh is a plain value: copies name the same GL objects, and neither
// destruction nor a move makes a GL call. The GL objects end only through
// unload, called once for a mesh and all its copies while the context exists.

#include "graphics/shader.h"

#include <GL/glew.h>
#include <glm/glm.hpp>

#include <vector>

namespace graphics {

class mesh {
public:
    // Vertices handed to the GL by both draws; set by addBuffer(..., true).
    GLsizei count = 0;
    buffer_t vao = 0;
    buffer_t ibo = 0;
    // A buffer's place in this list is its vertex attribute index.
    std::vector<buffer_t> vbos;

    // Generates the vertex array without binding it.
    mesh();

    void bind() const;

    // Uploads one tightly packed attribute buffer as the next attribute and
    // returns its index. Bind the mesh first: the attribute set-up is recorded
    // in whichever vertex array is bound. With vertices true the element count
    // becomes the vertex count. Exists for glm::vec2 and glm::vec3.
    template<typename T>
    unsigned int addBuffer(const std::vector<T>& data, bool vertices);

    // count vertices as triangles.
    void draw() const;
    // count vertices as an instanced triangle strip; GL errors pending before
    // the draw and raised by it are logged as warnings.
    void draw(unsigned int instances) const;

    // Deletes the vertex array and the buffers for this mesh and every copy.
    void unload();
};

extern template unsigned int mesh::addBuffer<glm::vec2>(const std::vector<glm::vec2>&, bool);
extern template unsigned int mesh::addBuffer<glm::vec3>(const std::vector<glm::vec3>&, bool);

} // namespace graphics
