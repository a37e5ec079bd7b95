/*
 * Builds and drives the main window: it lays out the video row, the song list with its timeline,
 * the merge choices, a status row, a log that starts hidden and the bottom buttons, then connects
 * every control to a handler. Files come in through dialogs or drops and are opened by opener_,
 * whose callbacks fill the list and the video facts. A merge reads the controls into a
 * TMergeSource and hands it to job_, whose callbacks switch the window between busy and idle,
 * report progress and show how it ended. mode_ and merging_ are the shared state that decide which
 * controls are enabled and whether late callbacks may still change them. settings_ is written on
 * each user choice and read back once, at the first showing.
 */
#include "app/gui/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/core/about_text.h"
#include "app/core/choice_lists.h"
#include "app/core/duration_text.h"
#include "app/core/media_libraries.h"
#include "app/core/merge_end_text.h"
#include "app/core/merge_start_text.h"
#include "app/core/moving_video.h"
#include "app/core/opened_file_report.h"
#include "app/gui/bounded_spin_box.h"
#include "app/gui/file_filters.h"
#include "app/gui/file_list_delegate.h"
#include "app/gui/main_menu.h"
#include "app/gui/preview_window.h"
#include "app/gui/share_buttons.h"
#include "app/gui/timeline_view.h"

namespace tavrin {

namespace {

// The client area (below the menu bar) the window opens with, and the
// smallest it may have: 685 x 528 for the whole window, less a frame of 8
// pixels a side, a 30-pixel title bar and a 22-pixel menu bar.
constexpr QSize kClientSize(702, 488);
constexpr QSize kMinimumClient(669, 468);
constexpr int kFileColumnWidth = 550;
constexpr int kDurationColumnWidth = 80;
// The frame size list can be long: its drop-down shows 16 rows before it scrolls.
constexpr int kFrameSizeRowsShown = 16;
// The heading that starts a file's information in the log; it is not a
// failure, unlike the other lines that start with "***".
constexpr const char* kInfoHeading = "***VEVarazez.FileInfoText";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

// A text box that shows and cannot be edited, with the cream background of
// the window's other read-only boxes.
QLineEdit* ReadOnlyBox(const char* name) {
    auto* box = new QLineEdit;
    box->setObjectName(QLatin1String(name));
    box->setReadOnly(true);
    // Disabled as well as read-only so that it takes no focus; the style sheet keeps black text so
    // the disabled box stays readable.
    box->setEnabled(false);
    box->setStyleSheet(
        QStringLiteral("QLineEdit { background: rgb(255, 251, 240); color: black; }"));
    return box;
}

QPushButton* Button(const char* name, const char* caption, bool enabled = true) {
    auto* button = new QPushButton(QLatin1String(caption));
    button->setObjectName(QLatin1String(name));
    button->setEnabled(enabled);
    return button;
}

QLabel* Label(const char* name, const char* caption) {
    auto* label = new QLabel(QLatin1String(caption));
    label->setObjectName(QLatin1String(name));
    return label;
}

// Whole seconds from 0, shown as "Off", to most; the layout takes ownership.
QSpinBox* SecondsBox(const char* name, int most) {
    auto* box = new TBoundedSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setRange(0, most);
    box->setSuffix(QStringLiteral(" s"));
    box->setSpecialValueText(QStringLiteral("Off"));
    return box;
}

QComboBox* DropDown(const char* name) {
    auto* list = new QComboBox;
    list->setObjectName(QLatin1String(name));
    return list;
}

void Fill(QComboBox* list, std::span<const std::string_view> entries, int selected) {
    list->clear();
    for (const std::string_view entry : entries) {
        list->addItem(QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size())));
    }
    list->setCurrentIndex(selected);
}

bool IsFailureLine(const QString& line) {
    // The info heading is exempt although it starts with "***", while a line beginning "failed to
    // load " counts even without stars.
    return (line.startsWith(QLatin1String("***")) && line != QLatin1String(kInfoHeading)) ||
           line.startsWith(QLatin1String("failed to load "));
}

// A line about a song's loudness: the merge measures one song after another
// before anything shows its progress, so the status label shows each.
bool IsMeasuringLine(const QString& line) {
    return line.startsWith(QLatin1String("Even loudness: "));
}

// What the status label shows of a failure line: without its "***".
QString FailureText(const QString& line) {
    // For example, "***Video file open error: x" is shown as "Video file open error: x".
    return line.startsWith(QLatin1String("***")) ? line.mid(3) : line;
}

}  // namespace

// settings_ is built from the global object's ini file name, so it relies on global_ having been
// initialised before it.
TfrmMain::TfrmMain(TWindowSeams seams, QWidget* parent)
    : QMainWindow(parent),
      seams_(std::move(seams)),
      global_(CreateGlobalObject()),
      settings_(global_.IniFileName()) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QLatin1String(kApplicationTitle));
    setAcceptDrops(true);
    // The preview factory is given to the encoder before the merge job that uses the encoder is
    // made.
    encoder_.PreviewViewFactory = MakePreviewViewFactory(this);
    job_ = MakeMergeJob();
    BuildControls();
    chooser_ = std::make_unique<TfmDirectory>(this, seams_.Desktop);
    about_ = std::make_unique<TfrmAbout1>(this, global_, seams_.Desktop, CurrentYear());
    // chooser_ already exists when this lambda is made; seams_.ChooseFolder replaces the chooser
    // when it is set, and otherwise the chooser starts at the box's current text.
    folder_actions_ = std::make_unique<TOutputFolderActions>(
        this, output_folder_box_, global_.IniFileName(), seams_.Desktop, [this](QWidget* parent) {
            return seams_.ChooseFolder ? seams_.ChooseFolder(parent)
                                       : ShowFolderChooser(*chooser_, output_folder_box_->text());
        });
    FillMainMenu(*menuBar(), global_, seams_.Desktop, [this] { ShowAboutWindow(*about_); });
    // Connecting comes last, once every control and helper the handlers touch has been built.
    ConnectControls();
    ConnectPreview();
    centralWidget()->setMinimumSize(kMinimumClient);
    // The menu bar's height is added on top, so the area below the menu opens at kClientSize.
    resize(kClientSize.width(), kClientSize.height() + menuBar()->sizeHint().height());
}

TfrmMain::~TfrmMain() {
    // The box loses the focus as the window goes, which would end its editing
    // after the folder actions are gone.
    disconnect(output_folder_box_, nullptr, this, nullptr);
    // The song list's model announces its clearing as the children go.
    disconnect(audio_list_->model(), nullptr, this, nullptr);
    // The preview goes first, then the job, and the encoder is stopped last.
    preview_.reset();
    job_.reset();
    encoder_.Stop(true);
}

std::unique_ptr<TMergeJob> TfrmMain::MakeMergeJob() {
    TMergeJobCallbacks callbacks;
    // Each callback captures this, so the job must not outlive the window; the destructor resets
    // job_ for that reason.
    callbacks.LogLine = [this](const std::string& line) { AppendLog(Q(line)); };
    callbacks.SetBusy = [this] { SetBusyState(); };
    callbacks.SetIdle = [this] { SetIdleState(); };
    callbacks.Progress = [this](TMergeStage, std::int64_t percent, const TProgressInfo& info) {
        ShowProgress(percent, info);
    };
    callbacks.StopPreview = [this] { preview_->StopAndWait(); };
    callbacks.ShowError = [this](const std::string& message) { ShowTaskError(Q(message)); };
    callbacks.Finished = [this](const TMergeResult& result) { MergeFinished(result); };
    callbacks.Warn = [this](const std::string& title, const std::string& text) {
        seams_.ShowMessage(this, TMessageKind::Warning, Q(title), Q(text));
    };
    auto job = std::make_unique<TMergeJob>(encoder_, decoder_, settings_, std::move(callbacks));
    job->SetOpenOnWorker(true);
    return job;
}

// --- Building the window ---------------------------------------------------------

