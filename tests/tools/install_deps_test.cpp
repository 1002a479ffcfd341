// tools/install-deps against stand-ins for the system's id, dpkg-query,
// apt-get and sudo, first on the PATH: nothing is installed for real. apt's
// lock message is only recognised in English, so the script must run apt in
// the C locale whatever the user's, through sudo too.

#include "common/program.h"
#include "common/temp_dir.h"
#include "common/text_match.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using testing_support::ProgramRun;
using testing_support::TempDir;

TEST(InstallDeps, WaitsForAHeldLockUnderATranslatedLocale) {
    const struct {
        const char* name;
        const char* uid;
    } cases[] = {
        {"as root", "0"},
        {"through sudo", "1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bin;
        const std::string calls = bin.file("apt-calls");
        bin.writeScript("id", "#!/bin/sh\necho " + std::string(c.uid) + "\n");
        // Nothing is installed: dpkg has heard of none of the packages.
        bin.writeScript("dpkg-query", "#!/bin/sh\nexit 1\n");
        // sudo resets the environment but keeps the locale.
        bin.writeScript("sudo",
                        "#!/bin/sh\n"
                        "exec env -i PATH=\"$PATH\" LANG=\"$LANG\" LC_ALL=\"$LC_ALL\" \"$@\"\n");
        // Another apt holds the package lists' lock for the first update. In
        // German unless the locale is C, as a translated apt says it.
        bin.writeScript("apt-get",
                        "#!/bin/sh\n"
                        "echo \"$LC_ALL $DEBIAN_FRONTEND $*\" >>'" + calls + "'\n"
                        "if [ \"$LC_ALL\" != C ]; then\n"
                        "  echo 'E: Sperre /var/lib/apt/lists/lock konnte nicht erlangt werden.' >&2\n"
                        "  exit 100\n"
                        "fi\n"
                        "if [ \"$(wc -l <'" + calls + "')\" -eq 1 ]; then\n"
                        "  echo 'E: Could not get lock /var/lib/apt/lists/lock. "
                        "It is held by process 4242 (apt-get)' >&2\n"
                        "  exit 100\n"
                        "fi\n");

        testing_support::ProgramOptions options;
        options.program = testing_support::sourceDir() + "/tools/install-deps";
        // The locale is named by LANG alone: one that is not installed here
        // set in LC_ALL would make bash warn. The shell and the tools are not
        // ours: a sanitized run's preload stays out of them.
        options.unset = {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "QUERNWICK_APT_LOCK_WAIT", "LD_PRELOAD"};
        options.environment = {"LANG=de_DE.UTF-8"};
        testing_support::putFirstOnPath(options, bin.path());
        options.time_limit = std::chrono::seconds(30);
        const ProgramRun run = testing_support::runProgram(options);

        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(testing_support::matchesWhole(
            run.out, R"(Installing: [a-z0-9 .+-]+\nWaiting up to 300 s for another package manager to finish\n)"))
            << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(testing_support::matchesWhole(testing_support::readFile(calls),
                                                  R"(C noninteractive -qq update\n)"
                                                  R"(C noninteractive -qq update\n)"
                                                  R"(C noninteractive -qq -o DPkg::Lock::Timeout=300 install -y )"
                                                  R"(--no-install-recommends [a-z0-9 .+-]+\n)"))
            << testing_support::readFile(calls);
    }
}
