#pragma once
// Shader programs and their uniforms.
//
// graphics::shader::load reads one source file per pipeline stage through the
// virtual file system, compiles and attaches each stage and links the program.
// The renderer builds its programs once at start-up and keeps them; a shader
// is a plain value, so copying, moving or destroying it makes no GL call and
// only unload releases the GL program. A missing file, a stage that does not
// compile or a program that does not link ends the load with an exception.

#include <GL/glew.h>
#include <glm/glm.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace graphics {

// The name of a GL object.
using buffer_t = GLuint;

// A uniform location of some program; -1 when the program has no active
// uniform of that name, and then every set is ignored by GL. A set acts on
// whatever program is current, so make the program current first.
struct uniform {
    GLint location = -1;

    void set(int value) const;
    void set(float value) const;
    void set(const glm::vec2& value) const;
    void set(const glm::vec3& value) const;
    void set(const glm::vec4& value) const;
    void set(const glm::mat2& value) const;
    void set(const glm::mat3& value) const;
    void set(const glm::mat4& value) const;
};

class shader {
public:
    // Stages in the order load compiles them: the fragment stage first.
    enum types : std::int32_t {
        Fragment = 0,
        Vertex = 1,
        Geometry = 2,
        TessControl = 3,
        TessEval = 4,
    };

    buffer_t programID = 0;
    // The attached stages, in the order they were compiled.
    std::vector<buffer_t> shaders;

    // Builds a program from one file per stage. Throws std::invalid_argument
    // for a missing file and std::runtime_error("Unrecoverable error") after
    // logging a compile or link failure; nothing made so far is released.
    static shader load(const std::map<types, std::string>& shaderFiles);

    void use() const;
    // Looks the location up anew on every call; callers keep the result.
    graphics::uniform uniform(const std::string& name) const;
    void bindUnfiromBlock(const std::string& blockName, GLuint bindingPoint) const;
    // Detaches and deletes the stages, then deletes the program.
    void unload() const;
};

// Compiles one stage from its source text and attaches it to the program;
// returns the stage's shader name. filename only names the stage in the
// failure message. Throws std::runtime_error("Unrecoverable error") after
// logging the compile log; the failed shader is left as it is.
buffer_t compileAndAttach(buffer_t shaderProgram, GLenum shaderType, const std::string& filename,
                          const std::string& shaderSource);

} // namespace graphics