void TfrmMain::BuildControls() {
    menuBar();  // its entries come from FillMainMenu
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(BuildVideoGroup());
    // Stretch 3 for the songs against 2 for the log: while the log shows, extra height is split
    // 3:2 between them.
    layout->addWidget(BuildAudioGroup(), 3);
    layout->addWidget(BuildChoices());
    layout->addWidget(BuildStatusRow());
    log_box_ = new QPlainTextEdit;
    log_box_->setObjectName(QStringLiteral("mmoLog"));
    log_box_->setReadOnly(true);
    // At least eight lines; this is also the height the Show Log handler adds to the window.
    log_box_->setMinimumHeight(log_box_->fontMetrics().lineSpacing() * 8);
    // It stays hidden until Show Log is checked, whether by the user or by the restored settings.
    log_box_->setVisible(false);
    layout->addWidget(log_box_, 2);
    layout->addWidget(BuildBottomRow());
    setCentralWidget(central);
}

QWidget* TfrmMain::BuildVideoGroup() {
    video_group_ = new QGroupBox(QStringLiteral("Adding Video Files"));
    video_group_->setObjectName(QStringLiteral("grpAddVideo"));
    auto* row = new QHBoxLayout(video_group_);
    add_video_button_ = Button("btnAddVideo", "Add Video");
    video_file_box_ = ReadOnlyBox("edtVideoFile");
    video_duration_caption_ = Label("Label2", "Duration:");
    video_duration_label_ = Label("lblDuration", "00:00:00.000");
    // Sized to the widest duration plus a space, so the label's width does not jump when a video's
    // length replaces the zeros.
    video_duration_label_->setMinimumWidth(
        video_duration_label_->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000 ")));
    row->addWidget(add_video_button_);
    row->addWidget(video_file_box_, 1);
    row->addWidget(video_duration_caption_);
    row->addWidget(video_duration_label_);
    return video_group_;
}

QWidget* TfrmMain::BuildAudioGroup() {
    audio_group_ = new QGroupBox(QStringLiteral("Adding Audio Files"));
    audio_group_->setObjectName(QStringLiteral("grpAudio"));
    auto* layout = new QVBoxLayout(audio_group_);
    auto* buttons = new QHBoxLayout;
    add_audio_button_ = Button("btnAddAudio", "Add Audio");
    move_up_button_ = Button("btnUp", "Up", false);
    move_down_button_ = Button("btnDown", "Down", false);
    clear_button_ = Button("btnClear", "Clear", false);
    play_button_ = Button("btnPlay", "Play", false);
    play_stop_button_ = Button("btnPlayStop", "Stop", false);
    play_pause_button_ = Button("btnPlayPause", "Pause", false);
    player_panel_ = new QWidget;
    player_panel_->setObjectName(QStringLiteral("Panel1"));
    player_panel_->setAccessibleName(QStringLiteral("The playing song's picture"));
    player_panel_->setFixedSize(100, 28);
    player_panel_->setAutoFillBackground(true);
    QPalette panelPalette = player_panel_->palette();
    panelPalette.setColor(QPalette::Window, Qt::black);
    player_panel_->setPalette(panelPalette);
    for (QPushButton* button :
         {add_audio_button_, move_up_button_, move_down_button_, clear_button_}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    for (QPushButton* button : {play_button_, play_stop_button_, play_pause_button_}) {
        buttons->addWidget(button);
    }
    buttons->addWidget(player_panel_);
    // Seven buttons at the style's usual least width and the cover box are
    // wider than the group: the buttons may narrow to their captions, so the
    // cover box stays inside the frame.
    for (QPushButton* button :
         {add_audio_button_, move_up_button_, move_down_button_, clear_button_, play_button_,
          play_stop_button_, play_pause_button_}) {
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 20);
    }
    layout->addLayout(buttons);

    audio_list_ = new QTreeWidget;
    audio_list_->setObjectName(QStringLiteral("lvFiles"));
    audio_list_->setColumnCount(2);
    audio_list_->setHeaderLabels({QStringLiteral("Audio Files"), QStringLiteral("Duration")});
    // With the last section not stretching, both columns keep the widths set below.
    audio_list_->header()->setStretchLastSection(false);
    audio_list_->setColumnWidth(0, kFileColumnWidth);
    // 80 pixels held the time in the original's small font; a larger
    // desktop font still shows it whole.
    audio_list_->setColumnWidth(
        1, std::max(
               kDurationColumnWidth,
               audio_list_->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")) + 12));
    audio_list_->setRootIsDecorated(false);
    audio_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    audio_list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    audio_list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The delegate is parented to the list, so it is deleted along with it.
    audio_list_->setItemDelegate(new TFileListDelegate(audio_list_));
    audio_list_->setMinimumHeight(80);
    // Songs are put in order by dragging them within the list as well as with
    // Up and Down; files dragged in from outside go on to the window.
    audio_list_->setDragEnabled(true);
    audio_list_->setAcceptDrops(true);
    audio_list_->setDropIndicatorShown(true);
    // Internal moves reorder the rows, and the model's row signals connected in ConnectControls
    // then lay out the timeline again.
    audio_list_->setDragDropMode(QAbstractItemView::InternalMove);
    audio_list_->setDefaultDropAction(Qt::MoveAction);
    // With overwrite off, a drop inserts the moved row rather than overwriting the row it lands
    // on.
    audio_list_->setDragDropOverwriteMode(false);
    layout->addWidget(audio_list_, 1);
    timeline_ = new TTimelineView;
    layout->addWidget(timeline_);
    return audio_group_;
}

QWidget* TfrmMain::BuildChoices() {
    auto* choices = new QWidget;
    choices_layout_ = new QGridLayout(choices);
    choices_layout_->setContentsMargins(0, 0, 0, 0);
    output_folder_label_ = Label("lbl2", "Output Folder:");
    // Typed or pasted into, as well as chosen with "...".
    output_folder_box_ = new QLineEdit;
    output_folder_box_->setObjectName(QStringLiteral("edDirectory"));
    output_folder_box_->setToolTip(
        QStringLiteral("The folder the merged video is written to: type or paste a path, or "
                       "choose one with ..."));
    output_folder_label_->setBuddy(output_folder_box_);
    choose_folder_button_ = Button("btn_output", "...");
    choose_folder_button_->setToolTip(QStringLiteral("Choose the output folder"));
    choose_folder_button_->setAccessibleName(QStringLiteral("Choose the output folder"));
    // Four dots' width plus padding keeps the button just wide enough for its caption at any font
    // size.
    choose_folder_button_->setFixedWidth(
        choose_folder_button_->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
    open_folder_button_ = Button("btn_open", "Open");
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(output_folder_box_, 1);
    folderRow->addWidget(choose_folder_button_);
    folderRow->addWidget(open_folder_button_);
    choices_layout_->addWidget(output_folder_label_, 0, 0);
    // The folder row spans grid columns 1 to 3, so its box lines up with the drop-downs below it.
    choices_layout_->addLayout(folderRow, 0, 1, 1, 3);

    format_label_ = Label("Label1", "Output Video Format:");
    format_list_ = DropDown("cboVideoFormat");
    frame_size_label_ = Label("lbl1", "Output Video Size:");
    frame_size_list_ = DropDown("cboFrameSize");
    frame_size_list_->setMaxVisibleItems(kFrameSizeRowsShown);
    quality_check_ = new QCheckBox(QStringLiteral(" Video Quality"));
    quality_check_->setObjectName(QStringLiteral("chkVideoQuality"));
    quality_list_ = DropDown("cmbVideoQuality");
    choices_layout_->addWidget(format_label_, 1, 0);
    choices_layout_->addWidget(format_list_, 1, 1);
    choices_layout_->addWidget(frame_size_label_, 1, 2);
    choices_layout_->addWidget(frame_size_list_, 1, 3);
    choices_layout_->addWidget(quality_check_, 2, 0);
    choices_layout_->addWidget(quality_list_, 2, 1);

    // The merge choices; 0 switches fading and the video's sound off.
    fade_out_label_ = Label("lblFadeOut", "Fade Out:");
    fade_out_seconds_ = SecondsBox("spnFadeOut", kMaxFadeOutSeconds);
    fade_in_label_ = Label("lblFadeIn", "Fade In:");
    fade_in_seconds_ = SecondsBox("spnFadeIn", kMaxFadeInSeconds);
    crossfade_label_ = Label("lblCrossfade", "Crossfade:");
    crossfade_seconds_ = SecondsBox("spnCrossfade", kMaxCrossfadeSeconds);
    repeat_songs_check_ = new QCheckBox(QStringLiteral(" Repeat Songs"));
    repeat_songs_check_->setObjectName(QStringLiteral("chkRepeatSongs"));
    video_sound_label_ = Label("lblVideoSound", "Video Sound:");
    video_sound_percent_ = new TBoundedSpinBox;
    video_sound_percent_->setObjectName(QStringLiteral("spnVideoSound"));
    // The range runs from 0 to kMaxVideoSoundPercent, and 0 shows as "Off" like the seconds boxes;
    // this box is built by hand because its suffix is a percent sign.
    video_sound_percent_->setRange(0, kMaxVideoSoundPercent);
    video_sound_percent_->setSuffix(QStringLiteral(" %"));
    video_sound_percent_->setSpecialValueText(QStringLiteral("Off"));
    choices_layout_->addWidget(fade_out_label_, 2, 2);
    choices_layout_->addWidget(fade_out_seconds_, 2, 3);
    choices_layout_->addWidget(repeat_songs_check_, 3, 0, 1, 2);
    choices_layout_->addWidget(video_sound_label_, 3, 2);
    choices_layout_->addWidget(video_sound_percent_, 3, 3);
    choices_layout_->addWidget(fade_in_label_, 4, 0);
    choices_layout_->addWidget(fade_in_seconds_, 4, 1);
    choices_layout_->addWidget(crossfade_label_, 4, 2);
    choices_layout_->addWidget(crossfade_seconds_, 4, 3);
    // The merge's pictures in a preview window while it runs.
    preview_check_ = new QCheckBox(QStringLiteral(" Preview"));
    preview_check_->setObjectName(QStringLiteral("chkPreview"));
    // Column 4 is outside the stretched columns 1 and 3, so these check boxes take only their own
    // width.
    choices_layout_->addWidget(preview_check_, 2, 4);
    // Every song measured and brought to one loudness.
    even_loudness_check_ = new QCheckBox(QStringLiteral(" Even Loudness"));
    even_loudness_check_->setObjectName(QStringLiteral("chkEvenLoudness"));
    choices_layout_->addWidget(even_loudness_check_, 3, 4);
    choices_layout_->setColumnStretch(1, 1);
    choices_layout_->setColumnStretch(3, 1);
    return choices;
}

QWidget* TfrmMain::BuildStatusRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    status_label_ = Label("lblStatus", "00:00:00");
    // With an Ignored horizontal policy, a long status or failure text is cut by the layout
    // instead of widening the window.
    status_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_label_->setMinimumWidth(
        status_label_->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")));
    progress_bar_ = new QProgressBar;
    progress_bar_->setObjectName(QStringLiteral("ProgressBar1"));
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(0);
    // Room for the end states' texts on one line.
    progress_bar_->setMinimumWidth(
        progress_bar_->fontMetrics().horizontalAdvance(QStringLiteral("Stopped at 100%")) + 24);
    show_log_button_ = new QToolButton;
    show_log_button_->setObjectName(QStringLiteral("btnShowLog"));
    show_log_button_->setText(QStringLiteral("Show Log"));
    show_log_button_->setCheckable(true);
    show_log_button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The arrow points right while the log is hidden; the toggled handler turns it down and
    // changes the caption.
    show_log_button_->setArrowType(Qt::RightArrow);
    // Shown once a merge has left a file: it is played, or shown in its
    // folder, with the desktop's programs.
    play_output_button_ = Button("btnPlayOutput", "Play");
    play_output_button_->setToolTip(QStringLiteral("Play the merged video"));
    play_output_button_->hide();
    show_output_button_ = Button("btnShowOutput", "Show in Folder");
    show_output_button_->setToolTip(QStringLiteral("Open the folder that holds the merged video"));
    show_output_button_->hide();
    layout->addWidget(status_label_, 3);
    layout->addWidget(progress_bar_, 2);
    layout->addWidget(play_output_button_);
    layout->addWidget(show_output_button_);
    layout->addWidget(show_log_button_);
    return row;
}

QWidget* TfrmMain::BuildBottomRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding it to the layout reparents it to the row, so no parent is needed here.
    share_bar_ = new TShareBar(global_.ProductPageUrl(), seams_.Desktop, nullptr);
    share_bar_->setObjectName(QStringLiteral("shareBar"));
    layout->addWidget(share_bar_);
    layout->addStretch(1);
    // Merge starts disabled; it is enabled once a song with sound or a dropped video is added.
    merge_button_ = Button("btnStart", "Merge", false);
    QFont bold = merge_button_->font();
    bold.setBold(true);
    merge_button_->setFont(bold);
    pause_button_ = Button("btnPause", "Pause", false);
    stop_button_ = Button("btnStop", "Stop", false);
    exit_button_ = Button("btnExit", "Exit");
    for (QPushButton* button : {merge_button_, pause_button_, stop_button_, exit_button_}) {
        layout->addWidget(button);
    }
    return row;
}

void TfrmMain::ConnectControls() {
    connect(add_video_button_, &QPushButton::clicked, this, &TfrmMain::AddVideoClicked);
    connect(add_audio_button_, &QPushButton::clicked, this, &TfrmMain::AddAudioClicked);
    connect(move_up_button_, &QPushButton::clicked, this, &TfrmMain::UpClicked);
    connect(move_down_button_, &QPushButton::clicked, this, &TfrmMain::DownClicked);
    connect(clear_button_, &QPushButton::clicked, this, &TfrmMain::ClearClicked);
    connect(merge_button_, &QPushButton::clicked, this, &TfrmMain::MergeClicked);
    connect(stop_button_, &QPushButton::clicked, this, &TfrmMain::StopClicked);
    connect(pause_button_, &QPushButton::clicked, this, &TfrmMain::PauseClicked);
    // Exit goes through close(), so it passes the same question in closeEvent as the title bar's
    // close box.
    connect(exit_button_, &QPushButton::clicked, this, &QWidget::close);
    connect(choose_folder_button_, &QPushButton::clicked, this,
            &TfrmMain::ChooseOutputFolderClicked);
    connect(open_folder_button_, &QPushButton::clicked, this, &TfrmMain::OpenOutputFolder);
    // editingFinished fires on Enter and also on losing the focus, which is why the destructor
    // disconnects the box first.
    connect(output_folder_box_, &QLineEdit::editingFinished, this,
            [this] { folder_actions_->TakeTypedFolder(); });
    // merged_file_ is set only when a merge left a file behind, and these buttons are hidden
    // otherwise.
    connect(play_output_button_, &QPushButton::clicked, this,
            [this] { seams_.Desktop.openUrl(QUrl::fromLocalFile(merged_file_)); });
    connect(show_output_button_, &QPushButton::clicked, this, [this] {
        seams_.Desktop.openUrl(QUrl::fromLocalFile(QFileInfo(merged_file_).absolutePath()));
    });
    connect(play_button_, &QPushButton::clicked, this, &TfrmMain::PlayClicked);
    connect(play_pause_button_, &QPushButton::clicked, this, &TfrmMain::PlayPauseClicked);
    connect(play_stop_button_, &QPushButton::clicked, this, &TfrmMain::PlayStopClicked);
    // Nothing plays without a current row, and PlayClicked starts from that row only if it is also
    // selected.
    connect(audio_list_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (audio_list_->currentItem() != nullptr) {
            PlayClicked();
        }
    });
    // The filter catches Delete before the list handles it; see eventFilter.
    audio_list_->installEventFilter(this);
    audio_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(audio_list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // SongMenu gives null when no row is selected, so a right-click then shows nothing; the
        // menu is deleted when exec returns.
        if (const std::unique_ptr<QMenu> menu = SongMenu()) {
            menu->exec(audio_list_->viewport()->mapToGlobal(at));
        }
    });
    // activated fires only on a user's choice, so filling the lists in RestoreSettings writes no
    // settings.
    connect(format_list_, &QComboBox::activated, this, &TfrmMain::FormatChosen);
    connect(frame_size_list_, &QComboBox::activated, this,
            [this](int index) { SettingWritten(settings_.SetFrameSizeIndex(index)); });
    connect(quality_list_, &QComboBox::activated, this,
            [this](int index) { SettingWritten(settings_.SetVideoQualityIndex(index)); });
    // clicked is used rather than toggled for the same reason: setChecked in RestoreSettings must
    // not write the setting back.
    connect(quality_check_, &QCheckBox::clicked, this, [this](bool checked) {
        quality_list_->setEnabled(checked);
        SettingWritten(settings_.SetUseVideoQuality(checked));
    });
    // valueChanged also fires on setValue, which is why RestoreSettings blocks these boxes'
    // signals while it loads them.
    connect(fade_out_seconds_, &QSpinBox::valueChanged, this,
            [this](int seconds) { SettingWritten(settings_.SetFadeOutSeconds(seconds)); });
    connect(fade_in_seconds_, &QSpinBox::valueChanged, this,
            [this](int seconds) { SettingWritten(settings_.SetFadeInSeconds(seconds)); });
    connect(crossfade_seconds_, &QSpinBox::valueChanged, this,
            [this](int seconds) { SettingWritten(settings_.SetCrossfadeSeconds(seconds)); });
    connect(repeat_songs_check_, &QCheckBox::clicked, this,
            [this](bool repeat) { SettingWritten(settings_.SetRepeatSongs(repeat)); });
    connect(even_loudness_check_, &QCheckBox::clicked, this,
            [this](bool even) { SettingWritten(settings_.SetEvenLoudness(even)); });
    connect(preview_check_, &QCheckBox::clicked, this, [this](bool show) {
        // Also while a merge runs: its tasks' pictures appear or stop.
        OnEncoder([this, show] { encoder_.SetPreview(show); });
        SettingWritten(settings_.SetShowPreview(show));
    });
    connect(video_sound_percent_, &QSpinBox::valueChanged, this,
            [this](int percent) { SettingWritten(settings_.SetVideoSoundPercent(percent)); });
    // The timeline follows the list and every choice that shapes the sound.
    for (QSpinBox* box :
         {fade_out_seconds_, fade_in_seconds_, crossfade_seconds_, video_sound_percent_}) {
        // Each change only schedules the timeline; ScheduleTimelineUpdate folds a burst of changes
        // into one layout.
        connect(box, &QSpinBox::valueChanged, this, &TfrmMain::ScheduleTimelineUpdate);
    }
    // toggled is used here rather than clicked, so a Repeat Songs value restored from the settings
    // also redraws the timeline.
    connect(repeat_songs_check_, &QCheckBox::toggled, this, &TfrmMain::ScheduleTimelineUpdate);
    QAbstractItemModel* rows = audio_list_->model();
    connect(rows, &QAbstractItemModel::rowsInserted, this, &TfrmMain::ScheduleTimelineUpdate);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, &TfrmMain::ScheduleTimelineUpdate);
    connect(rows, &QAbstractItemModel::rowsMoved, this, &TfrmMain::ScheduleTimelineUpdate);
    // dataChanged also covers Up and Down, which swap texts and lengths in place instead of moving
    // rows.
    connect(rows, &QAbstractItemModel::dataChanged, this, &TfrmMain::ScheduleTimelineUpdate);
    connect(rows, &QAbstractItemModel::modelReset, this, &TfrmMain::ScheduleTimelineUpdate);
    connect(show_log_button_, &QToolButton::toggled, this, [this](bool shown) {
        // The log gets room of its own: the window grows by it rather than
        // squeezing the songs, and gives the room back when it hides. A
        // restored window's stored size has the log's room already.
        const bool resizes = isVisible() && !restoring_settings_ && !isMaximized() &&
                             !isFullScreen() && log_box_->isVisible() != shown;
        // Showing adds the minimum height plus one layout gap, and hiding gives back the current
        // height plus the gap: with 8 lines of 17 pixels and a spacing of 4, the window grows by
        // 140.
        const int room = (shown ? log_box_->minimumHeight() : log_box_->height()) +
                         centralWidget()->layout()->spacing();
        // The room was measured before this line, while the log still had its height.
        log_box_->setVisible(shown);
        if (resizes) {
            resize(width(), height() + (shown ? room : -room));
        }
        show_log_button_->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
        show_log_button_->setText(shown ? QStringLiteral("Hide Log") : QStringLiteral("Show Log"));
    });
}

