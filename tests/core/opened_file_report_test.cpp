// The log line of a file the window could not open.
#include "app/core/opened_file_report.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(FileLoadErrorLine, NamesTheFileOnceWhateverTheReasonStartsWith) {
    const struct {
        const char* file;
        const char* reason;
        const char* line;
    } cases[] = {
        // The decoder's reasons mostly name the file already.
        {"/m/broken.mp3", "/m/broken.mp3: Invalid argument",
         "***File load error: /m/broken.mp3: Invalid argument"},
        {"/m/a.mp4", "Unknown input format: xyz",
         "***File load error: /m/a.mp4: Unknown input format: xyz"},
        // Another file's name at the front is part of the reason.
        {"/m/a.mp3", "/m/a.mp3.part: No such file or directory",
         "***File load error: /m/a.mp3: /m/a.mp3.part: No such file or directory"},
        {"/m/a.mp3", "/m/a.mp3", "***File load error: /m/a.mp3: /m/a.mp3"},
        {"/m/a.mp3", "", "***File load error: /m/a.mp3: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileLoadErrorLine(c.file, c.reason), c.line) << c.reason;
    }
}

}  // namespace
}  // namespace tavrin
