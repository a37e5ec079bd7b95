/*
 * Runs a player on SDL with separate reader, video and audio parts. Open stops any earlier file,
 * starts SDL, has OpenStream start the reader thread and wait for the open's outcome, then starts
 * an event thread and a play thread. The play thread's EventLoop polls SDL events and calls
 * Refresh under player_lock_, which guards playback_; reading_lock_ guards the record pointers the
 * reader publishes and every pause and seek change; display_lock_ guards the last drawing
 * rectangle. Host notifications go from the play thread into events_, and the event thread posts
 * them to the main thread, so a handler can stop the player without blocking a thread that Stop
 * waits for.
 */
#include "media/player/custom_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "media/player/player_audio.h"
#include "media/player/player_clocks.h"
#include "media/player/player_reader.h"
#include "media/player/player_video.h"
#include "media/player/position_report.h"
#include "media/runtime/ff_api.h"
#include "media/runtime/logger.h"
#include "media/runtime/main_thread.h"
#include "media/runtime/string_format.h"

namespace tavrin {

namespace {

// Poll interval of WaitPumping.
constexpr auto kPoll = std::chrono::milliseconds(10);
// The window size when neither the host nor a picture gives one.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
// A click's share of the area width, 0 to 1, travels as an integer: 0.25 is posted as 250000 and
// divided back on delivery.
constexpr double kClickScale = 1000000.0;  // a click's place in an event's value

// The user's own SDL_VIDEODRIVER, read before the player first changes it, so
// that the default driver choice gives it back.
std::optional<std::string>& OriginalVideoDriver() {
    // Process-wide and captured once; an unset variable is kept as empty text, which later unsets
    // the variable again.
    static std::optional<std::string> original;
    return original;
}

}  // namespace

TCustomPlayer::TCustomPlayer() : LibraryUser(PlayerLibs) {}

TCustomPlayer::~TCustomPlayer() {
    // Stop waits for the play thread and the event thread is joined before the SDL entries are
    // dropped, so neither thread is left running when they go.
    Stop(true);
    EndEventThread();
    sdl_ = TSDLEntries{};
}

// Spins until done; on the main thread it keeps handling messages meanwhile, so calls that other
// threads hand to the main thread still run while it waits.
void TCustomPlayer::WaitPumping(const std::function<bool()>& done) {
    while (!done()) {
        if (IsMainThread()) {
            WaitForMessages(kPoll);
        } else {
            std::this_thread::sleep_for(kPoll);
        }
    }
}

bool TCustomPlayer::LoadLibraries(const std::string& folder, bool load_sdl) {
    // SDL is loaded only on request; a failed SDL load clears its entries and takes the loader's
    // error text. The option groups are reset only after a successful load.
    if (!LibraryUser::LoadLibraries(folder)) {
        return false;
    }
    sdl_requested_ = load_sdl;
    if (load_sdl) {
        if (!sdl_loader_.Load(folder, kSDLLibraryFile)) {
            sdl_ = TSDLEntries{};
            SetLastErrorText(sdl_loader_.LastErrorText());
            return false;
        }
        sdl_ = sdl_loader_.Entries();
    }
    options_.ResetGroups();
    return true;
}

void TCustomPlayer::SetDecoderName(AVMediaType type, std::string name) {
    // Types outside the media type range are ignored.
    if (type >= 0 && type < AVMEDIA_TYPE_NB) {
        decoder_names_[type] = std::move(name);
    }
}

void TCustomPlayer::SetWantedStream(AVMediaType type, int index) {
    if (type >= 0 && type < AVMEDIA_TYPE_NB) {
        wanted_streams_[type] = index;
    }
}

void TCustomPlayer::NextShowMode() {
    // Cycles the show mode under reading_lock_: with video 1, 2, 3, 1, without video 2, 3, 2; a
    // file without audio keeps its mode.
    const std::lock_guard lock(reading_lock_);
    TPlayback* playback = playback_being_read_.load();
    if (!playback || playback->audio_stream_index < 0) {
        return;  // only the picture to show
    }
    // The picture (when there is one), the waveform, the spectrum, in turn.
    const int shown = playback->show_mode.load();
    const int first = playback->video_stream_index >= 0 ? 1 : 2;
    playback->show_mode = shown >= 3 ? first : shown + 1;
    playback->force_refresh = true;
}

void TCustomPlayer::SetFullScreen(bool value) {
    // The flag is stored at once; the play thread applies it in its next refresh.
    full_screen_ = value;
    const std::lock_guard lock(reading_lock_);
    if (TPlayback* playback = playback_being_read_.load()) {
        playback->force_refresh = true;  // the play thread applies it
    }
}

bool TCustomPlayer::LibrariesLoaded() const {
    // SDL counts only when LoadLibraries was asked to load it.
    return LibraryUser::LibrariesLoaded() && (!sdl_requested_ || SDLLoaded());
}

void TCustomPlayer::SetAspectRatio(float ratio) {
    aspect_ratio_ = ratio;
    const std::lock_guard lock(reading_lock_);
    if (TPlayback* playback = playback_being_read_.load()) {
        playback->force_refresh = true;
    }
}

void TCustomPlayer::SetAudioVolume(int volume) {
    // Clamped to 0..128: 200 becomes 128, -5 becomes 0.
    audio_volume_ = std::clamp(volume, 0, 128);
}

void TCustomPlayer::SetScreenSize(int32_t width, int32_t height) {
    screen_width_ = width;
    screen_height_ = height;
}

void TCustomPlayer::SetPlayRange(int64_t start, int64_t length, int end_action) {
    // Read by ApplyPlayRange once the position reaches the range end.
    start_position_ = start;
    play_length_ = length;
    end_action_ = end_action;
}

void TCustomPlayer::Report(const std::string& text) {
    Log(this, llError, text);
    SetLastErrorText(text);
}

void TCustomPlayer::Raise(const std::function<void()>& call) {
    // Runs the call before returning, on the main thread when the player triggers there and that
    // succeeds, else on the calling thread; an exception from the handler is logged and goes no
    // further. Capturing the call by reference holds because it runs before Raise returns.
    const auto guarded = [&] {
        try {
            call();
        } catch (const std::exception& error) {
            Log(this, llError, std::string("Error occurs in event handler: ") + error.what());
        }
    };
    if (trigger_in_main_thread_ && !IsMainThread() && TryRunInMainThread(guarded)) {
        return;
    }
    guarded();
}

void TCustomPlayer::Post(std::function<void()> call) {
    // The token tells the main thread whether the player still exists when
    // the call comes up: a player destroyed with events queued gets none.
    auto guarded = [this, alive = std::weak_ptr<const int>(alive_), call = std::move(call)] {
        if (!alive.lock()) {
            return;
        }
        try {
            call();
        } catch (const std::exception& error) {
            Log(this, llError, std::string("Error occurs in event handler: ") + error.what());
        }
    };
    if (trigger_in_main_thread_ && !IsMainThread() && PostToMainThread(guarded)) {
        return;
    }
    guarded();
}

void TCustomPlayer::SetState(TPlayState state) {
    play_state_ = state;
    // Without a state handler a stop still posts a quit event, which ends the event thread.
    if (on_state_) {
        events_.Post(TPlayerEventKind::State, state);
    } else if (state == psStop) {
        events_.Post(TPlayerEventKind::Quit, 0);
    }
}

// Order matters: the earlier file is stopped and its event thread ended before the queue is
// cleared, SDL restarted and the new file opened; the event and play threads start only after the
// open succeeded, and Open returns once the play thread has started. A failed StartSDL or
// OpenStream returns false, the latter after shutting SDL down again.
bool TCustomPlayer::Open(const std::string& file_name, uintptr_t screen_handle, bool start_paused) {
    if (!LibraryUser::LibrariesLoaded()) {
        Report("LibAV not loaded.");
        return false;
    }
    if (!SDLLoaded()) {
        Report("SDL not loaded.");
        return false;
    }
    opening_ = true;
    Stop(true);
    opening_ = false;
    // Scaler flags come from the options' scaler object when it yields them, else bicubic.
    scaler_flags_ = SWS_BICUBIC;
    if (options_.sws_opts) {
        int64_t flags = 0;
        if (ff.av_opt_get_int(options_.sws_opts.get(), "sws_flags", 0, &flags) >= 0) {
            scaler_flags_ = static_cast<int>(flags);
        }
    }
    {
        // Nothing of the old file's picture is left on the new one's screen.
        const std::lock_guard lock(display_lock_);
        last_display_rect_ = {};
    }
    // The options serve this open only, whatever its outcome.
    struct OptionsReset {
        TFFOptions& options;
        ~OptionsReset() { options.ResetGroups(); }
    } const options_reset{options_};
    // The old file's events are posted by now (the event thread is joined),
    // so they reach the main thread before any of the new file's.
    EndEventThread();
    events_.Clear();
    last_reported_position_ = AV_NOPTS_VALUE;

    // With the display disabled no host window is used.
    screen_handle_ = disable_display_ ? 0 : screen_handle;
    if (!StartSDL(screen_handle)) {
        return false;
    }
    if (!OpenStream(file_name, start_paused)) {
        const std::lock_guard lock(SDLLock());
        sdl_.SDL_Quit();
        return false;
    }
    file_name_ = file_name;
    range_end_handled_ = false;
    pictures_shown_ = 0;
    pictures_dropped_ = 0;
    video_mode_failed_ = false;
    // The host's handler gets the duration (0 when the record's image2 flag is set), the picture
    // size or -1 for both sides when no video decoder reports a width, and the screen size in
    // variables it may change; the changed size is kept.
    if (on_file_open_) {
        int32_t width = screen_width_;
        int32_t height = screen_height_;
        const int64_t duration = playback_->image2 ? 0 : playback_->duration;
        const AVCodecContext* video = playback_->video_decoder.get();
        const int32_t frame_width = video && video->width > 0 ? video->width : -1;
        const int32_t frame_height = video && video->width > 0 ? video->height : -1;
        Raise([&] { on_file_open_(this, duration, frame_width, frame_height, width, height); });
        screen_width_ = width;
        screen_height_ = height;
    }

    event_thread_terminated_ = false;
    event_thread_ = std::thread([this] { EventThreadRun(); });
    // Reset before the play thread starts, since Stop and JoinPlayThread wait for it to be set.
    finished_.Reset();
    play_thread_started_ = false;
    play_thread_ = std::thread([this] { PlayThreadRun(); });
    WaitPumping([this] { return play_thread_started_.load(); });
    return true;
}

bool TCustomPlayer::StartSDL(uintptr_t screen_handle) {
    // Restarts SDL under its lock with the chosen drivers: the audio driver is forced for two
    // settings and left to SDL or the environment otherwise; the video driver is dummy with the
    // display disabled, forced for two settings, or the user's own. Mouse motion and
    // window-manager events are ignored, and three consecutive user event types are registered as
    // quit_event_, refresh_event_ and allocate_event_.
    const std::lock_guard lock(SDLLock());
    sdl_.SDL_Quit();
    switch (audio_driver_) {
        case TAudioDriver::adDirectSound:
            sdl_.SDL_setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
            break;
        case TAudioDriver::adWaveOut:
            sdl_.SDL_setenv("SDL_AUDIODRIVER", "alsa", 1);
            break;
        case TAudioDriver::adDefault:
            break;  // SDL's choice, or the user's SDL_AUDIODRIVER
    }
    std::optional<std::string>& original = OriginalVideoDriver();
    if (!original) {
        const char* value = sdl_.SDL_getenv("SDL_VIDEODRIVER");
        original = value ? value : "";
    }
    const char* video_driver = disable_display_                              ? "dummy"
                               : video_driver_ == TVideoDriver::vdDirectDraw ? "x11"
                               : video_driver_ == TVideoDriver::vdGDI        ? "wayland"
                                                                             : original->c_str();
    if (*video_driver != '\0') {
        sdl_.SDL_setenv("SDL_VIDEODRIVER", video_driver, 1);
    } else {
        ::unsetenv("SDL_VIDEODRIVER");
    }
    const uint32_t flags =
        SDL_INIT_TIMER | SDL_INIT_VIDEO | (disable_audio_ ? 0u : uint32_t{SDL_INIT_AUDIO});
    if (sdl_.SDL_Init(flags) < 0) {
        Report(StringPrintf("Could not initialize SDL with ScreenHandle(%u): %s",
                            static_cast<unsigned>(screen_handle), sdl_.SDL_GetError()));
        return false;
    }
    const char* audio_name = sdl_.SDL_GetCurrentAudioDriver();
    const char* video_name = sdl_.SDL_GetCurrentVideoDriver();
    LogFmt(this, llDebug, "using audio driver: %s", audio_name ? audio_name : "none");
    LogFmt(this, llDebug, "using video driver: %s", video_name ? video_name : "none");
    sdl_.SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    sdl_.SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    const uint32_t first = sdl_.SDL_RegisterEvents(3);
    quit_event_ = first;
    refresh_event_ = first + 1;
    allocate_event_ = first + 2;
    return true;
}

bool TCustomPlayer::OpenStream(const std::string& file_name, bool start_paused) {
    // Creates the playback record and lets the reader thread open the file. The record is
    // published as being opened so Stop can cancel a blocked open; the wait ends when open_status
    // turns non-zero, 1 meaning success, after which the record moves into playback_ under
    // player_lock_. Any other status joins the reader and logs the last error.
    auto playback = std::make_unique<TPlayback>();
    playback->file_name = file_name;
    playback->paused = start_paused;
    playback->first_frame_paused = start_paused ? 1 : 0;
    // The clocks read drift + NowSeconds(), so a drift of minus the current time makes both start
    // at 0.
    playback->audio_current_pos_drift = -NowSeconds();
    playback->video_current_pos_drift = -NowSeconds();
    // The raw pointer stays valid after playback moves into playback_, since the record itself
    // lives on the heap.
    TPlayback* const record = playback.get();
    const auto set_being_opened = [this](TPlayback* value) {
        const std::lock_guard lock(reading_lock_);
        playback_being_opened_ = value;
    };
    set_being_opened(record);
    try {
        record->read_thread = std::thread([this, record] { TPlayerReader::Run(*this, *record); });
    } catch (const std::system_error&) {
        set_being_opened(nullptr);
        Report("SDL_CreateThread() failed.");
        return false;
    }
    WaitPumping([record] { return record->open_status.load() != 0; });
    set_being_opened(nullptr);
    if (record->open_status.load() == 1) {
        const std::lock_guard lock(player_lock_);
        playback_ = std::move(playback);
        has_playback_ = true;
        return true;
    }
    record->read_thread.join();
    Log(this, llError, LastErrorText());
    return false;
}

void TCustomPlayer::PlayThreadRun() {
    // Play thread body: reports psPlay, lets Open return, prepares the window when drawing into
    // its own one, runs the event loop, and ends with psStop and finished_ set, also after a
    // std::exception, which closes the playback first.
    SetState(psPlay);
    play_thread_started_ = true;
    if (!disable_display_ && screen_handle_ == 0) {
        // The window and its renderer take a while to make: made now, they
        // are ready when the first picture is decoded. Under the lock: a
        // Stop that forces the close must wait for it.
        const std::lock_guard lock(player_lock_);
        output_.Prepare(sdl_);
    }
    try {
        EventLoop();
    } catch (const std::exception& error) {
        Log(this, llFatal, std::string("PlayThread Exception: ") + error.what());
        const std::lock_guard lock(player_lock_);
        ClosePlayback();
    }
    SetState(psStop);
    finished_.Set();
}

void TCustomPlayer::EventLoop() {
    // Polls SDL for one event at a time; between polls it sleeps for the time left, 10 ms unless
    // Refresh asks for less, and refreshes when a mode is shown and something is due. Each pass
    // takes player_lock_ and returns once playback_ is gone; a quit event closes the playback and
    // returns.
    for (;;) {
        SDL_Event event{};
        double remaining = 0.0;
        for (;;) {
            sdl_.SDL_PumpEvents();
            if (sdl_.SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
                break;
            }
            // The first poll after an event does not sleep.
            if (remaining > 0.0) {
                std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
            }
            remaining = 0.01;
            const std::lock_guard lock(player_lock_);
            if (!playback_) {
                return;
            }
            // Show mode 0 draws nothing; a paused playback is refreshed only on request, after a
            // seek while paused, or for its first frame.
            if (playback_->show_mode != 0 &&
                (!playback_->paused.load() || playback_->force_refresh.load() ||
                 playback_->seek_while_paused.load() ||
                 playback_->first_frame_paused.load() != 0)) {
                Refresh(remaining);
            }
        }
        const std::lock_guard lock(player_lock_);
        if (event.type == SDL_QUIT || event.type == quit_event_) {
            ClosePlayback();
            return;
        }
        if (!playback_) {
            return;
        }
        if (event.type == SDL_KEYDOWN && on_key_down_) {
            // Delivered by the event thread: a handler may stop the player,
            // which waits for this thread.
            events_.Post(TPlayerEventKind::Key, event.key.keysym.sym);
        } else if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT &&
                   on_click_) {
            int width = 0;
            int height = 0;
            output_.AreaSize(width, height);
            if (width > 0) {
                // The click's x as a share of the area width, clamped: x = 160 in a 640-wide area
                // gives 0.25.
                const double across =
                    std::clamp(static_cast<double>(event.button.x) / width, 0.0, 1.0);
                events_.Post(TPlayerEventKind::Click, std::llround(across * kClickScale));
            }
        } else if (event.type == SDL_WINDOWEVENT || event.type == refresh_event_) {
            if (event.type == SDL_WINDOWEVENT &&
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && event.window.data1 > 0 &&
                event.window.data2 > 0) {
                // The size the user gave the window is the one to keep.
                screen_width_ = event.window.data1;
                screen_height_ = event.window.data2;
            }
            // Any window event or refresh event redraws on the next pass.
            playback_->force_refresh = true;
        }
    }
}

