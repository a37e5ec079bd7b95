// The one line that tells a user why a merge failed. The engine's and the
// log's texts carry what helps in a log file (its line prefixes, the name of
// the step that failed, a hint to read the log); the summary keeps the file
// and the reason only.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// `text` without the log's failure prefixes ("***Cannot do convert, error: ",
// ...), the engine's step names ("transcode_init() error: ") and the hint to
// read the log; of several lines, the first that says something, once.
std::string FailureSummary(std::string_view text);

}  // namespace tavrin
