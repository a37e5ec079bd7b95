// The line that opens a merge in the window's log: what is merged, where the
// file goes and every choice that shapes it, so that a log read later says
// what was asked for.
#pragma once

#include <string>

#include "app/core/merge_job.h"

namespace tavrin {

// "Merging <video> with 3 songs into <folder>: MP4 (H.264), Auto - Original,
// quality 6(Recommend), fade in 2 s, ..." (choices that are off left out).
std::string MergeStartLine(const TMergeSource& source, const std::string& outputFolder);

}  // namespace tavrin
