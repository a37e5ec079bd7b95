/*
 * Builds output file names from a pattern and finds the first one that is free in the output
 * folder. FreeFileName counts tries from 0 and has NameAt render each try's path. It then either
 * checks the name with NameTaken or claims it with CreateExclusively. NameAt gets its byte limit
 * once from FileNameLimit and lets FitParts shorten only the parts, so the prefix, separators and
 * ending stay whole. The three pattern makers differ only in prefix, parts and ending lambda,
 * while PrepareOutputFolder ensures the stored output folder exists or stores the default one in
 * its place.
 */
#include "app/core/output_file_name.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <numeric>
#include <system_error>

#include "app/core/path_text.h"
#include "app/core/settings.h"
#include "media/runtime/utf8_cut.h"

namespace tavrin {

namespace {

namespace fs = std::filesystem;

// Cuts the parts so that together they take at most `budget` bytes: every
// part longer than a common cap is cut to it, the cap as large as fits, so
// that a long name never crowds out a short one.
std::vector<std::string_view> FitParts(const std::vector<std::string>& parts, std::size_t budget) {
    // The sum of the part sizes with each part limited to cap bytes; it never falls as cap grows,
    // which is what lets the search below halve its range.
    const auto total_at = [&](std::size_t cap) {
        return std::accumulate(parts.begin(), parts.end(), std::size_t{0},
                               [cap](std::size_t sum, const std::string& part) {
                                   return sum + std::min(part.size(), cap);
                               });
    };
    std::size_t longest = 0;
    for (const std::string& part : parts) {
        longest = std::max(longest, part.size());
    }
    // When every part fits whole, the cap is the longest part's size and nothing is cut.
    std::size_t cap = longest;
    if (total_at(cap) > budget) {
        // The largest cap whose total fits.
        std::size_t low = 0;
        std::size_t high = longest;
        // With parts of 40 and 10 bytes and a budget of 30, cap 20 gives 20 + 10 = 30 and cap 21
        // gives 31, so low ends at 20 and only the first part is cut. The middle is rounded up so
        // that low = middle still moves when low and high are one apart; rounded down, the loop
        // would never end there. A budget of 0 ends with cap 0 and every part empty.
        while (low < high) {
            const std::size_t middle = (low + high + 1) / 2;
            if (total_at(middle) <= budget) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        cap = low;
    }
    std::vector<std::string_view> fitted;
    fitted.reserve(parts.size());
    for (const std::string& part : parts) {
        // CutUtf8 is handed the cap, so a part is shortened on a character boundary.
        fitted.push_back(CutUtf8(part, cap));
    }
    return fitted;
}

// A dangling symbolic link counts as taken: writing through it would create
// its target somewhere else.
bool NameTaken(const std::string& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    // symlink_status does not follow a link, so a link reports itself rather than its missing
    // target. Any error from the query makes the name count as free.
    return !error && status.type() != fs::file_type::not_found;
}

enum class Claim { Created, Taken, Failed };

// The identity is read from the new descriptor, not the name: a file put in
// its place right after creation is not taken for ours.
Claim CreateExclusively(const std::string& path, TFileIdentity* created, std::string* errorText) {
    // O_CREAT with O_EXCL fails with EEXIST when anything already has the name, and FreeFileName
    // turns that into the next try; the 0666 mode is still narrowed by the process umask.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
        struct stat info {};
        const bool known = ::fstat(descriptor, &info) == 0;
        // errno is saved before close, which may change it.
        const int stat_error = errno;
        ::close(descriptor);
        if (!known) {
            ::unlink(path.c_str());
            if (errorText != nullptr) {
                *errorText =
                    "Cannot create " + path + ": " + std::generic_category().message(stat_error);
            }
            return Claim::Failed;
        }
        if (created != nullptr) {
            *created = {info.st_dev, info.st_ino};
        }
        return Claim::Created;
    }
    if (errno == EEXIST) {
        return Claim::Taken;
    }
    if (errorText != nullptr) {
        *errorText = "Cannot create " + path + ": " + std::generic_category().message(errno);
    }
    return Claim::Failed;
}

// "_(new)" + suffix for the first try, "_(new_<n>)" + suffix for try n.
std::function<std::string(unsigned long long)> OutputEnding(std::string_view suffix) {
    // The suffix is copied into the lambda because a string_view does not own its text. With
    // ".mp4", try 0 gives "_(new).mp4" and try 2 gives "_(new_2).mp4".
    return [suffix = std::string(suffix)](unsigned long long n) {
        return (n == 0 ? std::string("_(new)") : "_(new_" + std::to_string(n) + ")") + suffix;
    };
}

}  // namespace

std::string NameAt(const TFileNamePattern& pattern, unsigned long long n, std::size_t nameLimit) {
    const std::string ending = pattern.Ending ? pattern.Ending(n) : std::string();
    // Only the parts are cut, so everything else counts against the limit first. For "merger-" (7
    // bytes), two parts joined by "-" and the ending "_(new).mp4" (10 bytes), fixed is 7 + 1 + 10
    // = 18, and a limit of 255 leaves 237 bytes for the parts.
    std::size_t fixed = pattern.Prefix.size() + ending.size();
    if (pattern.Parts.size() > 1) {
        fixed += pattern.Separator.size() * (pattern.Parts.size() - 1);
    }
    // When the fixed text alone reaches the limit, the budget is 0 and every part comes out empty.
    const std::size_t budget = nameLimit > fixed ? nameLimit - fixed : 0;
    std::string name = pattern.Prefix;
    const auto parts = FitParts(pattern.Parts, budget);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            name += pattern.Separator;
        }
        name += parts[i];
    }
    name += ending;
    return JoinPath(pattern.Folder, name);
}

