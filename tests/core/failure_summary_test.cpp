// The one-line reason of a failed merge: the file and the reason, without the
// log's prefixes, the engine's step names or the hint to read the log.
#include <gtest/gtest.h>

#include "app/core/failure_summary.h"

namespace tavrin::testing {
namespace {

TEST(FailureSummaryTest, KeepsTheFileAndTheReasonOnly) {
    const struct {
        const char* text;
        const char* summary;
    } cases[] = {
        {"/m/a.mp3: No such file or directory", "/m/a.mp3: No such file or directory"},
        {"***Cannot do convert, error: /out/x.mp4: Permission denied",
         "/out/x.mp4: Permission denied"},
        {"***Audio file open error: /m/n.mp3: the file has no decodable audio",
         "/m/n.mp3: the file has no decodable audio"},
        {"***No video stream", "No video stream"},
        {"transcode_init() error: Invalid argument. Please check error log message(reported by "
         "REVaduzi) to find out more detail information.",
         "Invalid argument."},
        {"Error while opening encoder for output stream #0:1 (audio) - maybe incorrect parameters "
         "such as bit_rate, rate, width or height. Please check error log message(reported by "
         "REVaduzi) to find out more detail information.",
         "Error while opening encoder for output stream #0:1 (audio) - maybe incorrect parameters "
         "such as bit_rate, rate, width or height."},
        // Said twice, or after an empty line: once.
        {"/m/a.mp3: Invalid data\n/m/a.mp3: Invalid data", "/m/a.mp3: Invalid data"},
        {"\n  \n***Cannot do convert, error: disk full\n", "disk full"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FailureSummary(c.text), c.summary) << c.text;
    }
}

}  // namespace
}  // namespace tavrin::testing