// --- Settings ------------------------------------------------------------------

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Geometry and settings are applied only at the first showing; later showings, such as after
    // minimising, keep what the user has.
    if (shown_before_) {
        return;
    }
    shown_before_ = true;
    // Where the user left it; else the client area below the menu bar opens
    // at its stated size in the middle of the screen.
    const QByteArray geometry =
        QByteArray::fromBase64(QByteArray::fromStdString(settings_.WindowGeometry()));
    // The geometry is stored as Base64 text; missing or unusable data falls back to the default
    // size and a centred window.
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        // Activating the layout first makes the central widget's size current, so the difference
        // measured below is right.
        layout()->activate();
        // For example, a 720 × 530 window whose central widget is 702 × 466 grows to 720 × 552,
        // which gives the client 702 × 488.
        resize(size() + kClientSize - centralWidget()->size());
        if (const QScreen* screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    setWindowTitle(ProductCaption(" ver"));
    // Settings come after the geometry, and restoring_settings_ keeps a restored Show Log from
    // growing the window a second time.
    RestoreSettings();
}

QString TfrmMain::ProductCaption(const char* versionWord) const {
    // versionWord is placed between the product name and the version text as given, spaces
    // included.
    return Q(global_.ProductName() + versionWord + global_.VersionText());
}

