// The window program's command line: information options answered without a
// display, and mistakes refused before any window opens.
#include <gtest/gtest.h>

#include <string>

#include "app/core/global_object.h"
#include "fixtures/build_paths.h"
#include "fixtures/media_fixtures.h"

namespace tavrin {
namespace {

using testing::ProgramPath;
using testing::RunCommand;

struct TCase {
    const char* arguments;
    int status;
    const char* expected;  // in the combined output
};

TEST(WindowProgramTest, InformationOptionsNeedNoDisplayAndMistakesOpenNoWindow) {
    const std::string version = "tavrin " + ProjectVersion() + "\n";
    // With no display at all: a window would fail to start with another
    // status and Qt's own message.
    const std::string environment = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb ";
    const TCase cases[] = {
        {"--version", 0, version.c_str()},
        {"--help", 0, "Usage: tavrin [VIDEO]"},
        {"-h", 0, "--version    show the version and exit"},
        {"-platform offscreen --bogus", 2, "tavrin: unknown option '--bogus'"},
        {"-platform offscreen a.mp4 b.mp4", 2, "tavrin: one video at most"},
    };
    for (const TCase& c : cases) {
        std::string output;
        const int status = RunCommand(
            environment + "'" + ProgramPath("tavrin") + "' " + c.arguments + " 2>&1", &output);
        EXPECT_EQ(status, c.status) << c.arguments << ": " << output;
        EXPECT_NE(output.find(c.expected), std::string::npos) << c.arguments << ": " << output;
    }
}

}  // namespace
}  // namespace tavrin
