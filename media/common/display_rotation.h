// A picture flagged to be shown turned (a phone video's display matrix): the
// filters that show it the right way up. The transcoding engine puts them in
// an input's chain; the player in its picture filters.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct AVStream;

namespace tavrin {

// None, a transpose for a quarter turn, or both flips for a half turn, as
// (filter name, arguments); none for a stream without a display matrix or
// with a turn that is not a multiple of a quarter.
std::vector<std::pair<const char*, std::string>> RotationFilters(const AVStream* stream);

// The same as filter graph text ("transpose=clock", "hflip,vflip"); empty
// for none.
std::string RotationFilterText(const AVStream* stream);

}  // namespace tavrin