void TCustomPlayer::Refresh(double& remaining_time) {
    // One refresh pass under player_lock_: the audio visualisation at most every 20 ms unless
    // forced, the full-screen setting, the external clock speed for a realtime source under
    // external sync, the next video picture, the position report, and finally clearing the force
    // flag.
    TPlayback& playback = *playback_;
    if (const int shown = playback.show_mode.load();
        !disable_display_ && shown >= 2 && playback.audio_stream_index >= 0) {
        const double now = NowSeconds();
        if (playback.force_refresh.load() || now - playback.last_visualisation_time >= 0.02) {
            if (shown == 2) {
                DrawWave(playback);
            } else {
                DrawSpectrum(playback);
            }
            playback.last_visualisation_time = now;
        }
        // The wait before the next pass shrinks to the visualisation's next due time: drawn 5 ms
        // ago gives at most 15 ms.
        remaining_time = std::min(remaining_time, playback.last_visualisation_time + 0.02 - now);
    }
    output_.SetFullScreen(full_screen_.load());
    if (!playback.paused.load() && playback.realtime && MasterSyncType() == syncExternal) {
        AdjustExternalClockSpeed(playback);
    }
    if (playback.video_stream_index >= 0) {
        TPlayerVideo::Refresh(*this, playback, remaining_time);
    }
    ReportPosition();
    playback.force_refresh = false;
}

