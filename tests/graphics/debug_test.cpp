#include "graphics/debug.h"

#include "common/gl_context.h"
#include "common/log_capture.h"

#include <deque>
#include <string>
#include <vector>

using testing_support::LogCapture;

namespace {

// A GL error queue under the test's control, for codes that no GL call can
// be made to raise on demand and for counting the calls the drain makes.
std::deque<GLenum> scriptedErrors;
int getErrorCalls = 0;

GLenum scriptedGetError() {
    ++getErrorCalls;
    if (scriptedErrors.empty()) {
        return GL_NO_ERROR;
    }
    const GLenum error = scriptedErrors.front();
    scriptedErrors.pop_front();
    return error;
}

// The drain expands where it is written, so renaming the GL call here makes
// this one expansion read the scripted queue.
#define glGetError scriptedGetError
void drainScripted(const std::vector<GLenum>& pending) {
    scriptedErrors.assign(pending.begin(), pending.end());
    getErrorCalls = 0;
    DRAIN_GL_ERRORS();
}
#undef glGetError

} // namespace

using GLErrorDrain = testing_support::GLTest;

TEST(GLErrorTable, NamesTheSevenCoreErrors) {
    const std::map<GLenum, std::string> expected{
        {0x0500, "GL_INVALID_ENUM"},     {0x0501, "GL_INVALID_VALUE"},   {0x0502, "GL_INVALID_OPERATION"},
        {0x0503, "GL_STACK_OVERFLOW"},   {0x0504, "GL_STACK_UNDERFLOW"}, {0x0505, "GL_OUT_OF_MEMORY"},
        {0x0506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
    };
    EXPECT_EQ(GL_ERROR_STRINGS, expected);
}

TEST_F(GLErrorDrain, ReportsEachPendingErrorByNameOrNumber) {
    const struct {
        const char* name;
        std::vector<GLenum> pending;
        std::vector<std::string> messages;
    } cases[] = {
        {"nothing pending", {}, {}},
        {"one known code", {GL_INVALID_OPERATION}, {"OpenGL Error GL_INVALID_OPERATION"}},
        // GL_CONTEXT_LOST has no row in the table.
        {"unknown code", {0x0507}, {"OpenGL Error 1287"}},
        {"two pending", {GL_INVALID_VALUE, GL_OUT_OF_MEMORY},
         {"OpenGL Error GL_INVALID_VALUE", "OpenGL Error GL_OUT_OF_MEMORY"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        drainScripted(c.pending);

        // One call per pending error, and one more that finds the queue empty.
        EXPECT_EQ(getErrorCalls, static_cast<int>(c.pending.size()) + 1);
        EXPECT_TRUE(scriptedErrors.empty());
        EXPECT_EQ(log.messages(spdlog::level::warn), c.messages);
        EXPECT_EQ(log.lines().size(), c.messages.size());
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.file(), "debug_test.cpp");
            EXPECT_EQ(line.function(), "drainScripted");
        }
    }
}

TEST_F(GLErrorDrain, ReportsAnEarlierCallsErrorWhereTheDrainIsWritten) {
    LogCapture log;
    // No drain follows this invalid capability; the error waits in the queue.
    glEnable(0xFFFF);

    const int drainLine = __LINE__ + 1;
    DRAIN_GL_ERRORS();

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_EQ(lines[0].message(), "OpenGL Error GL_INVALID_ENUM");
    EXPECT_EQ(lines[0].file(), "debug_test.cpp");
    EXPECT_EQ(lines[0].line(), std::to_string(drainLine));
    EXPECT_EQ(lines[0].function(), "TestBody");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