void TfrmMain::RestoreSettings() {
    // This tells the Show Log handler not to resize the window while the settings are applied.
    restoring_settings_ = true;
    ShowOutputFolder(Q(RestoreOutputFolder(settings_)));
    const TChoiceState state = RestoreChoices(settings_);
    Fill(format_list_, FormatNames(), state.FormatIndex);
    FillFrameSizes(state);
    Fill(quality_list_, QualityNames(), state.QualityIndex);
    quality_check_->setChecked(state.UseVideoQuality);
    // The list's enabled state comes from the saved state, and ApplyFormatRule below may still
    // grey it out.
    quality_list_->setEnabled(state.QualityListEnabled);
    // Shown without writing them back.
    const QSignalBlocker fadeOutBlocker(fade_out_seconds_);
    const QSignalBlocker fadeInBlocker(fade_in_seconds_);
    const QSignalBlocker crossfadeBlocker(crossfade_seconds_);
    const QSignalBlocker videoSoundBlocker(video_sound_percent_);
    fade_out_seconds_->setValue(settings_.FadeOutSeconds());
    fade_in_seconds_->setValue(settings_.FadeInSeconds());
    crossfade_seconds_->setValue(settings_.CrossfadeSeconds());
    // The check boxes need no blocker: their setting handlers are connected to clicked, which
    // setChecked does not emit.
    repeat_songs_check_->setChecked(settings_.RepeatSongs());
    even_loudness_check_->setChecked(settings_.EvenLoudness());
    preview_check_->setChecked(settings_.ShowPreview());
    // The encoder is told directly, because setChecked did not run the Preview box's clicked
    // handler.
    encoder_.SetPreview(preview_check_->isChecked());
    show_log_button_->setChecked(settings_.LogShown());
    video_sound_percent_->setValue(settings_.VideoSoundPercent());
    ApplyFormatRule();
    restoring_settings_ = false;
}

void TfrmMain::FillFrameSizes(const TChoiceState& state) {
    Fill(frame_size_list_, state.FrameSizes, state.FrameSizeIndex);
}

void TfrmMain::FormatChosen(int index) {
    // The returned state is what the frame size list is refilled from.
    const TChoiceState state = ChangeFormat(settings_, index);
    FillFrameSizes(state);
    ApplyFormatRule();
    // A stored index that differs from the one chosen means the write did not take, so it is
    // logged as a failed save.
    if (settings_.OutputFormatIndex() != index) {
        SettingWritten(false);
    }
}

void TfrmMain::SettingWritten(bool ok) {
    if (!ok) {
        // It is logged as a failure line, so the status label shows it too.
        LogFailure(QStringLiteral("***The settings could not be saved: ") +
                   Q(settings_.LastErrorText()));
    }
}

void TfrmMain::ShowOutputFolder(const QString& folder) {
    output_folder_box_->setText(folder);
}

void TfrmMain::OpenOutputFolder() {
    folder_actions_->OpenOutputFolder();
}

void TfrmMain::ChooseOutputFolderClicked() {
    folder_actions_->ChooseOutputFolder();
}

// --- Control states --------------------------------------------------------------

