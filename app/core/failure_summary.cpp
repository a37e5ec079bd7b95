#include "app/core/failure_summary.h"

#include <array>

namespace tavrin {

namespace {

// The log's failure lines start so; the reason follows.
constexpr std::array<std::string_view, 5> kLogPrefixes = {
    "***Cannot do convert, error: ", "***Audio file open error: ", "***Video file open error: ",
    "***", "transcode_init() error: "};

// Ends engine texts whose details went to the log only.
constexpr std::string_view kLogHint =
    "Please check error log message(reported by REVaduzi) to find out more detail information.";

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string FailureSummary(std::string_view text) {
    // A text given twice ("text\ntext") or a reason after an empty line: the
    // first line with words in it.
    std::string_view line;
    while (!text.empty() && line.empty()) {
        const auto end = text.find('\n');
        line = Trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const std::string_view prefix : kLogPrefixes) {
            if (line.starts_with(prefix)) {
                line = Trimmed(line.substr(prefix.size()));
                stripped = true;
            }
        }
    }
    std::string summary(line);
    if (const auto at = summary.find(kLogHint); at != std::string::npos) {
        summary.erase(at, kLogHint.size());
    }
    return std::string(Trimmed(summary));
}

}  // namespace tavrin