TDisplayRect TCustomPlayer::LastDisplayRect() const {
    const std::lock_guard lock(display_lock_);
    return last_display_rect_;
}

FramePtr TCustomPlayer::ShownPicture() {
    const std::lock_guard lock(player_lock_);
    if (!playback_ || !playback_->last_shown) {
        return nullptr;
    }
    // A clone taken under the lock; the caller owns the copy.
    return FramePtr(ff.av_frame_clone(playback_->last_shown.get()));
}

void TCustomPlayer::DrawPicture(const AVFrame& frame, double sample_aspect) {
    // Opens the output on the first picture, or while it is only prepared, at the host's screen
    // size, else at the picture's own display size rounded down to even sides, e.g. 853 becomes
    // 852. Each picture is drawn into the rectangle fitting the area and aspect, remembered under
    // display_lock_.
    if (!output_.IsOpen() || output_.Prepared()) {
        int width = screen_width_;
        int height = screen_height_;
        if (width < 1 || height < 1) {
            // The picture's own display size.
            const double aspect = DisplayAspect(0, 0, 0, frame.width, frame.height, sample_aspect);
            const TDisplayRect natural = DisplayRectangle(1 << 20, frame.height, aspect);
            width = natural.width & ~1;
            height = natural.height & ~1;
        }
        if (!OpenOutput(width, height)) {
            return;
        }
    }
    int area_width = 0;
    int area_height = 0;
    output_.AreaSize(area_width, area_height);
    const TDisplayRect rect =
        DisplayRectangle(area_width, area_height,
                         DisplayAspect(aspect_ratio_.load(), area_width, area_height, frame.width,
                                       frame.height, sample_aspect));
    {
        const std::lock_guard lock(display_lock_);
        last_display_rect_ = rect;
    }
    output_.DrawPicture(&frame, rect);
}