void TfrmMain::ApplyEnables(const TControlEnables& enables) {
    add_video_button_->setEnabled(enables.AddVideo);
    add_audio_button_->setEnabled(enables.AddAudio);
    merge_button_->setEnabled(enables.Merge);
    stop_button_->setEnabled(enables.MergeStop);
    pause_button_->setEnabled(enables.MergePause);
    exit_button_->setEnabled(enables.Exit);
    clear_button_->setEnabled(enables.Clear);
    move_up_button_->setEnabled(enables.Up);
    move_down_button_->setEnabled(enables.Down);
    audio_list_->setEnabled(enables.List);
    choose_folder_button_->setEnabled(enables.ChooseFolder);
    // The box and the choose button share one flag, so the folder can be changed by typing only
    // when it can be chosen.
    output_folder_box_->setEnabled(enables.ChooseFolder);
    play_button_->setEnabled(enables.Play);
    play_stop_button_->setEnabled(enables.PlayStop);
    play_pause_button_->setEnabled(enables.PlayPause);
    format_list_->setEnabled(enables.FormatList);
    frame_size_list_->setEnabled(enables.FrameSizeList);
    quality_list_->setEnabled(enables.QualityList);
    quality_check_->setEnabled(enables.QualityBox);
    // The sound choices share one flag, so they are enabled or greyed out together.
    for (QWidget* choice :
         {static_cast<QWidget*>(fade_out_seconds_), static_cast<QWidget*>(fade_in_seconds_),
          static_cast<QWidget*>(crossfade_seconds_), static_cast<QWidget*>(repeat_songs_check_),
          static_cast<QWidget*>(video_sound_percent_),
          static_cast<QWidget*>(even_loudness_check_)}) {
        choice->setEnabled(enables.MergeChoices);
    }
}

void TfrmMain::ApplyMode(TWindowMode mode) {
    // The enables for the mode are built from the list's current enabled state and from whether
    // the chosen format copies the video.
    TControlEnables enables =
        WithFormatRule(ControlEnablesFor(mode, audio_list_->isEnabled()), FormatCopiesVideo());
    if (mode == TWindowMode::Idle && preview_) {
        // The song preview's "Stop" and "Pause" only while a song plays.
        const TWindowPreview::Controls preview = preview_->Current();
        enables.PlayStop = preview.PlayStop;
        enables.PlayPause = preview.PlayPause;
    }
    ApplyEnables(enables);
}

void TfrmMain::ApplyFormatRule() {
    // A merge greys these out anyway; its end applies the rule again.
    if (mode_ != TWindowMode::Idle) {
        return;
    }
    const bool copies = FormatCopiesVideo();
    frame_size_list_->setEnabled(!copies);
    quality_check_->setEnabled(!copies);
    // The quality list needs both a format that re-encodes and the check box ticked.
    quality_list_->setEnabled(!copies && quality_check_->isChecked());
}

bool TfrmMain::FormatCopiesVideo() const {
    // The choice is read from the drop-down rather than the settings, so it follows the visible
    // selection.
    return IsOriginalFormat(FormatNameAt(format_list_->currentIndex()));
}

void TfrmMain::SetIdleState() {
    // This is taken before the mode changes: only a change from Busy or Paused counts as leaving a
    // merge.
    const bool leavingMerge = mode_ != TWindowMode::Idle;
    mode_ = TWindowMode::Idle;
    ApplyMode(mode_);
    // The merge's Pause button may read "Resume" if the merge was stopped while paused.
    pause_button_->setText(QStringLiteral("Pause"));
    // The folder is shown once when a merge ends, not again when "Stop"
    // has already returned the window to idle.
    if (leavingMerge && !closing_) {
        // This is skipped while the window closes, because the merge that was stopped for the
        // close comes back through here.
        OpenOutputFolder();
    }
}

void TfrmMain::SetBusyState() {
    mode_ = TWindowMode::Busy;
    ApplyMode(mode_);
}

void TfrmMain::SetPausedState() {
    mode_ = TWindowMode::Paused;
    ApplyMode(mode_);
}

// --- The log ---------------------------------------------------------------------

void TfrmMain::AppendLog(const QString& line) {
    // Written at the end by hand: appending to an empty log would swallow a
    // leading empty line.
    QTextCursor end(log_box_->document());
    end.movePosition(QTextCursor::End);
    // log_line_count_ counts the lines written, so the first line goes in bare and each later one
    // after a newline; an empty line adds only the newline.
    end.insertText(log_line_count_ == 0 ? line : QLatin1Char('\n') + line);
    ++log_line_count_;
    // A failure line is kept for MergeEnded's box and shown without its stars, and a measuring
    // line is shown as it is; other lines leave the status alone.
    if (IsFailureLine(line)) {
        last_failure_line_ = line;
        status_label_->setText(FailureText(line));
    } else if (IsMeasuringLine(line)) {
        status_label_->setText(line);
    }
}

QString TfrmMain::LogText() const {
    return log_box_->toPlainText();
}

void TfrmMain::LogFailure(const QString& text) {
    // Blank lines before and after set the failure apart in the log.
    AppendLog(QString());
    AppendLog(text);
    AppendLog(QString());
}

bool TfrmMain::EnsureLibraries(bool report) {
    std::string errorText;
    // The encoder, the merge's decoder and the opener's decoder are checked together; errorText is
    // filled when the check fails.
    if (EnsureMediaLibraries({encoder_, decoder_, opener_.Decoder()}, errorText)) {
        return true;
    }
    // Drops pass false, so a drop made without the libraries fails without a log line.
    if (report) {
        LogFailure(QStringLiteral("***") + Q(errorText));
    }
    return false;
}

// --- Adding files ----------------------------------------------------------------

void TfrmMain::AddVideoClicked() {
    if (!EnsureLibraries(true)) {
        return;
    }
    // Audio passes true here where video passes false, and only the first file returned is used.
    const QStringList files = seams_.OpenFiles(this, DialogNameFilters(kVideoFileFilter), false,
                                               Q(settings_.VideoDialogFolder()));
    if (files.isEmpty()) {
        return;
    }
    // The next dialog opens where this one was left; a settings file that
    // cannot be written only loses that convenience.
    settings_.SetVideoDialogFolder(S(QFileInfo(files.first()).absolutePath()));
    AddVideoFile(files.first());
}

void TfrmMain::AddVideoFile(const QString& path) {
    if (!EnsureLibraries(true)) {
        return;
    }
    // The box shows the path before the file is opened, so a file that fails keeps its name in the
    // box while its facts are cleared.
    video_file_box_->setText(path);
    opener_.Open(
        {S(path)}, false,
        [this](const TOpenedFile& file) {
            if (!file.Opened) {
                // Without facts, UpdateTimeline shows an empty timeline.
                video_facts_.reset();
                ScheduleTimelineUpdate();
                LogFailure(Q(FileLoadErrorLine(file.Path, file.ErrorText)));
                return;
            }
            last_opened_file_ = Q(file.Path);
            video_duration_label_->setText(Q(FormatDuration(file.Duration)));
            // Only the length and whether the file has any audio stream are kept for the timeline.
            video_facts_ = TLoadedVideo{file.Duration, file.AudioStreamCount > 0};
            ScheduleTimelineUpdate();
            // A new video begins a new merge: the last one's end is no longer shown.
            if (!merging_) {
                ClearMergeEnd();
                status_label_->setText(QStringLiteral("00:00:00"));
            }
        },
        nullptr);
}

void TfrmMain::AddAudioClicked() {
    if (!EnsureLibraries(true)) {
        return;
    }
    const QStringList files = seams_.OpenFiles(this, DialogNameFilters(kAudioFileFilter), true,
                                               Q(settings_.AudioDialogFolder()));
    if (!files.isEmpty()) {
        settings_.SetAudioDialogFolder(S(QFileInfo(files.first()).absolutePath()));
        AddAudioFiles(files);
    }
}

