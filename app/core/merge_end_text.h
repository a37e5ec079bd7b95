// The one line that says how a merge ended, for the window's status row and
// its log: where a finished file went, how far a stopped merge got and what
// it kept.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/merge_job.h"

namespace tavrin {

// fileBytes is the size of result.OutputFile on disk, -1 when there is no
// such file. A failed merge's line is its reason, ErrorText.
std::string MergeEndLine(const TMergeResult& result, std::int64_t fileBytes);

// A size in megabytes of 1,000,000 bytes with one decimal, "12.3 MB", as
// desktop file managers show it.
std::string MegabytesText(std::int64_t bytes);

}  // namespace tavrin