bool TCustomPlayer::OpenOutput(int width, int height) {
    // Opens the window or host area with the title (the file's name when none was set), position
    // and full-screen setting. Drawing into a host window of unknown size adopts the area's size;
    // a failure is logged once per open, as Open resets video_mode_failed_.
    std::string error;
    TWindowLook look;
    look.title = window_title_;
    if (look.title.empty() && playback_) {
        look.title = std::filesystem::path(playback_->file_name).filename().string();
    }
    look.left = window_left_;
    look.top = window_top_;
    look.full_screen = full_screen_.load();
    if (output_.Open(sdl_, screen_handle_, width, height, error, look)) {
        if (screen_handle_ != 0 && (screen_width_ == 0 || screen_height_ == 0)) {
            // Drawn into the host's window: its size is the screen size.
            int area_width = 0;
            int area_height = 0;
            output_.AreaSize(area_width, area_height);
            screen_width_ = area_width;
            screen_height_ = area_height;
        }
        return true;
    }
    if (!video_mode_failed_) {
        Log(this, llError, "SDL: could not set video mode.");
        LogFmt(this, llDebug, "%s", error.c_str());
        video_mode_failed_ = true;
    }
    return false;
}

bool TCustomPlayer::OpenSoundOutput() {
    // The visualisations need an opened output; an absent or only prepared one is opened at the
    // screen size, or 640 by 480 for a side not set.
    return (output_.IsOpen() && !output_.Prepared()) ||
           OpenOutput(screen_width_ > 0 ? screen_width_.load() : kDefaultWidth,
                      screen_height_ > 0 ? screen_height_.load() : kDefaultHeight);
}

