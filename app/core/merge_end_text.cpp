/*
 * Turns a merge's result and the size of its output file into the one line shown when the merge
 * ends. Sizes are in decimal megabytes and lengths go through FormatDuration.
 */
#include "app/core/merge_end_text.h"

#include <algorithm>
#include <cstdio>

#include "app/core/duration_text.h"

namespace tavrin {

// Negative sizes, such as -1 for a missing file, print as "0.0 MB", and 1234567 bytes prints as
// "1.2 MB".
std::string MegabytesText(std::int64_t bytes) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f MB",
                  static_cast<double>(std::max<std::int64_t>(bytes, 0)) / 1e6);
    return text;
}

std::string MergeEndLine(const TMergeResult& result, std::int64_t fileBytes) {
    switch (result.Outcome) {
        case TMergeOutcome::Finished: {
            // The last report may fall a frame short of the end: the expected
            // length is the file's.
            const std::int64_t length =
                result.ExpectedDuration > 0 ? result.ExpectedDuration : result.WrittenDuration;
            return "Saved " + result.OutputFile + ", " + MegabytesText(fileBytes) + ", " +
                   FormatDuration(std::max<std::int64_t>(length, 0));
        }
        case TMergeOutcome::Stopped: {
            // A stop with no file on disk, or with no output name, has no partial file to report.
            if (fileBytes < 0 || result.OutputFile.empty()) {
                return "Stopped before the video was written; no file was kept";
            }
            std::string line =
                "Stopped at " + FormatDuration(std::max<std::int64_t>(result.WrittenDuration, 0));
            // An unknown expected length (0 or -1) leaves out the " of" part.
            if (result.ExpectedDuration > 0) {
                line += " of " + FormatDuration(result.ExpectedDuration);
            }
            return line + "; the partial file " + result.OutputFile + " is kept";
        }
        // These outcomes carry their own wording, which is returned as ErrorText below.
        case TMergeOutcome::NotStarted:
        case TMergeOutcome::NoLibraries:
        case TMergeOutcome::Failed:
            break;
    }
    return result.ErrorText;
}

}  // namespace tavrin
