// fuzz/replay's reading of its arguments: which target replays which files.
// The script runs from a copy of the fuzz folder in a folder of its own,
// where no target is built, so its error line names the target it chose.

#include "common/program.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_support::ProgramRun;
using testing_support::TempDir;

TEST(FuzzReplay, NamesTheTargetOfItsFirstWordOrOfTheFileName) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* target;   // the one the script looks for
    } cases[] = {
        // The second word is a file that happens to share a target's name.
        {"a target, then a file named like another", {"imagesets", "level", "input.toml"}, "imagesets"},
        {"a target, then that file alone", {"buffers", "settings"}, "buffers"},
        {"an artifact's name", {"build-fuzz/artifacts/level-crash-0123abcd"}, "level"},
    };
    TempDir root;
    testing_support::copySourceInto(root, {"fuzz/replay", "fuzz/environment"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ProgramOptions options;
        options.program = root.file("fuzz/replay");
        options.args = c.args;
        // The shell is not ours: a sanitized run's preload stays out of it.
        options.unset = {"LD_PRELOAD"};
        const ProgramRun run = testing_support::runProgram(options);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "fuzz/replay: build-fuzz/fuzz/" + std::string(c.target) +
                               "_fuzzer is not built; fuzz/run builds it\n");
        EXPECT_EQ(run.out, "");
    }
}