int64_t TCustomPlayer::FramesNotYetHeard(const TPlayback& playback) {
    // Frames written to the device buffer but not heard yet: the buffered bytes over 2 bytes per
    // sample and channel, less the frames played since the last callback. 8192 bytes in stereo are
    // 2048 frames; 10 ms after the callback at 48000 Hz that is 480 fewer, 1568. The result can go
    // negative, which the callers bound.
    const int channels = std::max(playback.audio_target.channels, 1);
    int64_t pending = playback.audio_write_buffer_size.load() / (2 * channels);
    if (const int64_t callback = playback.audio_callback_time.load(); callback > 0) {
        pending -=
            (ff.av_gettime_relative() - callback) * playback.audio_target.sample_rate / 1000000;
    }
    return pending;
}

void TCustomPlayer::DrawSpectrum(TPlayback& playback) {
    // Draws one spectrum column per call; the transform reads the interleaved ring starting as
    // many frames back from the newest sample as the device still holds plus the transform's
    // length, each frame spanning the channel count.
    if (!OpenSoundOutput()) {
        return;
    }
    int width = 0;
    int height = 0;
    output_.AreaSize(width, height);
    std::vector<uint32_t> column;
    if (!playback.paused.load()) {
        // The sound being heard now: the transform's length back from what
        // the device has not played yet.
        const int channels = std::max(playback.audio_target.channels, 1);
        const int64_t back =
            std::max<int64_t>(FramesNotYetHeard(playback), 0) + TSpectrum::FramesFor(height);
        const std::lock_guard lock(playback.visualisation_mutex);
        if (!playback.visualisation.empty()) {
            const int64_t start = int64_t{playback.visualisation_index} - back * channels;
            if (!playback.spectrum.Column(playback.visualisation,
                                          static_cast<int>(start % kVisualisationSamples), channels,
                                          height, column)) {
                column.clear();
            }
        }
    }
    // Paused: the same columns again.
    output_.DrawSpectrumColumn(column);
    ++pictures_shown_;
}

void TCustomPlayer::DrawWave(TPlayback& playback) {
    // Draws the waveform across the area width, copying width frames of interleaved channels from
    // the ring with wrap-around, starting at wave_start.
    if (!OpenSoundOutput()) {
        return;
    }
    int width = 0;
    int height = 0;
    output_.AreaSize(width, height);
    const int channels = std::max(playback.audio_target.channels, 1);
    std::vector<int16_t> window(static_cast<std::size_t>(width * channels));
    {
        const std::lock_guard lock(playback.visualisation_mutex);
        if (!playback.visualisation.empty()) {
            if (!playback.paused.load() || playback.wave_start < 0) {
                // The sound being heard now: back from the newest sample by
                // what the device has not played yet and one width more.
                const int64_t pending =
                    std::max<int64_t>(FramesNotYetHeard(playback) + 2 * width, width);
                playback.wave_start =
                    WaveTriggerStart(playback.visualisation, playback.visualisation_index,
                                     static_cast<int>(pending), channels);
            }
            // Paused: the same stretch again.
            for (std::size_t i = 0; i < window.size(); ++i) {
                window[i] =
                    playback.visualisation[(static_cast<std::size_t>(playback.wave_start) + i) %
                                           playback.visualisation.size()];
            }
        }
    }
    output_.DrawWave(window, channels, width);
    ++pictures_shown_;
}

double TCustomPlayer::VideoClock() const {
    // Video clock in seconds: NaN with no playback or when its serial differs from the queue's, as
    // after a seek not yet shown; the stored position while paused; else drift plus now, or the
    // start time when no drift is set, e.g. 1500000 µs gives 1.5.
    const TPlayback* playback = playback_being_read_.load();
    if (!playback || playback->video_clock_serial.load() != playback->video_queue.Serial()) {
        return NAN;
    }
    if (playback->paused.load()) {
        return playback->video_current_pos.load();
    }
    const double drift = playback->video_current_pos_drift.load();
    return drift != 0 ? drift + NowSeconds() : playback->start_time / 1000000.0;
}

