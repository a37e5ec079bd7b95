// The media libraries' microsecond time base as a constant: AV_TIME_BASE_Q
// is a compound literal, which C++ cannot use.
#pragma once

#include "media/runtime/ff_headers.h"

namespace tavrin {

inline constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

}  // namespace tavrin