std::size_t FileNameLimit(const std::string& folder) {
    // A folder that does not exist yet gets the limit of the nearest one that does.
    fs::path place = folder.empty() ? fs::path(".") : fs::path(folder);
    for (;;) {
        errno = 0;
        const long limit = ::pathconf(place.c_str(), _PC_NAME_MAX);
        if (limit > 0) {
            return static_cast<std::size_t>(limit);
        }
        // A root path, which has no relative part, or a path that is its own parent cannot be
        // walked further up, so the system constant is used.
        if (!place.has_relative_path() || place.parent_path() == place) {
            return NAME_MAX;
        }
        place = place.parent_path();
        // Walking up from "out/new" goes to "out", then to "", which is queried as the current
        // folder ".".
        if (place.empty()) {
            place = ".";
        }
    }
}

std::optional<std::string> FreeFileName(const TFileNamePattern& pattern, TNameUse use,
                                        std::string* errorText, TFileIdentity* created) {
    const std::size_t limit = FileNameLimit(pattern.Folder);
    // The counter has no bound: the loop ends only with a free or claimed name, or with a failure
    // in Reserve.
    for (unsigned long long n = 0;; ++n) {
        std::string candidate = NameAt(pattern, n, limit);
        if (use == TNameUse::Propose) {
            if (!NameTaken(candidate)) {
                return candidate;
            }
            continue;
        }
        switch (CreateExclusively(candidate, created, errorText)) {
            case Claim::Created:
                return candidate;
            case Claim::Failed:
                return std::nullopt;
            // A taken name moves on to the next counter.
            case Claim::Taken:
                break;
        }
    }
}

TFileNamePattern MergeOutputPattern(std::string_view folder, std::string_view videoFile,
                                    std::string_view audioInput, std::string_view suffix) {
    TFileNamePattern pattern;
    pattern.Folder = folder;
    pattern.Prefix = "merger-";
    pattern.Parts = {FileNameWithoutExtension(videoFile), FileNameWithoutExtension(audioInput)};
    pattern.Separator = "-";
    pattern.Ending = OutputEnding(suffix);
    return pattern;
}

TFileNamePattern TempAudioPattern(std::string_view folder, std::string_view firstAudioFile,
                                  std::string_view suffix) {
    TFileNamePattern pattern;
    pattern.Folder = folder;
    pattern.Prefix = "tempaudio-";
    pattern.Parts = {FileNameWithoutExtension(firstAudioFile)};
    pattern.Ending = [suffix = std::string(suffix)](unsigned long long n) {
        // Try 0 is the bare suffix, and try 1 is "_(1)" followed by the suffix.
        return (n == 0 ? std::string() : "_(" + std::to_string(n) + ")") + suffix;
    };
    return pattern;
}

TFileNamePattern PartialOutputPattern(std::string_view folder, std::string_view suffix) {
    TFileNamePattern pattern;
    pattern.Folder = folder;
    // The process id makes the prefix differ between processes. Parts is empty, so nothing is ever
    // shortened, and try 1 puts "-1" before the suffix.
    pattern.Prefix = ".tavrin-partial-" + std::to_string(::getpid());
    pattern.Ending = [suffix = std::string(suffix)](unsigned long long n) {
        return (n == 0 ? std::string() : "-" + std::to_string(n)) + suffix;
    };
    return pattern;
}

std::string PrepareOutputFolder(TSettings& settings, const WarningSink& warn,
                                TCreatedFolders* created) {
    const std::string folder = settings.OutputDir();
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        TCreatedFolders made_here;
        (created != nullptr ? *created : made_here).Create(folder, error);
        if (error || !fs::is_directory(folder)) {
            if (warn) {
                warn("Warning", "The output folder " + folder + " cannot be created" +
                                    (error ? ": " + error.message() : std::string()) + ".");
            }
            // The default folder is created with its errors ignored and is stored for later
            // merges, but the folder read earlier is what gets returned.
            const std::string fallback = DefaultOutputDir();
            std::error_code ignored;
            fs::create_directories(fallback, ignored);
            settings.SetOutputDir(fallback);
        }
    }
    return folder;
}

}  // namespace tavrin