double TCustomPlayer::AudioClock() const {
    // Audio clock by the same rules, without the start-time fallback.
    const TPlayback* playback = playback_being_read_.load();
    if (!playback || playback->audio_clock_serial.load() != playback->audio_queue.Serial()) {
        return NAN;
    }
    if (playback->paused.load()) {
        return playback->audio_current_pos.load();
    }
    return playback->audio_current_pos_drift.load() + NowSeconds();
}

TSyncMode TCustomPlayer::MasterSyncType() const {
    // The chosen sync source falls back when its stream is missing: video sync with audio only
    // gives audio, audio sync with video only gives video; external stays as chosen.
    const TPlayback* playback = playback_being_read_.load();
    const bool video = playback && playback->video_stream_index >= 0;
    const bool audio = playback && playback->audio_stream_index >= 0;
    switch (sync_mode_.load()) {
        case syncVideo:
            return video || !audio ? syncVideo : syncAudio;
        case syncExternal:
            return syncExternal;
        case syncAudio:
        default:
            return audio || !video ? syncAudio : syncVideo;
    }
}

double TCustomPlayer::MasterClock() const {
    switch (MasterSyncType()) {
        case syncVideo:
            return VideoClock();
        case syncExternal: {
            const TPlayback* playback = playback_being_read_.load();
            return playback ? ExternalClock(*playback) : NAN;
        }
        case syncAudio:
        default:
            return AudioClock();
    }
}

void TCustomPlayer::ReportPosition() {
    // Reports the clock's position unless the record's image2 flag is set; within one serial a
    // position below the last reported one is dropped, and each new serial is counted in
    // positions_settled_. The end is reported once the file was read and played out: the position
    // is set to the exact duration and the state to psEnd.
    TPlayback& playback = *playback_;
    if (playback.image2) {
        return;
    }
    const bool video = playback.video_stream_index >= 0;
    const double clock = video ? VideoClock() : AudioClock();
    if (const auto decision = DecidePosition({clock, playback.start_time, playback.duration,
                                              video ? -1 : playback.audio_stream_duration,
                                              last_reported_position_})) {
        // Within one serial (no seek in between) positions never go back: the
        // clock's estimate of the sound in the device may step back a little
        // after a pause.
        const int serial = video ? playback.video_queue.Serial() : playback.audio_queue.Serial();
        if (serial == report_serial_ && last_reported_position_ != AV_NOPTS_VALUE &&
            decision->position < last_reported_position_) {
            return;
        }
        current_position_ = decision->position;
        last_reported_position_ = decision->last_reported;
        if (serial != report_serial_) {
            report_serial_ = serial;
            ++positions_settled_;
        }
        if (decision->report && on_position_) {
            events_.Post(TPlayerEventKind::Position, decision->position);
        }
        ApplyPlayRange();
    }
    // Once per file (again after a seek): the end was read, and the sound
    // decoded before it has been played.
    if (playback.drained.load() && !playback.end_reported.load() && SoundPlayedOut(playback)) {
        playback.end_reported = true;
        // The clock stops a hair before the end; the end itself is reported.
        if (playback.duration > 0 && last_reported_position_ != playback.duration) {
            current_position_ = playback.duration;
            last_reported_position_ = playback.duration;
            if (on_position_) {
                events_.Post(TPlayerEventKind::Position, playback.duration);
            }
        }
        SetState(psEnd);
    }
}

bool TCustomPlayer::SoundPlayedOut(const TPlayback& playback) const {
    // Played out when no pictures are queued and either there is no audio, either time is unknown,
    // or the audio clock is within 1 ms of the decoded sound's end: end 12.000 and clock 11.9995
    // count as played out.
    if (playback.video_stream_index >= 0) {
        TPlayback& pictures = *playback_;
        const std::lock_guard lock(pictures.picture_mutex);
        if (pictures.picture_count > 0) {
            return false;  // pictures still to show
        }
    }
    if (playback.audio_stream_index < 0) {
        return true;
    }
    const double end = playback.audio_decoded_end.load();
    const double clock = AudioClock();
    return std::isnan(end) || std::isnan(clock) || clock >= end - 0.001;
}

void TCustomPlayer::ApplyPlayRange() {
    const auto end = PlayRangeEnd(start_position_, play_length_);
    // exchange makes the end action run once per range end; Open resets the flag.
    if (!end || current_position_.load() < *end || range_end_handled_.exchange(true)) {
        return;
    }
    const auto rewind = [this] {
        // Rewinds to the range start when one is set, else to the file's start.
        if (start_position_ != AV_NOPTS_VALUE) {
            Seek(0, false, start_position_);
        } else {
            Seek(kSeekAny, false, 0);
        }
    };
    switch (end_action_) {
        case peStop:
            // Stopping goes through the play thread's quit event.
            PushSDLEvent(quit_event_);
            break;
        case peRewind:
            rewind();
            break;
        case pePause:
            Pause();
            break;
        case pePauseAndRewind:
            Pause();
            rewind();
            break;
        default:
            break;
    }
}

void TCustomPlayer::PushSDLEvent(uint32_t type) {
    SDL_Event event{};
    event.type = type;
    if (sdl_.SDL_PushEvent) {
        sdl_.SDL_PushEvent(&event);
    }
}