void TfrmMain::AddAudioFiles(const QStringList& paths) {
    if (paths.isEmpty() || !EnsureLibraries(true)) {
        return;
    }
    std::vector<std::string> files;
    for (const QString& path : paths) {
        files.push_back(S(path));
    }
    // New songs begin a new merge: the last one's end and old errors go.
    if (!merging_) {
        ClearMergeEnd();
        status_label_->setText(QStringLiteral("00:00:00"));
    }
    // This is read after the reset above, so a batch of several files that ends without a failure
    // puts the label back to this text.
    const QString statusBefore = status_label_->text();
    // Rows listed so far, and whether a failure line took the status.
    struct Progress {
        int Added = 0;
        bool Failed = false;
    };
    // The counter is shared by both callbacks, which may run after this function has returned.
    const auto progress = std::make_shared<Progress>();
    const auto onOpened = [this, progress, count = paths.size(),
                           first = files.front()](const TOpenedFile& file) {
        // A file that cannot be opened is listed too, without a duration:
        // the merge names it with the reason.
        auto* row =
            new QTreeWidgetItem(audio_list_, {Q(file.Path), Q(FormatDuration(file.Duration))});
        row->setToolTip(0, Q(file.Path));
        // A song dropped on another goes before or after it, never into it.
        row->setFlags(row->flags() & ~Qt::ItemIsDropEnabled);
        // Its length, for the timeline; -1 when it could not be opened.
        row->setData(0, kSongLengthRole,
                     QVariant::fromValue<qint64>(file.Opened ? file.Duration : -1));
        ++progress->Added;
        // A single file shows no count, and once a failure line has taken the status, the count
        // stops overwriting it.
        if (count > 1 && !progress->Failed) {
            status_label_->setText(
                QStringLiteral("Adding %1 of %2").arg(progress->Added).arg(count));
        }
        // Only the batch's first file logs its report, sets the title and enables the song
        // buttons; the others are only listed.
        if (file.Path != first) {
            return;
        }
        if (!file.Opened) {
            progress->Failed = true;
            LogFailure(Q(FileLoadErrorLine(file.Path, file.ErrorText)));
            return;
        }
        last_opened_file_ = Q(file.Path);
        for (const std::string& line : file.ReportLines) {
            AppendLog(Q(line));
        }
        // Merge and the list buttons are enabled only when that first file has sound.
        if (file.AudioStreamCount > 0) {
            setWindowTitle(ProductCaption(" ver") + QLatin1Char(' ') + last_opened_file_);
            merge_button_->setEnabled(true);
            merge_button_->setFocus();
            for (QPushButton* button : {add_audio_button_, move_up_button_, move_down_button_,
                                        play_button_, clear_button_}) {
                button->setEnabled(true);
            }
            // The preview's "Stop" and "Pause" only while a song plays.
            const TWindowPreview::Controls preview =
                preview_ ? preview_->Current() : TWindowPreview::Controls{};
            play_stop_button_->setEnabled(preview.PlayStop);
            play_pause_button_->setEnabled(preview.PlayPause);
        }
    };
    opener_.Open(std::move(files), true, onOpened,
                 [this, progress, statusBefore, count = paths.size()] {
                     // The status is put back only for batches of several files without a failure,
                     // which are the cases that showed "Adding n of m".
                     if (count > 1 && !progress->Failed) {
                         status_label_->setText(statusBefore);
                     }
                 });
}

void TfrmMain::DropFiles(const QStringList& paths) {
    // Nothing changes the merge's files while it runs.
    if (mode_ != TWindowMode::Idle || paths.isEmpty() || !EnsureLibraries(false)) {
        return;
    }
    std::vector<std::string> files;
    for (const QString& path : paths) {
        // A folder is refused with a log line, and the other paths still go on.
        if (QFileInfo(path).isDir()) {
            LogFailure(QStringLiteral("***A folder cannot be added, only files: ") + path);
            continue;
        }
        files.push_back(S(path));
    }
    // The first file with moving pictures is the video; the rest are songs.
    struct Sorted {
        QString Video;
        QStringList Audio;
    };
    const auto sorted = std::make_shared<Sorted>();
    const auto onOpened = [this, sorted](const TOpenedFile& file) {
        if (!file.Opened) {
            LogFailure(Q(FileLoadErrorLine(file.Path, file.ErrorText)));
        } else if (file.HasMovingVideo && sorted->Video.isEmpty()) {
            sorted->Video = Q(file.Path);
        } else {
            sorted->Audio << Q(file.Path);
        }
    };
    // The files are opened here only to sort them; the video and the songs are then added through
    // AddVideoFile and AddAudioFiles, which open them again.
    opener_.Open(std::move(files), false, onOpened, [this, sorted] {
        // The mode is checked again because a merge may have begun while the files were being
        // opened.
        if (mode_ != TWindowMode::Idle) {
            return;
        }
        if (!sorted->Video.isEmpty()) {
            AddVideoFile(sorted->Video);
            setWindowTitle(ProductCaption(" Ver") + QLatin1Char(' ') + sorted->Video);
            merge_button_->setEnabled(true);
            merge_button_->setFocus();
        }
        // AddAudioFiles returns at once for an empty list, so dropping only a video adds no songs.
        AddAudioFiles(sorted->Audio);
    });
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag that carries URLs is accepted while the window is idle; the ones that are not local
    // files are filtered out at the drop.
    if (event->mimeData()->hasUrls() && mode_ == TWindowMode::Idle) {
        event->acceptProposedAction();
    }
}

void TfrmMain::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    // The drop is accepted even when nothing local came with it, because DropFiles ignores an
    // empty list.
    event->acceptProposedAction();
    DropFiles(paths);
}

// --- The list --------------------------------------------------------------------

QStringList TfrmMain::AudioRows() const {
    QStringList rows;
    for (int i = 0; i < audio_list_->topLevelItemCount(); ++i) {
        // Only column 0, the full path, is read, in list order, and that order is the order the
        // merge uses.
        rows << audio_list_->topLevelItem(i)->text(0);
    }
    return rows;
}

void TfrmMain::MoveSelectedRow(int step) {
    const int count = audio_list_->topLevelItemCount();
    QTreeWidgetItem* selected = audio_list_->currentItem();
    // This needs at least two rows and a current row that is also selected, and a step past either
    // end does nothing.
    if (count < 2 || selected == nullptr || !selected->isSelected()) {
        return;
    }
    const int from = audio_list_->indexOfTopLevelItem(selected);
    const int to = from + step;
    if (to < 0 || to >= count) {
        return;
    }
    QTreeWidgetItem* other = audio_list_->topLevelItem(to);
    // The rows' texts, lengths and tooltips are swapped in place instead of moving the items, and
    // the current row follows; Up on row 2 swaps rows 2 and 1 and makes row 1 current.
    for (int column = 0; column < 2; ++column) {
        const QString text = selected->text(column);
        selected->setText(column, other->text(column));
        other->setText(column, text);
    }
    const QVariant length = selected->data(0, kSongLengthRole);
    selected->setData(0, kSongLengthRole, other->data(0, kSongLengthRole));
    other->setData(0, kSongLengthRole, length);
    selected->setToolTip(0, selected->text(0));
    other->setToolTip(0, other->text(0));
    audio_list_->setCurrentItem(other);
}

void TfrmMain::UpClicked() {
    MoveSelectedRow(-1);
}

void TfrmMain::DownClicked() {
    MoveSelectedRow(1);
}

void TfrmMain::ClearClicked() {
    // clear() removes every row, and the model's reset then schedules the timeline, which comes
    // out empty.
    audio_list_->clear();
    for (QPushButton* button :
         {merge_button_, stop_button_, pause_button_, move_up_button_, move_down_button_,
          play_button_, play_stop_button_, play_pause_button_, clear_button_}) {
        button->setEnabled(false);
    }
    // Add Audio stays enabled, so songs can be listed again straight away.
    add_audio_button_->setEnabled(true);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == audio_list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Delete)) {
        RemoveSelectedSongs();
        // Delete is consumed even when nothing can be removed, so the list never handles that key
        // itself.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::RemoveSelectedSongs() {
    // Only where "Clear" could: not while a merge reads the list or a song
    // from it plays.
    const QList<QTreeWidgetItem*> selected = audio_list_->selectedItems();
    if (selected.isEmpty() || !clear_button_->isEnabled()) {
        return;
    }
    int row = audio_list_->topLevelItemCount();
    for (QTreeWidgetItem* item : selected) {
        // row keeps the smallest index removed, read before each item is taken out.
        row = std::min(row, audio_list_->indexOfTopLevelItem(item));
        // Taking the item hands ownership back, and the unique_ptr deletes the row at the end of
        // each pass.
        const std::unique_ptr<QTreeWidgetItem> removed(
            audio_list_->takeTopLevelItem(audio_list_->indexOfTopLevelItem(item)));
    }
    const int left = audio_list_->topLevelItemCount();
    if (left == 0) {
        // An emptied list resets the buttons just as Clear does.
        ClearClicked();
        return;
    }
    // The row that took the removed one's place, so Delete can go on.
    QTreeWidgetItem* next = audio_list_->topLevelItem(std::min(row, left - 1));
    audio_list_->setCurrentItem(next);
    next->setSelected(true);
}

