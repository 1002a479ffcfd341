/*
 * Exercises graphics::shader against a live GL context by writing GLSL into a temporary folder,
 * mounting it as the file-system root, loading a program from stage/path pairs, then checking it
 * through GL queries and captured log lines. The tests cover link status and stage order,
 * column-major uniform upload, harmless writes to absent uniforms, the order in which stages are
 * read and compiled, and the logging and exceptions on compile and link failure. One test swaps
 * GLEW's function pointers to script a failing compile. Destroying a shader value leaves its
 * program alive, so every test that loads one calls unload itself.
 */
#include "graphics/shader.h"

#include "common/fatal.h"
#include "common/gl_context.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"

#include <glm/gtc/type_ptr.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using graphics::shader;
using testing_support::LogCapture;

namespace {

// Uses attribute location 0 and the transform uniform; with FRAGMENT it forms a pair that compiles
// and links.
const char* const VERTEX = R"(#version 410 core
layout(location = 0) in vec3 position;
uniform mat4 transform;
void main() {
    gl_Position = transform * vec4(position, 1.0);
}
)";

// declared_but_unused is never read by main, and a later test expects its location to be -1, so
// that test relies on the linker dropping it.
const char* const FRAGMENT = R"(#version 410 core
uniform vec4 tint;
uniform float declared_but_unused;
out vec4 colour;
void main() {
    colour = tint;
}
)";

// Fails to compile in any stage, so it drives every compile-error case below.
const char* const BROKEN = R"(#version 410 core
void main() {
    this is not a shader;
}
)";

// Compiles on its own but calls a function that no stage defines.
const char* const UNLINKABLE_FRAGMENT = R"(#version 410 core
vec4 shade();
out vec4 colour;
void main() {
    colour = shade();
}
)";

// Starts at -1 so that a query that writes nothing is not mistaken for a real count or GL_FALSE.
GLint programInt(GLuint program, GLenum name) {
    GLint value = -1;
    glGetProgramiv(program, name, &value);
    return value;
}

GLint shaderInt(GLuint shaderID, GLenum name) {
    GLint value = -1;
    glGetShaderiv(shaderID, name, &value);
    return value;
}

// Shader sources in a folder mounted as the root of the virtual file system.
class Shader : public testing_support::GLTest {
protected:
    // Tests write their sources first, then mount, then call shader::load, which finds the files
    // through the mounted folder.
    void write(const std::string& name, const std::string& text) { dir.write(name, text); }

    void mount() { sources = std::make_unique<testing_support::MountedSources>(std::vector<std::string>{dir.path()}); }

    // The mount is dropped and no program is left current before the base class tears the context
    // down, so the next test starts from program 0.
    void TearDown() override {
        sources.reset();
        glUseProgram(0);
        GLTest::TearDown();
    }

    testing_support::TempDir dir;
    // Null until mount is called.
    std::unique_ptr<testing_support::MountedSources> sources;
};

} // namespace

TEST_F(Shader, LinksStagesFragmentFirst) {
    write("a.vert", VERTEX);
    write("a.frag", FRAGMENT);
    mount();
    LogCapture log;

    // The vertex pair comes first in the list, yet the checks below find the fragment stage first,
    // so load does not follow the list order.
    const shader program = shader::load({{shader::Vertex, "a.vert"}, {shader::Fragment, "a.frag"}});

    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(programInt(program.programID, GL_LINK_STATUS), GL_TRUE);
    EXPECT_EQ(programInt(program.programID, GL_ATTACHED_SHADERS), 2);
    ASSERT_EQ(program.shaders.size(), 2u);
    // shaders holds the stage IDs in compile order: fragment at index 0, vertex at index 1.
    EXPECT_EQ(shaderInt(program.shaders[0], GL_SHADER_TYPE), GL_FRAGMENT_SHADER);
    EXPECT_EQ(shaderInt(program.shaders[1], GL_SHADER_TYPE), GL_VERTEX_SHADER);
    // Linked stages are kept, not flagged for deletion.
    EXPECT_EQ(shaderInt(program.shaders[0], GL_DELETE_STATUS), GL_FALSE);

    // use makes this program current, which GL_CURRENT_PROGRAM reports back.
    program.use();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), program.programID);
    program.unload();
}

