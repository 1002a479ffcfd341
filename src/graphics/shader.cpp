/*
 * Builds OpenGL shader programs from GLSL files and sets their uniforms. shader::load reads each
 * stage's file, compiles it, attaches it to one program and links that program. A failed compile
 * or link logs the GL's info log and throws std::runtime_error. A uniform holds only a location,
 * and its set calls act on whichever program is current, so the owning shader's use() must come
 * first. unload detaches and deletes the stages it kept, then the program.
 */
#include "graphics/shader.h"

#include "util/helpers.h"
#include "util/logging.h"

#include <glm/gtc/type_ptr.hpp>

#include <stdexcept>

namespace graphics {

namespace {

// Built once, on the first call, as a function-local static.
const std::map<shader::types, GLenum>& shaderTypes() {
    static const std::map<shader::types, GLenum> table{
        {shader::Fragment, GL_FRAGMENT_SHADER},
        {shader::Vertex, GL_VERTEX_SHADER},
        {shader::Geometry, GL_GEOMETRY_SHADER},
        {shader::TessControl, GL_TESS_CONTROL_SHADER},
        {shader::TessEval, GL_TESS_EVALUATION_SHADER},
    };
    return table;
}

// The reported length counts the terminating zero; 0 (or a driver's nonsense
// negative value) means there is no log, and the text is then empty.
template<typename GetLength, typename GetLog>
std::string infoLog(GLuint object, GetLength getLength, GetLog getLog) {
    GLint length = 0;
    getLength(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    getLog(object, length, &written, text.data());
    // The clamp keeps the string within the buffer and drops the zero terminator. For example,
    // length 12 with 11 characters written leaves an 11-character text.
    text.resize(static_cast<std::size_t>(glm::clamp(written, 0, length)));
    return text;
}

} // namespace

// The stage is attached only after a successful compile. On failure, the log names the file and
// the GL's messages, and the call throws before attaching.
buffer_t compileAndAttach(buffer_t shaderProgram, GLenum shaderType, const std::string& filename,
                          const std::string& shaderSource) {
    const buffer_t shaderID = glCreateShader(shaderType);
    // The length is passed explicitly, so the text needs no terminating zero.
    const GLchar* source = shaderSource.data();
    const GLint length = static_cast<GLint>(shaderSource.size());
    glShaderSource(shaderID, 1, &source, &length);
    glCompileShader(shaderID);

    GLint status = GL_FALSE;
    glGetShaderiv(shaderID, GL_COMPILE_STATUS, &status);
    if (status != GL_FALSE) {
        glAttachShader(shaderProgram, shaderID);
        return shaderID;
    }

    const std::string log = infoLog(shaderID, glGetShaderiv, glGetShaderInfoLog);
    spdlog::error("({}:{}:{}) Failed to compile shader: {}\n{}", SOURCE_LOCATION, filename, log);
    throw std::runtime_error("Unrecoverable error");
}

shader shader::load(const std::map<types, std::string>& shaderFiles) {
    const auto& stages = shaderTypes();
    const buffer_t program = glCreateProgram();
    std::vector<buffer_t> compiled;
    // The map is ordered by stage, so the fragment stage is compiled first.
    for (const auto& [type, filename] : shaderFiles) {
        // at() throws std::out_of_range for a stage that has no GL enum in the table.
        const GLenum stage = stages.at(type);
        const std::string source = helpers::readToString(filename);
        // The stage ids are kept so that unload can detach and delete them.
        compiled.push_back(compileAndAttach(program, stage, filename, source));
    }

    // Linking happens only after every stage is attached; a compile failure has already thrown
    // before this point.
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_FALSE) {
        const std::string log = infoLog(program, glGetProgramiv, glGetProgramInfoLog);
        spdlog::error("({}:{}:{}) Linking shaders failed.\n{}", SOURCE_LOCATION, log);
        throw std::runtime_error("Unrecoverable error");
    }

    shader result;
    result.programID = program;
    result.shaders = std::move(compiled);
    return result;
}

void shader::use() const {
    glUseProgram(programID);
}

graphics::uniform shader::uniform(const std::string& name) const {
    // The GL returns -1 for a name the program lacks or has optimised away. Setting location -1 is
    // silently ignored, so a misspelt name shows no error.
    return graphics::uniform{glGetUniformLocation(programID, name.c_str())};
}

void shader::bindUnfiromBlock(const std::string& blockName, GLuint bindingPoint) const {
    const GLuint index = glGetUniformBlockIndex(programID, blockName.c_str());
    glUniformBlockBinding(programID, index, bindingPoint);
}

void shader::unload() const {
    // The program is unbound first, because the GL defers deleting a program that is still
    // current.
    glUseProgram(0);
    for (const buffer_t stage : shaders) {
        glDetachShader(programID, stage);
        glDeleteShader(stage);
    }
    glDeleteProgram(programID);
}

// Used for sampler uniforms as well, which take a texture unit number.
void uniform::set(int value) const {
    glUniform1i(location, value);
}

void uniform::set(float value) const {
    glUniform1f(location, value);
}

void uniform::set(const glm::vec2& value) const {
    glUniform2fv(location, 1, glm::value_ptr(value));
}

void uniform::set(const glm::vec3& value) const {
    glUniform3fv(location, 1, glm::value_ptr(value));
}

void uniform::set(const glm::vec4& value) const {
    glUniform4fv(location, 1, glm::value_ptr(value));
}

void uniform::set(const glm::mat2& value) const {
    glUniformMatrix2fv(location, 1, GL_FALSE, glm::value_ptr(value));
}

void uniform::set(const glm::mat3& value) const {
    glUniformMatrix3fv(location, 1, GL_FALSE, glm::value_ptr(value));
}

void uniform::set(const glm::mat4& value) const {
    // GL_FALSE means no transpose, because glm stores matrices column-major, as the GL expects.
    glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value));
}

} // namespace graphics