std::unique_ptr<QMenu> TfrmMain::SongMenu() {
    QTreeWidgetItem* item = audio_list_->currentItem();
    if (item == nullptr || !item->isSelected()) {
        return nullptr;
    }
    const QString file = item->text(0);
    // The menu is parented to the list but owned by the returned unique_ptr, which deletes it
    // after exec.
    auto menu = std::make_unique<QMenu>(audio_list_);
    QAction* remove =
        menu->addAction(QStringLiteral("Remove"), this, &TfrmMain::RemoveSelectedSongs);
    remove->setShortcut(QKeySequence::Delete);
    // Remove and Play are enabled only as far as the matching buttons are, so the menu allows no
    // more than the buttons do.
    remove->setEnabled(clear_button_->isEnabled());
    QAction* play = menu->addAction(QStringLiteral("Play"), this, &TfrmMain::PlayClicked);
    play->setEnabled(play_button_->isEnabled());
    // The folder opened is the one that holds the song file; file is captured by value for the
    // action.
    menu->addAction(QStringLiteral("Show in Folder"), this, [this, file] {
        seams_.Desktop.openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
    });
    return menu;
}

// --- Merging ---------------------------------------------------------------------

void TfrmMain::MergeClicked() {
    // A second click while a merge runs does nothing.
    if (merging_) {
        return;
    }
    if (opener_.Busy()) {
        // Files still being added: the merge begins once they are listed.
        opener_.Open({}, false, nullptr, [this] { MergeClicked(); });
        return;
    }
    const TMergeSource source = MergeSourceFromControls();
    merging_ = true;
    // These are reset for this merge: MergeEnded shows a box only if no task error box was shown
    // and a failure line arrived after this point.
    error_box_shown_ = false;
    last_failure_line_.clear();
    ClearMergeEnd();
    AppendLog(QString());
    AppendLog(Q(MergeStartLine(source, settings_.OutputDir())));
    // Returns at once; MergeFinished follows when the merge has ended.
    job_->Start(source);
}

void TfrmMain::MergeFinished(const TMergeResult& result) {
    merging_ = false;
    if (closing_) {
        // The close waited for the stopped merge to tidy up.
        close();
        return;
    }
    MergeEnded(result);
}

void TfrmMain::ScheduleTimelineUpdate() {
    // Many changes at once (500 dropped songs) lay the timeline out once.
    if (!timeline_update_pending_) {
        timeline_update_pending_ = true;
        // A zero-delay timer runs once control returns to the event loop, after the queued
        // changes; UpdateTimeline clears the flag.
        QTimer::singleShot(0, this, &TfrmMain::UpdateTimeline);
    }
}

void TfrmMain::UpdateTimeline() {
    timeline_update_pending_ = false;
    const int count = audio_list_->topLevelItemCount();
    // Without video facts or without songs there is nothing to lay out.
    if (!video_facts_ || count == 0) {
        timeline_->Clear();
        return;
    }
    TMergeRequest request;
    request.VideoFile = S(video_file_box_->text());
    request.VideoDuration = video_facts_->Length;
    request.FirstVideoStreamIndex = 0;
    request.Video.FirstAudioStreamIndex = video_facts_->HasSound ? 0 : -1;
    request.Video.SoundDecodable = video_facts_->HasSound;
    request.OutputFolder = S(output_folder_box_->text());
    request.Choices = MergeSourceFromControls().Choices;
    QStringList names;
    for (int row = 0; row < count; ++row) {
        const QTreeWidgetItem* item = audio_list_->topLevelItem(row);
        const QVariant length = item->data(0, kSongLengthRole);
        // A row with no stored length is passed as -1, like a file that did not open.
        request.AudioFiles.push_back(
            {S(item->text(0)), length.isValid() ? length.toLongLong() : -1});
        names << item->text(0);
    }
    const auto any = [](std::string_view) { return true; };
    auto plan = PlanMerge(request, any);
    if (!plan) {
        // The sound is laid out alike in every format; "Original" needs facts
        // of the video that only a merge reads.
        request.Choices.FormatIndex = 0;
        plan = PlanMerge(request, any);
    }
    if (plan) {
        // names has one entry per row, in row order, to go with the plan's timeline.
        timeline_->SetTimeline(plan->Timeline, names);
    } else {
        timeline_->Clear();
    }
}

TMergeSource TfrmMain::MergeSourceFromControls() const {
    TMergeSource source;
    source.VideoFile = S(video_file_box_->text());
    for (const QString& row : AudioRows()) {
        source.AudioFiles.push_back(S(row));
    }
    source.Choices.FormatIndex = format_list_->currentIndex();
    source.Choices.FrameSizeIndex = frame_size_list_->currentIndex();
    source.Choices.QualityIndex = quality_list_->currentIndex();
    source.Choices.UseVideoQuality = quality_check_->isChecked();
    // The processor count is read again for each source and is not taken from the settings.
    source.Choices.ProcessorCount = GetProcessorCount();
    source.Choices.FadeOutSeconds = fade_out_seconds_->value();
    source.Choices.FadeInSeconds = fade_in_seconds_->value();
    source.Choices.CrossfadeSeconds = crossfade_seconds_->value();
    source.Choices.RepeatSongs = repeat_songs_check_->isChecked();
    source.Choices.VideoSoundPercent = video_sound_percent_->value();
    source.Choices.EvenLoudness = even_loudness_check_->isChecked();
    return source;
}

void TfrmMain::MergeEnded(const TMergeResult& result) {
    // A folder that could not be made was replaced by the default one.
    ShowOutputFolder(Q(settings_.OutputDir()));
    ShowMergeEnd(result);
    switch (result.Outcome) {
        case TMergeOutcome::NoLibraries:
            LogFailure(QStringLiteral("***") + Q(result.ErrorText));
            break;
        case TMergeOutcome::NotStarted: {
            // The reason may name the file already.
            const QString named = video_file_box_->text() + QStringLiteral(": ");
            QString reason = Q(result.ErrorText);
            if (reason.startsWith(named)) {
                reason.remove(0, named.size());
            }
            LogFailure(QStringLiteral("***Video file open error: ") + named + reason);
            break;
        }
        case TMergeOutcome::Failed:
            break;
        // Finished and stopped merges have already shown their end and need no box.
        case TMergeOutcome::Finished:
        case TMergeOutcome::Stopped:
            return;
    }
    // A merge that ends on a failure says why in a box, unless the task's
    // own error box said it already.
    if (!error_box_shown_ && !last_failure_line_.isEmpty()) {
        seams_.ShowMessage(this, TMessageKind::Warning, QLatin1String(kApplicationTitle),
                           FailureText(last_failure_line_));
    }
}

void TfrmMain::ClearMergeEnd() {
    progress_bar_->setValue(0);
    // "%p%" brings back the plain percentage after "Saved", "Stopped at" or "Failed".
    progress_bar_->setFormat(QStringLiteral("%p%"));
    merged_file_.clear();
    status_label_->setToolTip(QString());
    play_output_button_->hide();
    show_output_button_->hide();
}

