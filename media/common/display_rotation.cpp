/*
 * Reads a stream's display matrix and turns its rotation into filters that put the picture
 * upright. Only whole quarter turns, within a degree, give filters. RotationFilterText joins the
 * same list into filter graph text.
 */
#include "media/common/display_rotation.h"

#include <cmath>
#include <cstdint>

#include "media/runtime/ff_api.h"

namespace tavrin {

std::vector<std::pair<const char*, std::string>> RotationFilters(const AVStream* stream) {
    // The side data is null for a stream without a display matrix.
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        ff.av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (matrix == nullptr) {
        return {};
    }
    // The matrix turns counter-clockwise; the picture is turned back.
    double theta = -ff.av_display_rotation_get(matrix);
    // Folds theta into roughly [-0.9, 359.1): a reported 90 gives theta -90, floor(-0.2475) is -1,
    // and theta becomes 270, giving "cclock"; 359.5 becomes -0.5, which matches no case.
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    // One degree either way still counts as the quarter turn; any other angle returns no filters.
    if (std::fabs(theta - 90) < 1) {
        return {{"transpose", "clock"}};
    }
    if (std::fabs(theta - 180) < 1) {
        return {{"hflip", ""}, {"vflip", ""}};
    }
    if (std::fabs(theta - 270) < 1) {
        return {{"transpose", "cclock"}};
    }
    return {};
}

std::string RotationFilterText(const AVStream* stream) {
    std::string text;
    for (const auto& [name, arguments] : RotationFilters(stream)) {
        // Joins with commas, adding "=arguments" only when arguments are not empty: the half turn
        // gives "hflip,vflip".
        text += (text.empty() ? "" : ",") + std::string(name) +
                (arguments.empty() ? "" : "=" + arguments);
    }
    return text;
}

}  // namespace tavrin