void TCustomPlayer::ClosePlayback() {
    // Tears the playback down in order: abort flag, queue abort and a wake-up so the reader leaves
    // its waits, the reader joined, then the published pointer cleared under reading_lock_ before
    // the record is destroyed, so no pause or seek reaches a freed record; then the output closes
    // and SDL shuts down. Callers hold player_lock_. The resets after run even without playback,
    // and setting both events releases anyone waiting for a seek or a picture.
    if (playback_) {
        TPlayback& playback = *playback_;
        playback.abort_request = true;
        playback.audio_queue.Abort();
        playback.continue_read.notify_all();
        if (playback.read_thread.joinable()) {
            playback.read_thread.join();
        }
        {
            const std::lock_guard lock(reading_lock_);
            playback_being_read_ = nullptr;
        }
        has_playback_ = false;
        playback_.reset();
        output_.Close();
        const std::lock_guard lock(SDLLock());
        sdl_.SDL_Quit();
    }
    play_state_ = psStop;
    current_position_ = -1;
    last_reported_position_ = AV_NOPTS_VALUE;
    seek_done_.Set();
    video_event_.Set();
}

void TCustomPlayer::Stop(bool wait) {
    // With playback: marks it closing, resumes it if paused, and pushes a quit event. When
    // waiting, each round waits up to 100 ms for the play thread and up to 100 ms for the lock;
    // the quit event is pushed again for up to 10 rounds, or 20 while the reader is not reading,
    // after which the playback is closed from here. Without playback, an open under way is
    // cancelled.
    if (has_playback_.load()) {
        {
            const std::lock_guard lock(reading_lock_);
            if (TPlayback* playback = playback_being_read_.load()) {
                playback->closing = true;
                if (playback->paused) {
                    TogglePauseRecord();
                }
            }
        }
        PushSDLEvent(quit_event_);
        if (wait) {
            int attempts = 0;
            while (!finished_.IsSet()) {
                if (IsMainThread()) {
                    ProcessMessages();
                }
                if (finished_.Wait(std::chrono::milliseconds(100))) {
                    break;
                }
                if (!TryLockPlayer(std::chrono::milliseconds(100))) {
                    continue;
                }
                ++attempts;
                if (!playback_) {
                    player_lock_.unlock();
                    break;
                }
                if (attempts <= 10 || (attempts <= 20 && !playback_->reading.load())) {
                    PushSDLEvent(quit_event_);
                    player_lock_.unlock();
                    continue;
                }
                ClosePlayback();  // the play thread does not answer
                player_lock_.unlock();
                break;
            }
        }
    } else {
        // An open under way: the interrupt callback cancels its blocking call.
        // Under the lock: Open lets go of the record under it too.
        const std::lock_guard lock(reading_lock_);
        if (TPlayback* opening = playback_being_opened_.load()) {
            activity_time_ = 0;
            opening->abort_request = true;
            TPlayerReader::CancelBlockedOpen(*opening);
        }
    }
    // Waiting ends with the play thread joined.
    if (wait) {
        JoinPlayThread();
    }
}

bool TCustomPlayer::TryLockPlayer(std::chrono::milliseconds timeout) {
    // Polled: a timed lock would not be seen by the thread sanitizer.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!player_lock_.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void TCustomPlayer::JoinPlayThread() {
    // Waits, handling messages on the main thread, until the play thread has set finished_, then
    // joins it.
    if (!play_thread_.joinable()) {
        return;
    }
    WaitPumping([this] { return finished_.IsSet(); });
    play_thread_.join();
}

void TCustomPlayer::EndEventThread() {
    if (!event_thread_.joinable()) {
        return;
    }
    // Sets the flag and wakes the thread so it stops after the events it has queued.
    event_thread_terminated_ = true;
    events_.Signal();
    // The event thread posts and never waits for the main thread.
    event_thread_.join();
}

void TCustomPlayer::EventThreadRun() {
    // Delivers queued events to the host on the main thread through Post; each closure checks its
    // handler again when it runs, since it may be cleared by then. A psStop state or any other
    // kind, such as a quit, ends the thread, as does the terminate flag once the queue is empty;
    // between batches it waits up to 100 ms for a signal.
    bool delivered_state = false;
    bool done = false;
    while (!done) {
        while (const auto event = events_.Take()) {
            delivered_state = false;
            if (event->kind == TPlayerEventKind::Position) {
                if (on_position_) {
                    Post([this, position = event->value] {
                        if (on_position_) {
                            on_position_(this, position);
                        }
                    });
                }
            } else if (event->kind == TPlayerEventKind::State) {
                const auto state = static_cast<TPlayState>(event->value);
                if (on_state_) {
                    Post([this, state] {
                        if (on_state_) {
                            on_state_(this, state);
                        }
                    });
                }
                delivered_state = true;
                if (state == psStop) {
                    done = true;
                    break;
                }
            } else if (event->kind == TPlayerEventKind::Click) {
                if (on_click_) {
                    Post([this, across = static_cast<double>(event->value) / kClickScale] {
                        if (on_click_) {
                            on_click_(this, across);
                        }
                    });
                }
            } else if (event->kind == TPlayerEventKind::Key) {
                if (on_key_down_) {
                    Post([this, key = static_cast<int32_t>(event->value)] {
                        if (on_key_down_) {
                            on_key_down_(this, key);
                        }
                    });
                }
            } else {
                done = true;
                break;
            }
        }
        if (done || event_thread_terminated_.load()) {
            break;
        }
        events_.WaitSignal(std::chrono::milliseconds(100));
    }
    // Unless the last event taken was a state, a host with a state handler gets a final psStop.
    if (!delivered_state && on_state_) {
        Post([this] {
            if (on_state_) {
                on_state_(this, psStop);
            }
        });
    }
}