void TfrmMain::ShowMergeEnd(const TMergeResult& result) {
    // -1 marks no output file, or one whose size could not be read; file_size reports its error
    // through error instead of throwing.
    std::int64_t bytes = -1;
    if (!result.OutputFile.empty()) {
        std::error_code error;
        const auto size = std::filesystem::file_size(result.OutputFile, error);
        bytes = error ? -1 : static_cast<std::int64_t>(size);
    }
    const bool finished = result.Outcome == TMergeOutcome::Finished;
    const bool stopped = result.Outcome == TMergeOutcome::Stopped;
    if (finished) {
        // The last report may fall a frame short of the video's end.
        progress_bar_->setValue(100);
        progress_bar_->setFormat(QStringLiteral("Saved"));
    } else if (stopped) {
        // The bar keeps the last value reported, so it reads, for example, "Stopped at 42%".
        progress_bar_->setFormat(QStringLiteral("Stopped at %p%"));
    } else {
        // The failure's reason is in the status line and the log already.
        progress_bar_->setFormat(QStringLiteral("Failed"));
        return;
    }
    const QString line = Q(MergeEndLine(result, bytes));
    AppendLog(line);
    // Only a file whose size could be read gets the Play and Show in Folder buttons.
    const bool kept = bytes >= 0;
    merged_file_ = kept ? Q(result.OutputFile) : QString();
    play_output_button_->setVisible(kept);
    show_output_button_->setVisible(kept);
    // The status line names the file, shortened in its middle to fit beside
    // the buttons; its folder is the Output Folder's, and the log and the
    // tooltip give the whole path.
    status_label_->parentWidget()->layout()->activate();
    const QFontMetrics metrics = status_label_->fontMetrics();
    const QString name = QFileInfo(Q(result.OutputFile)).fileName();
    TMergeResult named = result;
    QString shown;
    // The loop starts at the name's full width and narrows by 12 pixels each pass, keeping the
    // first line that fits the label: a 300-pixel name tries 300, 288, 276 and so on.
    for (int width = metrics.horizontalAdvance(name); width > 0; width -= 12) {
        const QString shortened = metrics.elidedText(name, Qt::ElideMiddle, width);
        if (shortened.isEmpty()) {
            // Too narrow for any of the name: the shortest line stays.
            break;
        }
        named.OutputFile = S(shortened);
        shown = Q(MergeEndLine(named, bytes));
        if (metrics.horizontalAdvance(shown) <= status_label_->width()) {
            break;
        }
    }
    // When the name gave no shortened line at all, the full line is shown and the layout cuts it.
    status_label_->setText(shown.isEmpty() ? line : shown);
    status_label_->setToolTip(line);
}

void TfrmMain::StopClicked() {
    if (!merging_) {
        return;
    }
    job_->Stop();
    // The window goes idle at once; merging_ stays set until MergeFinished arrives, so another
    // Merge click is ignored in the meantime.
    SetIdleState();
}

void TfrmMain::PauseClicked() {
    // The encoder is read and changed inside OnEncoder, which goes through the job when there is
    // one.
    OnEncoder([this] {
        if (encoder_.Paused()) {
            encoder_.Resume();
            pause_button_->setText(QStringLiteral("Pause"));
            SetBusyState();
        } else if (encoder_.Working()) {
            encoder_.Pause();
            pause_button_->setText(QStringLiteral("Resume"));
            SetPausedState();
        }
    });
}

void TfrmMain::OnEncoder(const std::function<void()>& call) {
    if (job_) {
        // With a job, the call runs through its WithEncoder; without one, it runs here directly.
        job_->WithEncoder(call);
    } else {
        call();
    }
}

void TfrmMain::ShowProgress(std::int64_t percent, const TProgressInfo& info) {
    status_label_->setText(QString::asprintf("Current Output Size: %lld; Time: %s",
                                             static_cast<long long>(info.CurrentSize),
                                             FormatDuration(info.CurrentDuration).c_str()));
    // The percent is clamped into the bar's range of 0 to 100, so 104 shows as 100 and -3 as 0.
    progress_bar_->setValue(static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100)));
}

void TfrmMain::ShowTaskError(const QString& message) {
    // The flag keeps MergeEnded from showing a second box for the same failure.
    error_box_shown_ = true;
    status_label_->setText(message);
    seams_.ShowMessage(this, TMessageKind::Warning, QLatin1String(kApplicationTitle), message);
}

// --- The audio preview -------------------------------------------------------------

void TfrmMain::ConnectPreview() {
    TWindowPreview::Hooks hooks;
    hooks.Log = [this](const std::string& line) { AppendLog(Q(line)); };
    // Stopping the encoder goes through OnEncoder, like every other call the window makes to the
    // encoder.
    hooks.StopEncoder = [this] { OnEncoder([this] { encoder_.Stop(true); }); };
    hooks.ControlsChanged = [this] { ApplyPreviewControls(); };
    hooks.Position = [this](const std::string& text) { status_label_->setText(Q(text)); };
    preview_ = std::make_unique<TWindowPreview>(std::move(hooks));
}

void TfrmMain::ApplyPreviewControls() {
    // The preview's own states switch the buttons of an idle window only: a
    // stop of the player that arrives late must not enable "Merge" or turn
    // off "Stop" while a merge runs. Its end gives idle buttons anyway.
    if (mode_ != TWindowMode::Idle || merging_) {
        return;
    }
    const TWindowPreview::Controls controls = preview_->Current();
    add_video_button_->setEnabled(controls.AddVideo);
    add_audio_button_->setEnabled(controls.AddAudio);
    merge_button_->setEnabled(controls.Merge);
    stop_button_->setEnabled(controls.MergeStop);
    pause_button_->setEnabled(controls.MergePause);
    clear_button_->setEnabled(controls.Clear);
    audio_list_->setEnabled(controls.List);
    play_stop_button_->setEnabled(controls.PlayStop);
    play_pause_button_->setEnabled(controls.PlayPause);
    play_pause_button_->setText(Q(controls.PauseCaption));
}

void TfrmMain::PlayClicked() {
    QTreeWidgetItem* current = audio_list_->currentItem();
    // The value is -1 when no row is both current and selected.
    const int selected = current != nullptr && current->isSelected()
                             ? audio_list_->indexOfTopLevelItem(current)
                             : -1;
    std::vector<std::string> rows;
    for (const QString& row : AudioRows()) {
        rows.push_back(S(row));
    }
    if (rows.empty()) {
        return;
    }
    // The picture, if any, goes into the panel on an X11 desktop; elsewhere
    // the player makes no window for a song.
    const uintptr_t panel = QGuiApplication::platformName() == QLatin1String("xcb")
                                ? static_cast<uintptr_t>(player_panel_->winId())
                                : 0;
    // A Play that fails without a failure text changes nothing visible, and the buttons are
    // refreshed in either case.
    if (!preview_->Play(rows, selected, panel) && !preview_->FailureText().empty()) {
        // Said where it is seen: the log is often hidden.
        status_label_->setText(Q(preview_->FailureText()));
        status_label_->setToolTip(status_label_->text());
    }
    ApplyPreviewControls();
}

void TfrmMain::PlayPauseClicked() {
    preview_->PauseClicked();
    ApplyPreviewControls();
}

void TfrmMain::PlayStopClicked() {
    preview_->StopClicked();
    ApplyPreviewControls();
}

// --- Closing ---------------------------------------------------------------------

void TfrmMain::closeEvent(QCloseEvent* event) {
    // Asked first: answering No leaves a running merge and its events as
    // they are.
    if (!closing_) {
        // While a merge runs the question says what Yes does to it.
        const QString question =
            merging_ ? QStringLiteral(
                           "A merge is running. Stop the merge and exit? Any part of the "
                           "video already written is kept.")
                     : QStringLiteral("Do you really want to exit?");
        if (!seams_.AskYesNo(this, QStringLiteral("Warning"), question)) {
            event->ignore();
            return;
        }
        // closing_ makes the second close, the one that comes from MergeFinished, skip the
        // question.
        closing_ = true;
        // The preview is detached only once, at the first confirmed close.
        preview_->Detach();
    }
    if (merging_) {
        // The merge stops; its end closes the window once the temporary file
        // is gone and a partial output is complete.
        job_->Stop();
        // The close is refused for now, and MergeFinished calls close() again once the merge has
        // ended.
        event->ignore();
        return;
    }
    OnEncoder([this] {
        // Inside the encoder call, the job's events are detached first and then the encoder is
        // stopped.
        job_->DetachEvents();
        encoder_.Stop(true);
    });
    // The next start opens where this one was left; a write that fails
    // costs only that.
    settings_.SetWindowGeometry(saveGeometry().toBase64().toStdString());
    // The log's state is stored from the button, so the next start shows or hides the log the same
    // way.
    settings_.SetLogShown(show_log_button_->isChecked());
    event->accept();
}

}  // namespace tavrin
