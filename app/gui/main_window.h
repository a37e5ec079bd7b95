// The main window: the video file, the ordered list of audio files with
// their durations, the output folder and the format, size and quality
// choices; "Merge" runs the merge job of app/core on the window's encoder,
// and the window shows its progress, its log lines and its errors.
//
// Threads: the window and everything it owns live on the main thread. The
// encoder's events are posted there to the merge job, which starts each step
// on the previous one's end and tells the window when the merge is over; no
// handler of the window runs inside a merge, so "Stop", "Pause" and closing
// act at once.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/file_opener.h"
#include "app/core/global_object.h"
#include "app/core/media_components.h"
#include "app/core/merge_job.h"
#include "app/core/settings.h"
#include "app/gui/about_window.h"
#include "app/gui/folder_chooser.h"
#include "app/gui/output_folder_actions.h"
#include "app/gui/timeline_view.h"
#include "app/gui/window_preview.h"
#include "app/gui/window_seams.h"
#include "app/gui/window_states.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSpinBox;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace tavrin {

class TfrmMain final : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(TWindowSeams seams = DesktopSeams(), QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Control states.
    void SetIdleState();
    void SetBusyState();
    void SetPausedState();
    TWindowMode Mode() const { return mode_; }
    bool Merging() const { return merging_; }
    // Whether added or dropped files are still being opened.
    bool OpeningFiles() const { return opener_.Busy(); }

    // The handlers, as the buttons run them.
    void AddVideoClicked();
    void AddAudioClicked();
    void UpClicked();
    void DownClicked();
    void ClearClicked();
    // The Delete key and the list's "Remove": the selected songs leave the list.
    void RemoveSelectedSongs();
    // The list's context menu for the selected song ("Remove", "Play", "Show
    // in Folder"); null when no song is selected.
    std::unique_ptr<QMenu> SongMenu();
    void MergeClicked();
    // What "Merge" hands to the merge job: the video box, the list's files in
    // order and every choice as its control shows it.
    TMergeSource MergeSourceFromControls() const;
    void StopClicked();
    void PauseClicked();
    // The audio preview: "Play" (or a double click on a row), its "Pause"
    // and its "Stop".
    void PlayClicked();
    void PlayPauseClicked();
    void PlayStopClicked();
    // What "Add Video" and "Add Audio" do with the chosen files.
    void AddVideoFile(const QString& path);
    void AddAudioFiles(const QStringList& paths);
    // Files dropped on the window: the first with a video stream goes to the
    // video box, the others to the audio list.
    void DropFiles(const QStringList& paths);

    // Appends a line to the log; a failure line ("***...") is also shown in
    // the status label.
    void AppendLog(const QString& line);
    QString LogText() const;
    const QString& LastOpenedFile() const { return last_opened_file_; }

    // Pieces that the folder chooser, the menus and the share buttons are
    // wired to.
    QPushButton* ChooseFolderButton() const { return choose_folder_button_; }
    QPushButton* OpenFolderButton() const { return open_folder_button_; }
    QLineEdit* OutputFolderBox() const { return output_folder_box_; }
    // The share bar: the "Share:" label and the share buttons.
    QWidget* ShareBar() const { return share_bar_; }
    // The output choices' grid (label in column 0, control in 1, two pairs a
    // row); more merge choices go into new rows.
    QGridLayout* ChoicesLayout() const { return choices_layout_; }
    // The player's display panel.
    QWidget* PlayerPanel() const { return player_panel_; }
    // Shows a folder chosen elsewhere (the chooser stores it in the settings).
    void ShowOutputFolder(const QString& folder);
    // "Open": the stored output folder in the desktop's file manager.
    void OpenOutputFolder();
    // "...": the folder chooser, and the chosen folder stored by its rules.
    void ChooseOutputFolderClicked();
    TfrmAbout1& AboutWindow() { return *about_; }

    TGlobalObject& Global() { return global_; }
    TSettings& Settings() { return settings_; }
    TEncoder& Encoder() { return encoder_; }
    const TMergeJob& Job() const { return *job_; }
    TWindowPreview& Preview() { return *preview_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The Delete key in the song list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    QWidget* BuildVideoGroup();
    QWidget* BuildAudioGroup();
    QWidget* BuildChoices();
    QWidget* BuildStatusRow();
    QWidget* BuildBottomRow();
    void ConnectControls();
    std::unique_ptr<TMergeJob> MakeMergeJob();
    // Runs a call on the encoder now, or once the merge's open that uses it
    // on a worker returns.
    void OnEncoder(const std::function<void()>& call);

    void ApplyEnables(const TControlEnables& enables);
    // The enables of a mode with the chosen format's rule.
    void ApplyMode(TWindowMode mode);
    bool FormatCopiesVideo() const;
    // Idle: greys out the frame size and quality for a format that copies the
    // video; otherwise the quality list follows its box.
    void ApplyFormatRule();
    void RestoreSettings();
    void FillFrameSizes(const struct TChoiceState& state);
    void FormatChosen(int index);
    void SettingWritten(bool ok);
    // Loads the media libraries for the encoder and the decoder; a failure
    // is logged when report is set.
    bool EnsureLibraries(bool report);
    // An empty line, the text, an empty line.
    void LogFailure(const QString& text);
    void ShowProgress(std::int64_t percent, const TProgressInfo& info);
    void ShowTaskError(const QString& message);
    // The job's end: the window idle again, or closed when a close waited.
    void MergeFinished(const TMergeResult& result);
    void MergeEnded(const TMergeResult& result);
    // How the merge ended, in the status line, the log and the progress bar;
    // a file it left gets "Play" and "Show in Folder".
    void ShowMergeEnd(const TMergeResult& result);
    // The progress bar and status line ready for the next merge.
    void ClearMergeEnd();
    void MoveSelectedRow(int step);
    // The timeline laid out again from a plan of the current list and
    // choices, once the current event is handled.
    void ScheduleTimelineUpdate();
    void UpdateTimeline();
    QStringList AudioRows() const;
    QString ProductCaption(const char* versionWord) const;
    void ConnectPreview();
    // Shows what the audio preview enables and its "Pause" caption.
    void ApplyPreviewControls();

    TWindowSeams seams_;
    TGlobalObject global_;
    TSettings settings_;
    TEncoder encoder_;
    TDecoder decoder_;
    // Opens the files the user adds, off the window's thread.
    TFileOpener opener_;
    std::unique_ptr<TWindowPreview> preview_;
    std::unique_ptr<TMergeJob> job_;
    std::unique_ptr<TfmDirectory> chooser_;
    std::unique_ptr<TfrmAbout1> about_;
    std::unique_ptr<TOutputFolderActions> folder_actions_;

    TWindowMode mode_ = TWindowMode::Idle;
    bool merging_ = false;
    bool closing_ = false;
    bool shown_before_ = false;
    bool error_box_shown_ = false;
    int log_line_count_ = 0;
    QString last_failure_line_;
    QString last_opened_file_;
    // The file the last merge left (finished, or a stopped merge's part).
    QString merged_file_;
    // What the timeline needs of the video in the box; unset until one opened.
    struct TLoadedVideo {
        std::int64_t Length = -1;
        bool HasSound = false;
    };
    std::optional<TLoadedVideo> video_facts_;
    bool timeline_update_pending_ = false;
    // While the stored choices are put into the controls.
    bool restoring_settings_ = false;
    // The song list's rows keep their length (µs) under this role.
    static constexpr int kSongLengthRole = Qt::UserRole + 1;

    // Controls, named by role; their object names keep the names tests look up.
    QPushButton* merge_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* pause_button_ = nullptr;
    QPushButton* exit_button_ = nullptr;
    QLabel* output_folder_label_ = nullptr;
    QLineEdit* output_folder_box_ = nullptr;
    QPushButton* choose_folder_button_ = nullptr;
    QPushButton* open_folder_button_ = nullptr;
    QLabel* frame_size_label_ = nullptr;
    QComboBox* frame_size_list_ = nullptr;
    QLabel* format_label_ = nullptr;
    QComboBox* format_list_ = nullptr;
    QCheckBox* quality_check_ = nullptr;
    QComboBox* quality_list_ = nullptr;
    QLabel* fade_out_label_ = nullptr;
    QSpinBox* fade_out_seconds_ = nullptr;
    QLabel* fade_in_label_ = nullptr;
    QSpinBox* fade_in_seconds_ = nullptr;
    QLabel* crossfade_label_ = nullptr;
    QSpinBox* crossfade_seconds_ = nullptr;
    QCheckBox* repeat_songs_check_ = nullptr;
    QCheckBox* even_loudness_check_ = nullptr;
    QLabel* video_sound_label_ = nullptr;
    QSpinBox* video_sound_percent_ = nullptr;
    QCheckBox* preview_check_ = nullptr;
    QGroupBox* video_group_ = nullptr;
    QPushButton* add_video_button_ = nullptr;
    QLineEdit* video_file_box_ = nullptr;
    QLabel* video_duration_caption_ = nullptr;
    QLabel* video_duration_label_ = nullptr;
    QGroupBox* audio_group_ = nullptr;
    QPushButton* add_audio_button_ = nullptr;
    QPushButton* move_up_button_ = nullptr;
    QPushButton* move_down_button_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QPushButton* play_button_ = nullptr;
    QPushButton* play_stop_button_ = nullptr;
    QPushButton* play_pause_button_ = nullptr;
    QWidget* player_panel_ = nullptr;
    QTreeWidget* audio_list_ = nullptr;
    QLabel* status_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    TTimelineView* timeline_ = nullptr;
    QPushButton* play_output_button_ = nullptr;
    QPushButton* show_output_button_ = nullptr;
    QToolButton* show_log_button_ = nullptr;
    QPlainTextEdit* log_box_ = nullptr;
    QWidget* share_bar_ = nullptr;
    QGridLayout* choices_layout_ = nullptr;
};

}  // namespace tavrin
