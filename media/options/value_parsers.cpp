/*
 * Converts option text to typed values and keeps the process-wide pending error text. The numeric
 * parsers share ConvertWhole, which trims leading blanks and one '+' through NumberPart and
 * requires std::from_chars to consume everything left; any failure becomes an FFmpegException from
 * RaiseExpected. The pending error text is a function-local string reached only under
 * pending_error_lock.
 */
#include "media/options/value_parsers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "media/runtime/ff_api.h"
#include "media/runtime/ffmpeg_exception.h"

namespace tavrin {

namespace {

[[noreturn]] void RaiseExpected(const char* kind, const std::string& option,
                                const std::string& text) {
    throw FFmpegException("Expected " + std::string(kind) + " for \"" + option + "\" but found \"" +
                          text + "\"");
}

// Leading blanks are tolerated, as the platform conversions did; a leading
// "+" is accepted, everything after the number must be absent.
std::string_view NumberPart(const std::string& text) {
    // from_chars accepts no '+', so one is stripped: "  +5" becomes "5", while "+-5", "++5" and a
    // lone "+" keep their sign and fail in the conversion.
    std::string_view view(text);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) {
        view.remove_prefix(1);
    }
    if (view.size() > 1 && view.front() == '+' && view[1] != '-' && view[1] != '+') {
        view.remove_prefix(1);
    }
    return view;
}

template <typename T>
bool ConvertWhole(const std::string& text, T& value) {
    const std::string_view view = NumberPart(text);
    if (view.empty()) {
        return false;
    }
    const char* end = view.data() + view.size();
    std::from_chars_result result;
    if constexpr (std::is_floating_point_v<T>) {
        // The general format accepts "1e3" as well as "0.5".
        result = std::from_chars(view.data(), end, value, std::chars_format::general);
        if (result.ec == std::errc() && !std::isfinite(value)) {
            return false;  // "inf" and "nan" are no numbers an option takes
        }
    } else {
        result = std::from_chars(view.data(), end, value, 10);
    }
    return result.ec == std::errc() && result.ptr == end;
}

std::mutex pending_error_lock;
// Function-local static, built on first use.
std::string& PendingErrorStorage() {
    static std::string text;
    return text;
}

}  // namespace

std::int32_t ParseInteger(const std::string& option, const std::string& text) {
    std::int32_t value = 0;
    if (!ConvertWhole(text, value)) {
        RaiseExpected("integer", option, text);
    }
    return value;
}

std::int64_t ParseInt64(const std::string& option, const std::string& text) {
    std::int64_t value = 0;
    if (!ConvertWhole(text, value)) {
        RaiseExpected("int64", option, text);
    }
    return value;
}

float ParseFloat(const std::string& option, const std::string& text) {
    float value = 0.0f;
    if (!ConvertWhole(text, value)) {
        RaiseExpected("float", option, text);
    }
    return value;
}

double ParseDouble(const std::string& option, const std::string& text) {
    double value = 0.0;
    if (!ConvertWhole(text, value)) {
        RaiseExpected("double", option, text);
    }
    return value;
}

std::int64_t ParseTime(const std::string& option, const std::string& text, bool is_duration) {
    std::int64_t value = 0;
    if (ff.av_parse_time(&value, text.c_str(), is_duration ? 1 : 0) < 0) {
        throw FFmpegException("Invalid " + std::string(is_duration ? "duration" : "date") +
                              " specification for \"" + option + "\": \"" + text + "\"");
    }
    return value;
}

std::string PendingErrorText() {
    const std::lock_guard lock(pending_error_lock);
    // Returns a copy taken under the lock, so the caller's text is unaffected by later changes.
    return PendingErrorStorage();
}

void SetPendingErrorText(const std::string& text) {
    const std::lock_guard lock(pending_error_lock);
    PendingErrorStorage() = text;
}

void ClearPendingErrorText() {
    const std::lock_guard lock(pending_error_lock);
    PendingErrorStorage().clear();
}

// Text that strtoul reads to its end is the tag in C notation: "12" gives 12, "0x20" gives 32,
// "010" gives 8. Otherwise the first byte lands in the low byte and each further one 8 bits
// higher, so "ab" gives 'a' | 'b' << 8.
std::uint32_t ParseCodecTag(const std::string& text) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(text.c_str(), &end, 0);
    if (!text.empty() && end != nullptr && *end == '\0') {
        return static_cast<std::uint32_t>(number);
    }
    std::uint32_t tag = 0;
    for (std::size_t i = 0; i < 4 && i < text.size(); ++i) {
        tag |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    }
    return tag;
}

}  // namespace tavrin