TEST_F(Shader, SetsUniformsOfTheCurrentProgramColumnMajor) {
    write("a.vert", VERTEX);
    write("a.frag", FRAGMENT);
    mount();
    const shader program = shader::load({{shader::Vertex, "a.vert"}, {shader::Fragment, "a.frag"}});
    program.use();

    // glm indexes column first, so i = 5 lands in column 1, row 1 with value 6, and value_ptr
    // walks the same column-major order: element i holds i + 1.
    glm::mat4 transform(1.0f);
    for (int i = 0; i < 16; ++i) {
        transform[i / 4][i % 4] = static_cast<float>(i + 1);
    }
    program.uniform("transform").set(transform);
    program.uniform("tint").set(glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));

    float matrix[16] = {};
    // GL returns the matrix column-major; a transposed upload would make element 1 read 5 instead
    // of 2.
    glGetUniformfv(program.programID, program.uniform("transform").location, matrix);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(matrix[i], glm::value_ptr(transform)[i]) << "element " << i;
    }
    float tint[4] = {};
    glGetUniformfv(program.programID, program.uniform("tint").location, tint);
    EXPECT_EQ(glm::make_vec4(tint), glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
    program.unload();
}

TEST_F(Shader, MissingUniformIsMinusOneAndSettingItIsHarmless) {
    write("a.vert", VERTEX);
    write("a.frag", FRAGMENT);
    mount();
    const shader program = shader::load({{shader::Vertex, "a.vert"}, {shader::Fragment, "a.frag"}});
    program.use();

    // Covers a name the program never declared and one the linker removed; both must report
    // location -1.
    for (const char* name : {"no_such_uniform", "declared_but_unused"}) {
        const graphics::uniform missing = program.uniform(name);
        EXPECT_EQ(missing.location, -1) << name;
        // GL ignores uniform writes to location -1 without raising an error, for ints, floats and
        // matrices alike.
        missing.set(3);
        missing.set(1.5f);
        missing.set(glm::mat4(1.0f));
    }
    // drainGLErrors collects the pending GL errors; an empty list means none of the six set calls
    // raised one.
    EXPECT_EQ(testing_support::drainGLErrors(), std::vector<GLenum>{});
    program.unload();
}

// In "fragment broken, vertex missing" the error is the fragment compile failure, not the missing
// vertex file, and in "both broken" only s.frag is logged: the fragment stage is compiled first
// and load stops at the first failure.
TEST_F(Shader, FragmentStageIsCompiledBeforeTheVertexFileIsRead) {
    const struct {
        const char* name;
        const char* fragment;      // nullptr: the file does not exist
        const char* vertex;
        std::string error;         // the exception's text
        std::string logged;        // the start of the one error line, or empty for none
    } cases[] = {
        {"both broken", BROKEN, BROKEN, "Unrecoverable error", "Failed to compile shader: s.frag\n"},
        {"fragment broken, vertex missing", BROKEN, nullptr, "Unrecoverable error",
         "Failed to compile shader: s.frag\n"},
        {"vertex missing", FRAGMENT, nullptr, "File could not be read: s.vert", ""},
        {"vertex broken", FRAGMENT, BROKEN, "Unrecoverable error", "Failed to compile shader: s.vert\n"},
    };
    // Each case gets its own folder and mount, so one case's files cannot satisfy another's
    // lookup.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir stageDir;
        if (c.fragment != nullptr) {
            stageDir.write("s.frag", c.fragment);
        }
        if (c.vertex != nullptr) {
            stageDir.write("s.vert", c.vertex);
        }
        testing_support::MountedSources mounted({stageDir.path()});
        LogCapture log;

        std::string error;
        // A compile failure surfaces as std::runtime_error and a missing file as
        // std::invalid_argument; either way the text lands in error for comparison.
        try {
            shader::load({{shader::Vertex, "s.vert"}, {shader::Fragment, "s.frag"}});
            ADD_FAILURE() << "load succeeded";
        } catch (const std::runtime_error& e) {
            error = e.what();
        } catch (const std::invalid_argument& e) {
            error = e.what();
            EXPECT_TRUE(c.logged.empty()) << "a missing file is a std::invalid_argument";
        }
        EXPECT_EQ(error, c.error);

        const auto lines = log.lines();
        // When no error line is expected, the log must be completely empty, not merely free of
        // errors.
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::err);
        EXPECT_EQ(lines[0].file(), "shader.cpp");
        EXPECT_EQ(lines[0].function(), "compileAndAttach");
        const std::string message = lines[0].message();
        // The message is the fixed prefix, then the compiler's log, which must not be empty.
        EXPECT_EQ(message.substr(0, c.logged.size()), c.logged);
        EXPECT_GT(message.size(), c.logged.size()) << "the compiler's log follows the line break";
    }
}

