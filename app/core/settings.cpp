/*
 * Implements TSettings as thin wrappers over one TIniFile. Each getter reads its key from the
 * settings section with a default, and each setter writes its key and returns the write's result.
 * The merge-choice getters pass their value through InRangeOrOff, so a stored number outside 0 to
 * its maximum reads as 0, while the setters store whatever they are given. RestoreOutputFolder is
 * the start-up step that checks the stored output folder, swaps in the fallback when needed and
 * creates the chosen folder.
 */
#include "app/core/settings.h"

#include <filesystem>

#include "app/core/global_object.h"
#include "app/core/merge_plan.h"
#include "app/core/path_text.h"

namespace tavrin {

std::string DefaultOutputDir() {
    return JoinPath(HomeFolder(), "tavrin");
}

std::string FallbackOutputDir() {
    return JoinPath(HomeFolder(), "tavrinfree");
}

std::string TSettings::OutputDir() const {
    std::string folder = ini_.ReadString(kSettingsSection, kOutputDirKey, "");
    // An empty folder would put every output at the file system root.
    return folder.empty() ? DefaultOutputDir() : folder;
}

int TSettings::OutputFormatIndex() const {
    return ini_.ReadInteger(kSettingsSection, kOutputFormatIndexKey, 0);
}

// Read without a default, the Stored variants tell a stored 0 apart from a missing key, which the
// defaulted getters cannot.
std::optional<int> TSettings::StoredOutputFormatIndex() const {
    return ini_.ReadInteger(kSettingsSection, kOutputFormatIndexKey);
}

std::optional<int> TSettings::StoredFrameSizeIndex() const {
    return ini_.ReadInteger(kSettingsSection, kFrameSizeIndexKey);
}

std::optional<int> TSettings::StoredVideoQualityIndex() const {
    return ini_.ReadInteger(kSettingsSection, kVideoQualityIndexKey);
}

int TSettings::FrameSizeIndex() const {
    return ini_.ReadInteger(kSettingsSection, kFrameSizeIndexKey, 0);
}

int TSettings::VideoQualityIndex() const {
    return ini_.ReadInteger(kSettingsSection, kVideoQualityIndexKey, 0);
}

bool TSettings::UseVideoQuality() const {
    return ini_.ReadBool(kSettingsSection, kUseVideoQualityKey, true);
}

namespace {

// Both bounds are inclusive: with a highest of 10, 7 and 10 stay as they are, while 15 and -3 both
// become 0.
int InRangeOrOff(int value, int highest) {
    return value >= 0 && value <= highest ? value : 0;
}

}  // namespace

int TSettings::FadeOutSeconds() const {
    // The default 0 also passes through the range check and stays 0.
    return InRangeOrOff(ini_.ReadInteger(kSettingsSection, kFadeOutSecondsKey, 0),
                        kMaxFadeOutSeconds);
}

bool TSettings::RepeatSongs() const {
    return ini_.ReadBool(kSettingsSection, kRepeatSongsKey, false);
}

int TSettings::VideoSoundPercent() const {
    return InRangeOrOff(ini_.ReadInteger(kSettingsSection, kVideoSoundPercentKey, 0),
                        kMaxVideoSoundPercent);
}

bool TSettings::SetOutputDir(const std::string& folder) {
    return ini_.WriteString(kSettingsSection, kOutputDirKey, folder);
}

bool TSettings::SetOutputFormatIndex(int index) {
    return ini_.WriteInteger(kSettingsSection, kOutputFormatIndexKey, index);
}

bool TSettings::SetFrameSizeIndex(int index) {
    return ini_.WriteInteger(kSettingsSection, kFrameSizeIndexKey, index);
}

bool TSettings::SetVideoQualityIndex(int index) {
    return ini_.WriteInteger(kSettingsSection, kVideoQualityIndexKey, index);
}

bool TSettings::SetUseVideoQuality(bool use) {
    return ini_.WriteBool(kSettingsSection, kUseVideoQualityKey, use);
}

// Nothing is range-checked on write; FadeOutSeconds maps an out-of-range value to 0 when it is
// read.
bool TSettings::SetFadeOutSeconds(int seconds) {
    return ini_.WriteInteger(kSettingsSection, kFadeOutSecondsKey, seconds);
}

int TSettings::FadeInSeconds() const {
    return InRangeOrOff(ini_.ReadInteger(kSettingsSection, kFadeInSecondsKey, 0),
                        kMaxFadeInSeconds);
}

bool TSettings::SetFadeInSeconds(int seconds) {
    return ini_.WriteInteger(kSettingsSection, kFadeInSecondsKey, seconds);
}

int TSettings::CrossfadeSeconds() const {
    return InRangeOrOff(ini_.ReadInteger(kSettingsSection, kCrossfadeSecondsKey, 0),
                        kMaxCrossfadeSeconds);
}

bool TSettings::SetCrossfadeSeconds(int seconds) {
    return ini_.WriteInteger(kSettingsSection, kCrossfadeSecondsKey, seconds);
}

bool TSettings::SetRepeatSongs(bool repeat) {
    return ini_.WriteBool(kSettingsSection, kRepeatSongsKey, repeat);
}

bool TSettings::ShowPreview() const {
    return ini_.ReadBool(kSettingsSection, kShowPreviewKey, false);
}

bool TSettings::SetShowPreview(bool show) {
    return ini_.WriteBool(kSettingsSection, kShowPreviewKey, show);
}

bool TSettings::SetVideoSoundPercent(int percent) {
    return ini_.WriteInteger(kSettingsSection, kVideoSoundPercentKey, percent);
}

bool TSettings::EvenLoudness() const {
    return ini_.ReadBool(kSettingsSection, kEvenLoudnessKey, true);
}

bool TSettings::SetEvenLoudness(bool even) {
    return ini_.WriteBool(kSettingsSection, kEvenLoudnessKey, even);
}

std::string TSettings::WindowGeometry() const {
    return ini_.ReadString(kSettingsSection, kWindowGeometryKey, "");
}

bool TSettings::SetWindowGeometry(std::string_view geometry) {
    return ini_.WriteString(kSettingsSection, kWindowGeometryKey, geometry);
}

bool TSettings::LogShown() const {
    return ini_.ReadBool(kSettingsSection, kLogShownKey, false);
}

bool TSettings::SetLogShown(bool shown) {
    return ini_.WriteBool(kSettingsSection, kLogShownKey, shown);
}

std::string TSettings::VideoDialogFolder() const {
    return ini_.ReadString(kSettingsSection, kVideoDialogFolderKey, "");
}

bool TSettings::SetVideoDialogFolder(std::string_view folder) {
    return ini_.WriteString(kSettingsSection, kVideoDialogFolderKey, folder);
}

std::string TSettings::AudioDialogFolder() const {
    return ini_.ReadString(kSettingsSection, kAudioDialogFolderKey, "");
}

bool TSettings::SetAudioDialogFolder(std::string_view folder) {
    return ini_.WriteString(kSettingsSection, kAudioDialogFolderKey, folder);
}

std::string RestoreOutputFolder(TSettings& settings) {
    std::string folder = settings.OutputDir();
    // The write test comes before the folder is created, so a first start
    // (default folder missing) lands in the fallback folder.
    if (!CanWriteToDirectory(folder)) {
        // The fallback itself is not write-tested; it is stored so later starts read it directly.
        folder = FallbackOutputDir();
        settings.SetOutputDir(folder);
    }
    std::error_code ignored;
    // Errors from exists and create_directories are swallowed, and the folder is returned either
    // way.
    if (!std::filesystem::exists(folder, ignored)) {
        std::filesystem::create_directories(folder, ignored);
    }
    return folder;
}

}  // namespace tavrin