void TCustomPlayer::TogglePauseRecord() {
    // Flips paused on the published record; callers hold reading_lock_. It first waits up to 250
    // ms for a pending seek and then releases that wait anyway, and it ends by waking the reader.
    if (!seek_done_.Wait(std::chrono::milliseconds(250))) {
        seek_done_.Set();
    }
    TPlayback* playback = playback_being_read_.load();
    if (!playback) {
        return;
    }
    const bool resuming = playback->paused.load();
    // The external clock stands while paused and goes on from there.
    SetExternalClock(*playback, ExternalClock(*playback));
    const double now = NowSeconds();
    if (resuming) {
        // The clocks go on from where they stood; the time spent paused is
        // no picture's delay.
        playback->audio_current_pos_drift = playback->audio_current_pos.load() - now;
        const double video_position = playback->video_current_pos.load();
        const double video_updated = video_position - playback->video_current_pos_drift.load();
        playback->frame_timer_shift.fetch_add(now - video_updated);
        playback->video_current_pos_drift = video_position - now;
    } else {
        // Before pausing, the video picture event gets up to 250 ms.
        if (playback->video_stream_index >= 0 &&
            !video_event_.Wait(std::chrono::milliseconds(250))) {
            video_event_.Set();  // the picture of a seek under way shows when it comes
        }
        if (const double heard = AudioClock(); !std::isnan(heard)) {
            playback->audio_current_pos = heard;  // what is heard now, not at the last callback
        }
        if (const double shown = VideoClock(); !std::isnan(shown)) {
            playback->video_current_pos = shown;
            playback->video_current_pos_drift = shown - now;
        }
    }
    playback->paused = !resuming;
    playback->continue_read.notify_all();
}

void TCustomPlayer::Pause() {
    {
        const std::lock_guard lock(reading_lock_);
        const TPlayback* playback = playback_being_read_.load();
        if (!has_playback_.load() || !playback || playback->paused.load()) {
            return;
        }
        TogglePauseRecord();
    }
    SetState(psPause);
}

void TCustomPlayer::TogglePause() {
    // Toggles under reading_lock_ and then reports the new state, psPause or psResume.
    if (!has_playback_.load()) {
        return;
    }
    bool paused = false;
    {
        const std::lock_guard lock(reading_lock_);
        TogglePauseRecord();
        const TPlayback* playback = playback_being_read_.load();
        paused = playback && playback->paused.load();
    }
    SetState(paused ? psPause : psResume);
}

void TCustomPlayer::StepFrame() {
    // Sets the step flag and resumes a paused record; PauseAfterStep pauses it again and reports
    // psStep.
    if (!has_playback_.load()) {
        return;
    }
    const std::lock_guard lock(reading_lock_);
    TPlayback* playback = playback_being_read_.load();
    if (!playback || playback->video_stream_index < 0) {
        return;  // no pictures to step through
    }
    playback->step = true;
    if (playback->paused.load()) {
        TogglePauseRecord();  // runs until the next picture shows
    }
}

void TCustomPlayer::PauseAfterStep(TPlayback& playback) {
    // exchange clears the flag, so one step pauses once.
    if (!playback.step.exchange(false)) {
        return;
    }
    {
        const std::lock_guard lock(reading_lock_);
        if (!playback.paused.load()) {
            TogglePauseRecord();
        }
    }
    SetState(psStep);
}

void TCustomPlayer::Seek(int seek_flags, bool wait, int64_t target) {
    // Requests a seek from the reader under reading_lock_. Byte seeks keep the target; time
    // targets are clamped to the duration and shifted by the file's start time. Only the low four
    // flag bits go to the reader. Both completion events are reset before the request, the video
    // one only when there is video, so a waiter waits for this seek; the lock is let go before
    // waiting so the reader can take it.
    std::unique_lock lock(reading_lock_);
    TPlayback* playback = playback_being_read_.load();
    if (!has_playback_.load() || !playback || target == AV_NOPTS_VALUE) {
        return;
    }
    if (!(seek_flags & kSeekByte)) {
        if (playback->duration > 0 && target > playback->duration) {
            target = playback->duration;
        }
        if (target == 0 && playback->start_time != 0) {
            // Half a frame early, so the first picture is not taken for one
            // before the target.
            const double half_frame =
                playback->video_stream_index >= 0 ? playback->frame_duration / 2 : 0;
            // Start 1000000 µs with 0.04 s frames gives 1000000 - 20000 = 980000.
            target = playback->start_time - std::llround(half_frame * 1000000.0);
        } else {
            target += playback->start_time;
        }
    }
    const bool has_video = playback->video_stream_index >= 0;
    seek_done_.Reset();
    if (has_video) {
        video_event_.Reset();
    }
    playback->seek_while_paused = playback->paused.load();
    playback->seek_exact = (seek_flags & kSeekExact) != 0;
    playback->seek_flags = seek_flags & 0x0f;
    playback->seek_relative = 0;
    playback->seek_target = target;
    playback->seek_request = true;
    playback->continue_read.notify_all();
    lock.unlock();
    if (wait) {
        // Done once the reader has sought and the video thread has a picture
        // from after the seek (or will have none).
        WaitPumping([this] { return seek_done_.IsSet() && video_event_.IsSet(); });
    }
}

}  // namespace tavrin
