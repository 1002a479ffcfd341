#include "app/data_sources.h"
#include "physfs/physfs.hpp"
#include "util/helpers.h"

#include "common/log_capture.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>

using testing_support::LogCapture;
using testing_support::MountedSources;
using testing_support::TempDir;

namespace {

std::string errorOf(const std::string& name) {
    try {
        helpers::readToString(name);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(SetupPhysFS, MountsSourcesInOrderAndTheFirstOneWins) {
    TempDir first;
    TempDir second;
    first.write("buffers.toml", "first");
    second.write("buffers.toml", "second");
    second.write("only-second.txt", "from second");

    LogCapture log;
    setupPhysFS(nullptr, {first.path(), "/does/not/exist", second.path()});
    EXPECT_EQ(helpers::readToString("buffers.toml"), "first");
    EXPECT_EQ(helpers::readToString("only-second.txt"), "from second");
    EXPECT_EQ(log.messages(spdlog::level::debug),
              (std::vector<std::string>{"Adding " + first.path() + " to search path",
                                        "Adding /does/not/exist to search path",
                                        "Adding " + second.path() + " to search path"}));
    PhysFS::deinit();
}

TEST(SetupPhysFS, NoSourcesMountsNothing) {
    setupPhysFS(nullptr, {});
    EXPECT_EQ(errorOf("gamecontrollerdb.txt"), "File could not be read: gamecontrollerdb.txt");
    PhysFS::deinit();
}

TEST(ReadToString, ReturnsEveryByteOfTheFile) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 256 * 300; ++i) {
        bytes.push_back(static_cast<char>(i % 256));
    }
    bytes += std::string("\r\n\0\xff", 4); // line ends and bytes 0 and 255 pass unchanged
    dir.write("maps/binary.bin", bytes);
    dir.write("empty.txt", "");
    MountedSources sources({dir.path()});

    EXPECT_EQ(helpers::readToString("maps/binary.bin"), bytes);
    EXPECT_EQ(helpers::readToString("empty.txt"), "");
}

TEST(ReadToString, ReportsMissingFilesAndDirectories) {
    TempDir dir;
    dir.mkdir("shaders");
    MountedSources sources({dir.path()});

    EXPECT_EQ(errorOf("missing.toml"), "File could not be read: missing.toml");
    EXPECT_EQ(errorOf("shaders"), "file not found: shaders");
}
