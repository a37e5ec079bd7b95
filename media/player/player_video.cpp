/*
 * Decodes the video stream on its own thread, filters each picture, queues it in a ring of picture
 * slots, and shows queued pictures in time with the master clock. StartStream starts the thread,
 * which runs Run: packets from video_queue are decoded, late or pre-seek pictures are dropped, the
 * rest go through a filter graph rebuilt whenever size, format or serial changes, and QueuePicture
 * stores them after the hooks have run. Refresh, called from the display side, takes pictures from
 * the ring, works out each one's delay and shows it or drops it. picture_mutex and picture_changed
 * guard the ring and wake whichever side waits for a free slot or an empty ring. CloseStream must
 * abort the queue before joining the thread.
 */
#include "media/player/player_video.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "media/common/display_rotation.h"
#include "media/common/error_text.h"
#include "media/player/custom_player.h"
#include "media/player/player_clocks.h"
#include "media/player/player_subtitles.h"
#include "media/runtime/ff_api.h"
#include "media/runtime/logger.h"
#include "media/runtime/string_format.h"

namespace tavrin {

namespace {

// Lower bound of the sync threshold: a picture shorter than this still needs at least this much
// drift before it is shortened or held.
constexpr double kMinSyncThreshold = 0.01;
// Above this, a picture's own duration is no longer the threshold: a slide
// shown for seconds would otherwise wait for seconds of drift first.
constexpr double kMaxSyncThreshold = 0.1;

}  // namespace

// Returns how long the current picture should stay on screen; difference is video clock minus
// master clock, so positive means video is ahead. With delay 0.04 and difference 0.05, the
// threshold is clamp(0.04, 0.01, 0.1) = 0.04 and the result is 0.08. With delay 2.0 and difference
// 0.5, the threshold is 0.1 and the result is 2.5. With difference -0.05 and delay 0.04, the
// result is 0 and the picture is shown at once.
double TargetDelay(double delay, double difference, bool video_is_master) {
    // Video as master, an unknown difference, or drift too large to correct (a jump) leave the
    // nominal duration unchanged.
    if (video_is_master || std::isnan(difference) || std::fabs(difference) >= kNoSyncThreshold) {
        return delay;
    }
    const double threshold = std::clamp(delay, kMinSyncThreshold, kMaxSyncThreshold);
    if (difference <= -threshold) {
        return 0;
    }
    if (difference >= threshold) {
        // Ahead: a short picture is shown twice as long; a long one is held
        // for the difference (doubling it would overshoot by its length).
        return delay > kMaxSyncThreshold ? delay + difference : 2 * delay;
    }
    return delay;
}

// Sleeps in 10 ms steps while paused. It still returns on abort, on a seek request, on a seek
// while paused, or while the first picture after opening paused is awaited, so those pictures can
// decode.
void WaitWhilePaused(const TPlayback& playback, const TPacketQueue& queue) {
    while (playback.paused.load() && !queue.Aborted() && !playback.seek_request.load() &&
           !playback.seek_while_paused.load() && playback.first_frame_paused.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Always returns 0. The thread captures player and playback by reference, so both must outlive it;
// CloseStream joins it.
int TPlayerVideo::StartStream(TCustomPlayer& player, TPlayback& playback, AVStream* stream) {
    playback.video_stream = stream;
    const AVRational rate = ff.av_guess_frame_rate(playback.format_context, stream, nullptr);
    // Picture length from the guessed frame rate, e.g. 30000/1001 gives 1001/30000, about 0.0334
    // s; an unknown rate falls back to 0.04 s.
    playback.frame_duration = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
    playback.frame_timer = NowSeconds();
    player.video_event_.Reset();  // set by the first picture, or when none will come
    playback.video_queue.Start();
    playback.video_thread = std::thread([&player, &playback] {
        Run(player, playback);
        player.video_event_.Set();  // no picture will come
    });
    return 0;
}

// Order matters: Abort makes Get and the slot wait in QueuePicture give up, and the thread is
// joined before the queue is flushed and the slots are cleared, so nothing touches them after that
// point.
void TPlayerVideo::CloseStream(TPlayback& playback) {
    playback.video_queue.Abort();
    {
        // The notify is made under the mutex so that a waiter between its predicate check and its
        // sleep cannot miss the abort.
        const std::lock_guard lock(playback.picture_mutex);
        playback.picture_changed.notify_all();
    }
    if (playback.video_thread.joinable()) {
        playback.video_thread.join();
    }
    playback.video_queue.Flush();
    const std::lock_guard lock(playback.picture_mutex);
    for (TPicture& picture : playback.pictures) {
        picture.frame.reset();
    }
    playback.picture_count = 0;
}

// Links source to sink through the filter text, or directly when the text is empty. Returns false
// and logs the error when the text does not parse; kind only names the chain in that message.
bool TPlayerVideo::LinkUserFilters(TCustomPlayer& player, AVFilterGraph* graph,
                                   AVFilterContext* source, AVFilterContext* sink,
                                   const std::string& text, const char* kind) {
    if (text.empty()) {
        return ff.avfilter_link(source, 0, sink, 0) >= 0;
    }
    FilterInOutPtr outputs(ff.avfilter_inout_alloc());
    FilterInOutPtr inputs(ff.avfilter_inout_alloc());
    if (!outputs || !inputs) {
        return false;
    }
    // The labels "in" and "out" are the names the text uses for the source's output and the sink's
    // input.
    outputs->name = ff.av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = ff.av_strdup("out");
    inputs->filter_ctx = sink;
    // The parser takes the lists and leaves in them only what it did not link, so they are handed
    // over raw and taken back afterwards to be freed.
    AVFilterInOut* open_inputs = inputs.release();
    AVFilterInOut* open_outputs = outputs.release();
    const int parsed =
        ff.avfilter_graph_parse_ptr(graph, text.c_str(), &open_inputs, &open_outputs, nullptr);
    inputs.reset(open_inputs);
    outputs.reset(open_outputs);
    if (parsed < 0) {
        Log(&player, llError,
            ErrorText(std::string("Invalid ") + kind + " filter \"" + text + "\"", parsed));
        return false;
    }
    return true;
}

// Builds buffer → yadif (when deinterlacing) → rotation → host filters → crop → yuv420p format →
// buffersink for pictures like frame. On success it records the frame's size, format and serial,
// which Run compares to decide when to rebuild; on failure the graph is dropped.
bool TPlayerVideo::ConfigureFilter(TCustomPlayer& player, TPlayback& playback, const AVFrame* frame,
                                   int serial) {
    TVideoFilter& filter = playback.filter;
    filter.graph.reset(ff.avfilter_graph_alloc());
    filter.source = filter.sink = nullptr;
    if (!filter.graph) {
        return false;
    }
    AVFilterGraph* graph = filter.graph.get();
    const AVRational time_base = playback.video_stream->time_base;
    const AVRational aspect = frame->sample_aspect_ratio;
    const std::string source_args =
        StringPrintf("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
                     frame->height, frame->format, time_base.num, time_base.den, aspect.num,
                     std::max(aspect.den, 1));
    AVFilterContext* crop = nullptr;
    AVFilterContext* format = nullptr;
    graph->scale_sws_opts = ff.av_strdup(StringPrintf("flags=%d", player.scaler_flags_).c_str());
    // Deinterlaced first, then turned as the file asks, then the host's filters.
    std::string user_filters = player.video_filters_;
    // Each call prepends, so yadif (added last) ends up first: with host filters "hflip" the chain
    // reads yadif, then the rotation text, then hflip.
    const auto put_first = [&user_filters](const std::string& filters) {
        if (!filters.empty()) {
            user_filters = user_filters.empty() ? filters : filters + "," + user_filters;
        }
    };
    put_first(RotationFilterText(playback.video_stream));
    if (player.deinterlace_) {
        put_first("yadif");
    }
    const bool built =
        ff.avfilter_graph_create_filter(&filter.source, ff.avfilter_get_by_name("buffer"),
                                        "ffplay_buffer", source_args.c_str(), nullptr,
                                        graph) >= 0 &&
        ff.avfilter_graph_create_filter(&filter.sink, ff.avfilter_get_by_name("buffersink"),
                                        "ffplay_buffersink", nullptr, nullptr, graph) >= 0 &&
        ff.avfilter_graph_create_filter(&crop, ff.avfilter_get_by_name("crop"), "ffplay_crop",
                                        "floor(in_w/2)*2:floor(in_h/2)*2", nullptr, graph) >= 0 &&
        ff.avfilter_graph_create_filter(&format, ff.avfilter_get_by_name("format"), "ffplay_format",
                                        "yuv420p", nullptr, graph) >= 0 &&
        LinkUserFilters(player, graph, filter.source, crop, user_filters, "video") &&
        ff.avfilter_link(crop, 0, format, 0) >= 0 &&
        ff.avfilter_link(format, 0, filter.sink, 0) >= 0;
    // A failed creation or link is reported through the same configure error as a failed graph
    // config.
    const int configured = built ? ff.avfilter_graph_config(graph, nullptr) : AVERROR(EINVAL);
    if (configured < 0) {
        Log(&player, llError, ErrorText("configure_video_filters() failed", configured));
        filter.graph.reset();
        return false;
    }
    filter.width = frame->width;
    filter.height = frame->height;
    filter.format = frame->format;
    filter.serial = serial;
    return true;
}

// Waits for a free slot, runs the hooks, then writes the slot at picture_write. Returns false only
// when the queue was aborted, which ends Run.
bool TPlayerVideo::QueuePicture(TCustomPlayer& player, TPlayback& playback, FramePtr frame,
                                double pts, int serial) {
    {
        std::unique_lock lock(playback.picture_mutex);
        playback.picture_changed.wait(lock, [&] {
            // Only kPicturesWaiting of the kPictureSlots slots are filled before the decoder waits
            // for Refresh to free one.
            return playback.picture_count < kPicturesWaiting || playback.video_queue.Aborted();
        });
        if (playback.video_queue.Aborted()) {
            return false;
        }
    }
    // Outside the lock: a slow handler must not hold up the refresh.
    RunHooks(player, playback, *frame, pts);
    const std::lock_guard lock(playback.picture_mutex);
    // Checked again because the lock was released while the hooks ran and CloseStream may have
    // aborted meanwhile.
    if (playback.video_queue.Aborted()) {
        return false;
    }
    TPicture& slot = playback.pictures[static_cast<std::size_t>(playback.picture_write)];
    const AVRational aspect = frame->sample_aspect_ratio;
    // 0 marks an unknown pixel aspect.
    slot.sample_aspect = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 0;
    slot.pos = frame->pkt_pos;
    slot.frame = std::move(frame);
    slot.pts = pts;
    slot.serial = serial;
    playback.picture_write = (playback.picture_write + 1) % kPictureSlots;
    ++playback.picture_count;
    return true;
}

// Runs the video hook and then the frame hook on the same picture, so the frame hook sees what the
// video hook changed. Nothing happens unless a hook is both enabled and has a handler.
void TPlayerVideo::RunHooks(TCustomPlayer& player, const TPlayback& playback, AVFrame& picture,
                            double pts) {
    const bool video_hook = player.video_hook_.load() && player.on_video_hook_;
    const bool frame_hook = player.frame_hook_.load() && player.on_frame_hook_;
    if (!video_hook && !frame_hook) {
        return;
    }
    // The picture may share its buffer with the decoder's reference frames;
    // what the handlers change must land in a copy of its own.
    const int writable = ff.av_frame_make_writable(&picture);
    if (writable < 0) {
        Log(&player, llError, ErrorText("av_frame_make_writable() failed", writable));
        return;
    }
    // Seconds to microseconds, measured from the start time: pts 2.5 with start_time 500000 gives
    // 2000000.
    const int64_t pts_us = std::llround(pts * 1000000.0) - playback.start_time;
    // Runs a handler and catches whatever it throws, logging it, so that a handler's exception
    // does not end the video thread; returns whether the handler finished.
    const auto guarded = [&player](const char* event, const std::function<void()>& call) {
        try {
            call();
            return true;
        } catch (const std::exception& error) {
            Log(&player, llError, std::string("Error occurs ") + event + ": " + error.what());
        } catch (...) {
            Log(&player, llError, std::string("Error occurs ") + event + ": unknown error");
        }
        return false;
    };
    if (video_hook) {
        TFormatConverter& converter = player.hook_converter_;
        if (!converter.PictureToBitmap(&picture, true)) {
            Log(&player, llError, converter.LastErrorText());
        } else {
            bool update = true;
            // A handler that raises keeps the picture as it was.
            if (guarded(
                    "OnVideoHook",
                    [&] { player.on_video_hook_(&player, converter.Bitmap(), pts_us, update); }) &&
                update) {
                // Changes made to the bitmap are written back into the picture only when the
                // handler returned normally and left update true.
                converter.CopyFromBitmap();
                if (!converter.BitmapToPicture(&picture)) {
                    Log(&player, llError, converter.LastErrorText());
                }
            }
        }
    }
    if (frame_hook) {
        guarded("OnFrameHook", [&] {
            player.on_frame_hook_(&player, &picture, picture.format, picture.width, picture.height,
                                  pts_us);
        });
    }
}

// Body of the video thread. It returns when the queue is aborted, a frame cannot be allocated, or
// the filter graph cannot be built; the last case also asks the player to quit.
void TPlayerVideo::Run(TCustomPlayer& player, TPlayback& playback) {
    AVCodecContext* decoder = playback.video_decoder.get();
    FramePtr decoded(ff.av_frame_alloc());
    FramePtr filtered(ff.av_frame_alloc());
    if (!decoded || !filtered) {
        return;
    }
    const AVRational stream_base = playback.video_stream->time_base;
    for (;;) {
        WaitWhilePaused(playback, playback.video_queue);
        TQueuedPacket packet;
        if (playback.video_queue.Get(packet, true) < 0) {
            return;
        }
        // A flush packet marks a seek: the decoder drops its state, an exact-seek target (NaN if
        // none) is armed, and the thread waits until Refresh has emptied the ring so no old
        // picture is shown after the seek.
        if (packet.flush) {
            ff.avcodec_flush_buffers(decoder);
            playback.video_drop_before = playback.exact_seek_target.load();
            std::unique_lock lock(playback.picture_mutex);
            playback.picture_changed.wait(lock, [&] {
                return playback.picture_count == 0 || playback.video_queue.Aborted();
            });
            playback.video_flushed = true;
            continue;
        }
        // Packets queued before the latest flush belong to an old serial and are skipped.
        if (packet.serial != playback.video_queue.Serial()) {
            continue;
        }
        const bool end_packet = packet.packet->data == nullptr;
        if (end_packet) {
            // Nothing more comes: a seek waiting for a picture waits no longer.
            player.video_event_.Set();
        }
        // A null packet drains the decoder so that its last pictures still come out.
        const int sent =
            ff.avcodec_send_packet(decoder, end_packet ? nullptr : packet.packet.get());
        if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR(EAGAIN)) {
            continue;  // a damaged packet: the next one may decode
        }
        for (;;) {
            const int received = ff.avcodec_receive_frame(decoder, decoded.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                break;
            }
            if (received < 0) {
                // A damaged picture (the last one of a truncated file, say):
                // the next packets may decode, and the end must still come.
                LogFmt(&player, llError, "Error: get_video_frame() return %d", received);
                break;
            }
            const int choice = player.timestamp_choice_;
            // A negative choice takes the best-effort timestamp, 0 the packet dts, and a positive
            // one the frame's pts; a missing value becomes 0.
            const int64_t timestamp = choice < 0    ? decoded->best_effort_timestamp
                                      : choice == 0 ? decoded->pkt_dts
                                                    : decoded->pts;
            decoded->pts = timestamp == AV_NOPTS_VALUE ? 0 : timestamp;
            // A picture already late is dropped before the filters: the time
            // they would take is what an overloaded machine lacks.
            if (DropsLate(player, playback, decoded->pts * av_q2d(stream_base), packet.serial)) {
                ff.av_frame_unref(decoded.get());
                continue;
            }
            TVideoFilter& filter = playback.filter;
            // Any change of size, format or serial rebuilds the graph, because the buffer source
            // was configured for the previous pictures.
            if (!filter.graph || decoded->width != filter.width ||
                decoded->height != filter.height || decoded->format != filter.format ||
                packet.serial != filter.serial) {
                if (filter.graph) {
                    LogFmt(&player, llInfo,
                           "Video frame changed from size:%dx%d format:%s serial:%d to "
                           "size:%dx%d format:%s serial:%d",
                           filter.width, filter.height,
                           filter.format >= 0
                               ? ff.av_get_pix_fmt_name(static_cast<AVPixelFormat>(filter.format))
                               : "none",
                           filter.serial, decoded->width, decoded->height,
                           ff.av_get_pix_fmt_name(static_cast<AVPixelFormat>(decoded->format)),
                           packet.serial);
                }
                if (!ConfigureFilter(player, playback, decoded.get(), packet.serial)) {
                    player.PushSDLEvent(player.quit_event_);
                    return;
                }
            }
            if (ff.av_buffersrc_add_frame(filter.source, decoded.get()) < 0) {
                ff.av_frame_unref(decoded.get());
                continue;
            }
            // One decoded picture can give none or several filtered ones; each is drained here.
            while (ff.av_buffersink_get_frame(filter.sink, filtered.get()) >= 0) {
                const AVRational sink_base = ff.av_buffersink_get_time_base(filter.sink);
                // Filters may change the time base; pts is brought back to the stream's so that
                // every clock uses the same unit.
                if (av_cmp_q(sink_base, stream_base) != 0) {
                    filtered->pts = ff.av_rescale_q(filtered->pts, sink_base, stream_base);
                }
                const double pts = filtered->pts * av_q2d(stream_base);
                if (PrecedesSeekTarget(playback, pts)) {
                    ff.av_frame_unref(filtered.get());
                    continue;
                }
                // The picture gets a frame of its own because the ring slot keeps it, while
                // filtered is reused for the next picture.
                FramePtr picture(ff.av_frame_alloc());
                if (!picture) {
                    return;
                }
                ff.av_frame_move_ref(picture.get(), filtered.get());
                if (!QueuePicture(player, playback, std::move(picture), pts, packet.serial)) {
                    return;
                }
                if (playback.video_flushed) {
                    playback.video_flushed = false;
                }
                // A seek waiting on video_event_ is released only by a picture of the current
                // serial with no newer seek pending.
                if (packet.serial == playback.video_queue.Serial() &&
                    !playback.seek_request.load()) {
                    player.video_event_.Set();  // a picture from after any seek
                }
                if (playback.first_frame_paused.load() == 1) {
                    playback.first_frame_paused = 2;  // the refresh shows it
                }
            }
        }
    }
}

// True while an exact seek still decodes toward its target. With target 10.0 and frame_duration
// 0.04, pictures before 9.98 are dropped; the first one at or after 9.98 clears the target (NaN)
// and is kept.
bool TPlayerVideo::PrecedesSeekTarget(TPlayback& playback, double pts) {
    // An exact seek: what precedes the target (by more than half a frame) is
    // decoded only to reach it.
    if (std::isnan(playback.video_drop_before)) {
        return false;
    }
    if (pts < playback.video_drop_before - playback.frame_duration / 2) {
        return true;
    }
    playback.video_drop_before = NAN;
    return false;
}

bool TPlayerVideo::DropsLatePictures(const TCustomPlayer& player) {
    // -framedrop: 1 always, 0 never, -1 unless the picture is the master
    // clock.
    const int mode = player.frame_drop_.load();
    return mode > 0 || (mode != 0 && player.MasterSyncType() != syncVideo);
}

bool TPlayerVideo::DropsLate(TCustomPlayer& player, TPlayback& playback, double pts, int serial) {
    // A picture already late against the master clock is not worth
    // filtering and queueing, as long as more are coming. Not while an exact
    // seek still decodes its way to the target, whose picture must show, and
    // not while hooks are on: they see every picture.
    const bool hooked = (player.video_hook_.load() && player.on_video_hook_) ||
                        (player.frame_hook_.load() && player.on_frame_hook_);
    if (!DropsLatePictures(player) || hooked || playback.capture ||
        !std::isnan(playback.video_drop_before) || serial != playback.video_clock_serial.load() ||
        playback.video_queue.Count() == 0) {
        return false;
    }
    const double difference = pts - player.MasterClock();
    if (std::isnan(difference) || std::fabs(difference) >= kNoSyncThreshold || difference >= 0) {
        return false;
    }
    ++player.pictures_dropped_;
    return true;
}

// Makes pts the video clock and stores it as pts minus now. It also becomes frame_last_pts, from
// which the next picture's duration is measured. The external clock is synced only for the current
// serial.
void TPlayerVideo::UpdateVideoClock(TPlayback& playback, double pts, int serial) {
    const double now = NowSeconds();
    playback.video_current_pos = pts;
    playback.video_current_pos_drift = pts - now;
    playback.video_clock_serial = serial;
    playback.frame_last_pts = pts;
    if (serial == playback.video_queue.Serial()) {
        SyncExternalClock(playback, pts);
    }
}

// The shown frame is moved into last_shown so that Redraw can draw it again after its slot is
// freed. It is drawn and counted only when show_mode is 1; subtitles are merged into it first when
// a subtitle stream is open.
void TPlayerVideo::Show(TCustomPlayer& player, TPlayback& playback) {
    TPicture& picture = playback.pictures[static_cast<std::size_t>(playback.picture_read)];
    playback.last_shown = std::move(picture.frame);
    playback.last_shown_aspect = picture.sample_aspect;
    if (playback.last_shown && playback.subtitle_stream_index >= 0) {
        TPlayerSubtitles::ShowWith(player, playback, *playback.last_shown, picture.pts);
    }
    if (playback.last_shown && playback.show_mode.load() == 1) {
        player.DrawPicture(*playback.last_shown, picture.sample_aspect);
        ++player.pictures_shown_;
    }
    AdvancePicture(playback);
}

// Frees the slot at picture_read and wakes the decoder thread, which may be waiting for a free
// slot or for an empty ring after a flush.
void TPlayerVideo::AdvancePicture(TPlayback& playback) {
    const std::lock_guard lock(playback.picture_mutex);
    playback.pictures[static_cast<std::size_t>(playback.picture_read)].frame.reset();
    playback.picture_read = (playback.picture_read + 1) % kPictureSlots;
    --playback.picture_count;
    playback.picture_changed.notify_all();
}

// Draws the last picture again, but only when a refresh is forced.
void TPlayerVideo::Redraw(TCustomPlayer& player, TPlayback& playback) {
    if (playback.force_refresh.load() && playback.last_shown && playback.show_mode.load() == 1) {
        player.DrawPicture(*playback.last_shown, playback.last_shown_aspect);
    }
}

// Shows at most one picture per call and lowers remaining_time to the wait until the next one is
// due; pictures from an old serial and late ones are skipped in the loop. With frame_timer 10.00,
// delay 0.04 and now 10.01, it returns with remaining_time at most 0.03.
void TPlayerVideo::Refresh(TCustomPlayer& player, TPlayback& playback, double& remaining_time) {
    for (;;) {
        int count = 0;
        {
            const std::lock_guard lock(playback.picture_mutex);
            count = playback.picture_count;
        }
        if (count == 0) {
            Redraw(player, playback);
            return;
        }
        TPicture& picture = playback.pictures[static_cast<std::size_t>(playback.picture_read)];
        if (picture.serial != playback.video_queue.Serial()) {
            AdvancePicture(playback);  // from before a seek
            continue;
        }
        if (playback.paused.load()) {
            if (!playback.seek_while_paused.load() && playback.first_frame_paused.load() == 0) {
                Redraw(player, playback);  // the paused picture again
                return;
            }
            // A seek is still pending, so the pictures in the ring are from before it; the next
            // call checks again.
            if (playback.seek_request.load()) {
                return;  // queued pictures are from before the seek
            }
            // Opened paused, or a seek while paused: the new picture shows.
            UpdateVideoClock(playback, picture.pts, picture.serial);
            Show(player, playback);
            playback.seek_while_paused = false;
            // Opened paused: the state says so once the first picture shows,
            // after psPlay.
            if (playback.first_frame_paused.exchange(0) != 0) {
                player.SetState(psPause);
            }
            return;
        }
        if (playback.seek_happened.exchange(false)) {
            // The first picture after a seek: the jump to it is no frame's
            // duration (taken as one, it held the picture for that long).
            playback.frame_last_pts = NAN;
            playback.frame_last_duration = 0;
        }
        // Applies any shift requested from outside, once, by taking it and zeroing it in one step.
        playback.frame_timer += playback.frame_timer_shift.exchange(0);
        const double last_duration = picture.pts - playback.frame_last_pts;
        // A non-positive or overlong gap (a timestamp jump) keeps the previous duration instead of
        // becoming the delay.
        if (!std::isnan(last_duration) && last_duration > 0 &&
            last_duration < playback.max_frame_duration) {
            playback.frame_last_duration = last_duration;
        }
        const bool video_master = player.MasterSyncType() == syncVideo;
        const double delay = TargetDelay(playback.frame_last_duration,
                                         player.VideoClock() - player.MasterClock(), video_master);
        const double now = NowSeconds();
        if (std::isnan(playback.frame_last_pts)) {
            playback.frame_timer = now;  // the first picture, or the first after a seek
        } else if (now < playback.frame_timer + delay) {
            remaining_time = std::min(remaining_time, playback.frame_timer + delay - now);
            return;
        }
        // Moves the timer on by whole delays, at least one. With timer 10.00, delay 0.04 and now
        // 10.15, floor(3.75) = 3 gives 10.12, so a late picture does not make every later one late
        // as well.
        if (delay > 0) {
            playback.frame_timer +=
                delay * std::max(1.0, std::floor((now - playback.frame_timer) / delay));
        }
        UpdateVideoClock(playback, picture.pts, picture.serial);
        // The current picture is dropped when its successor from the same serial should already be
        // showing: with frame_timer 10.12 and next.pts - pts = 0.04, a now past 10.16 skips it.
        // Capture and single-step keep every picture.
        if (count > 1 && DropsLatePictures(player) && !playback.capture && !playback.step.load()) {
            const TPicture& next = playback.pictures[static_cast<std::size_t>(
                (playback.picture_read + 1) % kPictureSlots)];
            if (next.serial == picture.serial &&
                now > playback.frame_timer + (next.pts - picture.pts)) {
                ++player.pictures_dropped_;
                AdvancePicture(playback);
                continue;
            }
        }
        Show(player, playback);
        // After a frame step this lets the player pause again once the stepped picture is on
        // screen.
        player.PauseAfterStep(playback);
        return;
    }
}

}  // namespace tavrin