// UNLINKABLE_FRAGMENT compiles cleanly but declares shade without defining it, so only the link
// step fails, and the error is logged from load rather than compileAndAttach.
TEST_F(Shader, LinkFailureLogsTheProgramLogAndThrows) {
    write("a.vert", VERTEX);
    write("bad.frag", UNLINKABLE_FRAGMENT);
    mount();
    LogCapture log;

    // expectUnrecoverable runs the lambda and expects the unrecoverable-error exception.
    testing_support::expectUnrecoverable(
        [] { shader::load({{shader::Vertex, "a.vert"}, {shader::Fragment, "bad.frag"}}); });

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_EQ(lines[0].function(), "load");
    const std::string expected = "Linking shaders failed.\n";
    const std::string message = lines[0].message();
    EXPECT_EQ(message.substr(0, expected.size()), expected);
    EXPECT_GT(message.size(), expected.size());
}

namespace {

// Stands in for the driver's glGetShaderiv: every compile fails, and the log
// length is whatever the test says, a broken negative value included.
PFNGLGETSHADERIVPROC realGetShaderiv = nullptr;
// Value the hook reports for GL_INFO_LOG_LENGTH.
GLint scriptedLogLength = 0;
// Counts calls to the info-log hook; the test expects zero.
int infoLogReads = 0;

// Queries other than compile status and log length go to the real function, which must be saved in
// realGetShaderiv before this hook is installed.
void GLAPIENTRY failingGetShaderiv(GLuint shaderID, GLenum name, GLint* value) {
    if (name == GL_COMPILE_STATUS) {
        *value = GL_FALSE;
    } else if (name == GL_INFO_LOG_LENGTH) {
        *value = scriptedLogLength;
    } else {
        realGetShaderiv(shaderID, name, value);
    }
}

// Leaves the buffer untouched and reports an empty log, so any call shows up only in the counter.
void GLAPIENTRY countingGetShaderInfoLog(GLuint, GLsizei, GLsizei* length, GLchar*) {
    ++infoLogReads;
    if (length != nullptr) {
        *length = 0;
    }
}

} // namespace

TEST_F(Shader, CompileFailureWithoutLogEndsInALineBreak) {
    // Both real pointers are kept so they can be restored after each iteration.
    realGetShaderiv = __glewGetShaderiv;
    const PFNGLGETSHADERINFOLOGPROC realGetShaderInfoLog = __glewGetShaderInfoLog;
    const GLuint program = glCreateProgram();

    // Neither a zero nor a negative length may lead to reading the info log or sizing a buffer
    // from it.
    for (const GLint length : {0, -1}) {
        SCOPED_TRACE(length);
        scriptedLogLength = length;
        infoLogReads = 0;
        // Assigning GLEW's pointers redirects glGetShaderiv and glGetShaderInfoLog for the call
        // below.
        __glewGetShaderiv = failingGetShaderiv;
        __glewGetShaderInfoLog = countingGetShaderInfoLog;
        LogCapture log;

        std::string error;
        try {
            graphics::compileAndAttach(program, GL_FRAGMENT_SHADER, "quiet.frag", FRAGMENT);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        // The real functions are restored before any check, so later GL calls in this and other
        // tests reach the driver.
        __glewGetShaderiv = realGetShaderiv;
        __glewGetShaderInfoLog = realGetShaderInfoLog;

        EXPECT_EQ(error, "Unrecoverable error");
        EXPECT_EQ(infoLogReads, 0) << "no log is read when there is none";
        // With no log to append, the message is only the prefix and its trailing line break.
        EXPECT_EQ(log.messages(spdlog::level::err), std::vector<std::string>{"Failed to compile shader: quiet.frag\n"});
        // The failed stage is not attached.
        EXPECT_EQ(programInt(program, GL_ATTACHED_SHADERS), 0);
    }
    // The program was created directly rather than through shader::load, so it is deleted
    // directly.
    glDeleteProgram(program);
}

TEST_F(Shader, ValueCopiesKeepTheProgramUntilUnload) {
    write("a.vert", VERTEX);
    write("a.frag", FRAGMENT);
    mount();

    // Default-constructed, then move-assigned from a loaded shader.
    shader kept;
    {
        shader loaded = shader::load({{shader::Vertex, "a.vert"}, {shader::Fragment, "a.frag"}});
        kept = std::move(loaded);
    }
    // The moved-from value has been destroyed; the program lives on.
    EXPECT_EQ(glIsProgram(kept.programID), GL_TRUE);
    kept.use();
    EXPECT_GE(kept.uniform("tint").location, 0);

    // The stage IDs are copied so they can be checked once unload has run.
    const std::vector<graphics::buffer_t> stages = kept.shaders;
    // unload leaves no program current and deletes the program and each stage, as the checks below
    // confirm.
    kept.unload();
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(glIsProgram(kept.programID), GL_FALSE);
    for (const graphics::buffer_t stage : stages) {
        EXPECT_EQ(glIsShader(stage), GL_FALSE);
    }
}
