/*
 * Runs one playback's reader thread. It opens the input with an interrupt callback tied to abort
 * flags and an activity time, picks and opens the audio, video and subtitle decoders, then reads
 * packets into the three queues. While reading it handles pause, seek requests, back-pressure and
 * the end of the input, and at the end it closes the components and the input. open_status tells
 * waiters how the open went: 1 after success, −1 on failure, −2 once a failed open is cleaned up.
 * activity_time_ is renewed before each blocking libavformat call and set to INT64_MAX when no
 * timeout should apply.
 */
#include "media/player/player_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>
#include <utility>

#include "media/common/error_text.h"
#include "media/options/stream_options.h"
#include "media/player/custom_player.h"
#include "media/player/player_audio.h"
#include "media/player/player_clocks.h"
#include "media/player/player_subtitles.h"
#include "media/player/player_video.h"
#include "media/runtime/ff_api.h"
#include "media/runtime/logger.h"
#include "media/runtime/media_file_name.h"
#include "media/runtime/string_format.h"

namespace tavrin {

namespace {

void SleepMs(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Waits at most 10 ms, so the loop re-checks abort, seek and queue levels even when nobody
// signals.
void WaitToContinue(TPlayback& playback) {
    std::unique_lock lock(playback.continue_read_mutex);
    playback.continue_read.wait_for(lock, std::chrono::milliseconds(10));
}

// Reading pauses only when every queue counts as satisfied: its stream is unused, the queue is
// aborted, or it holds more than kMinQueuedPackets packets.
bool QueueSatisfied(const TPacketQueue& queue, int stream_index) {
    return stream_index < 0 || queue.Aborted() || queue.Count() > kMinQueuedPackets;
}

}  // namespace

// Seconds on the monotonic clock that the external clock also uses.
double NowSeconds() {
    return ff.av_gettime_relative() / 1000000.0;
}

// libavformat calls this during blocking operations, and a nonzero result aborts them. The checks
// run in order: abort of the playback being read, abort of the playback being opened, then the
// timeout.
int TPlayerReader::Interrupt(void* opaque) {
    auto& player = *static_cast<TCustomPlayer*>(opaque);
    const TPlayback* reading = player.playback_being_read_.load();
    if (reading && reading->abort_request.load()) {
        Log(&player, llInfo, "connecting/reading broken");
        return 1;
    }
    // Stop during an open: also seen when the reader renewed the activity
    // time between two blocking calls after Stop cleared it.
    const TPlayback* opening = player.playback_being_opened_.load();
    if (opening && opening->abort_request.load()) {
        Log(&player, llInfo, "connecting/reading canceled");
        return 1;
    }
    const int64_t activity = player.activity_time_.load();
    // INT64_MAX means no blocking call is being timed; a Timeout of zero or less disables the
    // check.
    if (activity == INT64_MAX || player.Timeout() <= 0) {
        return 0;
    }
    // Timeout is in milliseconds and activity in microseconds: a Timeout of 5000 allows 5,000,000
    // µs. A zero activity time counts from the clock's origin, so it almost surely exceeds the
    // limit, and it is logged as a cancel.
    if (ff.av_gettime_relative() - activity > static_cast<int64_t>(player.Timeout()) * 1000) {
        Log(&player, llInfo,
            activity == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
        return 1;
    }
    return 0;
}

// Opening a FIFO for reading blocks until a writer appears, which the interrupt callback cannot
// break. A nonblocking write-open of a FIFO fails when no reader has it open, so this has no
// effect unless the reader is already waiting.
void TPlayerReader::CancelBlockedOpen(const TPlayback& playback) {
    struct stat status {};
    if (::stat(playback.file_name.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) {
        return;
    }
    // A writer that comes and goes at once lets the reader's open return;
    // its first read then finds the end and the interrupt callback says why.
    const int writer = ::open(playback.file_name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
        ::close(writer);
    }
}

// Exceptions are only logged, so that Run still reaches its cleanup.
void TPlayerReader::AttachToDecoder(TCustomPlayer& player, AVFormatContext* context) {
    try {
        player.decoder_.SetFormatContext(context);
    } catch (const std::exception& error) {
        Log(&player, llError, error.what());
    }
}

void TPlayerReader::Run(TCustomPlayer& player, TPlayback& playback) {
    if (OpenInput(player, playback)) {
        // Attached here, before Open hears of the success: the decoder is
        // then only ever touched by one thread at a time.
        AttachToDecoder(player, playback.format_context);
        playback.open_status = 1;
        // From here on, Interrupt checks this playback's abort flag during reads.
        player.playback_being_read_ = &playback;
        ReadLoop(player, playback);
    } else {
        playback.open_status = -1;
    }
    // Cleanup.
    player.activity_time_ = INT64_MAX;
    CloseComponents(player, playback);
    // Detached before the input closes, so that the decoder never holds a closed context.
    AttachToDecoder(player, nullptr);
    if (playback.format_context) {
        // Cleared so that the player's Interrupt is not consulted while the context closes.
        playback.format_context->interrupt_callback = {};
        ff.avformat_close_input(&playback.format_context);
    }
    // −2 tells waiters that a failed open has also finished its cleanup.
    if (playback.open_status.load() == -1) {
        playback.open_status = -2;
    }
}

// Each failure sets the last error text and returns false. Before avformat_open_input the context
// is freed here; after a failed open, libavformat has already freed it. After a successful open,
// the context is stored in the playback and Run closes it, even when a later step fails.
bool TPlayerReader::OpenInput(TCustomPlayer& player, TPlayback& playback) {
    AVFormatContext* context = ff.avformat_alloc_context();
    if (!context) {
        player.SetLastErrorText(ErrorText(playback.file_name, AVERROR(ENOMEM)));
        return false;
    }
    // Installed before the open, so that connecting can be interrupted as well.
    context->interrupt_callback = {&TPlayerReader::Interrupt, &player};
    player.activity_time_ = ff.av_gettime_relative();
    std::string media_name;
    try {
        media_name = ToMediaFileName(playback.file_name);
    } catch (const std::exception& error) {
        ff.avformat_free_context(context);
        player.SetLastErrorText(playback.file_name + ": " + error.what());
        return false;
    }
    const AVInputFormat* forced = nullptr;
    if (!player.forced_format_.empty()) {
        forced = ff.av_find_input_format(player.forced_format_.c_str());
        if (!forced) {
            ff.avformat_free_context(context);
            player.SetLastErrorText(
                StringPrintf("Unknown input format: %s", player.forced_format_.c_str()));
            return false;
        }
    }
    TFFOptions& options = player.options_;
    int result =
        ff.avformat_open_input(&context, media_name.c_str(), forced, options.format_opts.Address());
    if (result < 0) {
        player.SetLastErrorText(ErrorText(playback.file_name, result));
        return false;
    }
    playback.format_context = context;
    // avformat_open_input leaves in format_opts only the options the demuxer did not take. An
    // empty key with AV_DICT_IGNORE_SUFFIX walks every entry.
    for (const AVDictionaryEntry* left = nullptr;
         (left = ff.av_dict_get(options.format_opts.Get(), "", left, AV_DICT_IGNORE_SUFFIX));) {
        LogFmt(&player, llError, "Option %s not found.", left->key);
    }
    if (player.generate_timestamps_) {
        context->flags |= AVFMT_FLAG_GENPTS;
    }
    if (player.on_before_find_stream_info_) {
        // The hook gets the context before stream probing.
        player.Raise([&] { player.on_before_find_stream_info_(&player, context); });
    }
    player.activity_time_ = ff.av_gettime_relative();
    StreamDictionaries stream_options = StreamInfoOptions(context, options.codec_opts.Get());
    result = ff.avformat_find_stream_info(context, stream_options.data());
    if (result < 0) {
        player.SetLastErrorText(
            StringPrintf("%s: could not find codec parameters", playback.file_name.c_str()));
        return false;
    }
    // Clears any end or error flag left on the I/O context, so the first read does not take it as
    // final.
    if (context->pb) {
        context->pb->eof_reached = 0;
        context->pb->error = 0;
    }

    const AVInputFormat* format = context->iformat;
    // Formats with discontinuous timestamps seek by bytes and get a shorter largest frame duration
    // (10 s instead of 3600 s).
    playback.seek_by_bytes = (format->flags & AVFMT_TS_DISCONT) != 0;
    playback.max_frame_duration = (format->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0;
    const std::string_view demuxer = format->name;
    playback.image2 = demuxer == "image2";
    playback.capture = demuxer == "vfwcap" || demuxer == "vfwcapture" || demuxer == "dshow" ||
                       demuxer == "video4linux2,v4l2";
    // Unknown start counts as 0; unknown duration is −1.
    playback.start_time = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    playback.duration = context->duration != AV_NOPTS_VALUE ? context->duration : -1;

    if (player.start_position_ != AV_NOPTS_VALUE) {
        // Both values are in AV_TIME_BASE units, and the start position is taken from the file's
        // start. Example: 10,000,000 + 1,400,000 gives 11.4 s. A failed seek is only logged.
        const int64_t target = player.start_position_ + playback.start_time;
        player.activity_time_ = ff.av_gettime_relative();
        if (ff.avformat_seek_file(context, -1, INT64_MIN, target, INT64_MAX, 0) < 0) {
            LogFmt(&player, llError, "%s: could not seek to position %0.3f",
                   playback.file_name.c_str(), target / 1000000.0);
        }
    }
    // Realtime means an rtp, rtsp or sdp demuxer, or an rtp:/udp: name read through an I/O
    // context.
    playback.realtime = demuxer == "rtp" || demuxer == "rtsp" || demuxer == "sdp" ||
                        (context->pb && (playback.file_name.starts_with("rtp:") ||
                                         playback.file_name.starts_with("udp:")));

    // All streams start out discarded; OpenComponent re-enables only those it opens, so the
    // demuxer drops packets of the others.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        context->streams[i]->discard = AVDISCARD_ALL;
    }
    int video_index = -1;
    int audio_index = -1;
    // Indexed by media type; a negative entry lets av_find_best_stream choose. Audio is looked for
    // in relation to the chosen video stream.
    const int* wanted = player.wanted_streams_;
    if (!player.disable_video_ && !player.disable_display_) {
        video_index = ff.av_find_best_stream(context, AVMEDIA_TYPE_VIDEO,
                                             wanted[AVMEDIA_TYPE_VIDEO], -1, nullptr, 0);
    }
    if (!player.disable_audio_) {
        audio_index = ff.av_find_best_stream(context, AVMEDIA_TYPE_AUDIO,
                                             wanted[AVMEDIA_TYPE_AUDIO], video_index, nullptr, 0);
    }
    for (const auto& [type, index] :
         {std::pair{AVMEDIA_TYPE_VIDEO, video_index}, std::pair{AVMEDIA_TYPE_AUDIO, audio_index}}) {
        // Warns only when a stream was asked for and a different one (or none) is played.
        if (wanted[type] >= 0 && index != wanted[type]) {
            LogFmt(&player, llWarning, "%s: stream #%d is no %s stream to play; playing %s.",
                   playback.file_name.c_str(), wanted[type], ff.av_get_media_type_string(type),
                   index >= 0 ? StringPrintf("#%d", index).c_str() : "none");
        }
    }
    if (audio_index >= 0) {
        OpenComponent(player, playback, audio_index);
    }
    if (video_index >= 0) {
        OpenComponent(player, playback, video_index);
    }
    const bool has_video = playback.video_stream_index >= 0;
    const bool has_audio = playback.audio_stream_index >= 0;
    const bool wants_sound = player.show_mode_ == smWaves || player.show_mode_ == smSpectrum;
    // 1 when there is video and no sound display is wanted with audio present; 3 for the spectrum
    // with audio; otherwise 2. Example: video plus audio with smWaves gives 2.
    playback.show_mode = has_video && !(wants_sound && has_audio)       ? 1
                         : player.show_mode_ == smSpectrum && has_audio ? 3
                                                                        : 2;
    if (!player.disable_video_ && !player.disable_display_ && !player.disable_subtitles_) {
        // Subtitles are looked for in relation to the audio stream when there is one, else the
        // video stream.
        const int subtitle_index =
            ff.av_find_best_stream(context, AVMEDIA_TYPE_SUBTITLE, wanted[AVMEDIA_TYPE_SUBTITLE],
                                   audio_index >= 0 ? audio_index : video_index, nullptr, 0);
        if (subtitle_index >= 0) {
            OpenComponent(player, playback, subtitle_index);
        }
    }
    // Subtitles alone are not enough to play. Components already opened are closed by Run's
    // cleanup.
    if (playback.audio_stream_index < 0 && playback.video_stream_index < 0) {
        player.SetLastErrorText(StringPrintf("%s: could not open codecs, no stream to play.",
                                             playback.file_name.c_str()));
        return false;
    }
    return true;
}

// Opens the decoder for one stream and hands it to the audio, video or subtitle part. It returns
// false, leaving the stream discarded, when the index is out of range, no decoder is found or
// opened, the audio start fails, or the type is none of the three.
bool TPlayerReader::OpenComponent(TCustomPlayer& player, TPlayback& playback, int stream_index) {
    AVFormatContext* context = playback.format_context;
    if (stream_index < 0 || static_cast<unsigned>(stream_index) >= context->nb_streams) {
        return false;
    }
    AVStream* stream = context->streams[stream_index];
    const AVMediaType type = stream->codecpar->codec_type;
    // A decoder name set for the media type overrides the choice by codec id.
    const std::string& forced_name =
        type >= 0 && type < AVMEDIA_TYPE_NB ? player.decoder_names_[type] : std::string();
    const AVCodec* codec = forced_name.empty()
                               ? ff.avcodec_find_decoder(stream->codecpar->codec_id)
                               : ff.avcodec_find_decoder_by_name(forced_name.c_str());
    if (!codec) {
        if (forced_name.empty()) {
            LogFmt(&player, llError, "No codec could be found with id %d",
                   stream->codecpar->codec_id);
        } else {
            LogFmt(&player, llError, "No codec could be found with name '%s'", forced_name.c_str());
        }
        return false;
    }
    CodecContextPtr decoder(ff.avcodec_alloc_context3(codec));
    if (!decoder || ff.avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
        Log(&player, llError, "avcodec_open2() failed.");
        return false;
    }
    // Lets the decoder read packet timestamps in the stream's time base.
    decoder->pkt_timebase = stream->time_base;
    decoder->workaround_bugs = 1;
    decoder->error_concealment = 3;
    AVDictionary* options = FilterCodecOptions(player.options_.codec_opts.Get(),
                                               stream->codecpar->codec_id, context, stream, codec);
    // Decoding threads are left to libavcodec unless the options set them.
    if (!ff.av_dict_get(options, "threads", nullptr, 0)) {
        ff.av_dict_set(&options, "threads", "auto", 0);
    }
    const int opened = ff.avcodec_open2(decoder.get(), codec, &options);
    // avcodec_open2 leaves only the unused options in the dictionary; they are reported only after
    // a successful open.
    for (const AVDictionaryEntry* left = nullptr;
         opened >= 0 && (left = ff.av_dict_get(options, "", left, AV_DICT_IGNORE_SUFFIX));) {
        LogFmt(&player, llError, "Option %s not found.", left->key);
    }
    ff.av_dict_free(&options);
    if (opened < 0) {
        Log(&player, llError, "avcodec_open2() failed.");
        return false;
    }
    // From now on the demuxer delivers this stream's packets.
    stream->discard = AVDISCARD_DEFAULT;
    if (codec->type == AVMEDIA_TYPE_AUDIO) {
        playback.audio_decoder = std::move(decoder);
        playback.audio_stream_index = stream_index;
        // On failure every piece of audio state is rolled back, so the stream counts as absent and
        // is discarded again.
        if (TPlayerAudio::StartStream(player, playback, stream) < 0) {
            TPlayerAudio::CloseStream(player, playback);
            playback.audio_decoder.reset();
            playback.audio_stream_index = -1;
            playback.audio_stream = nullptr;
            stream->discard = AVDISCARD_ALL;
            return false;
        }
        return true;
    }
    if (codec->type == AVMEDIA_TYPE_VIDEO) {
        playback.video_decoder = std::move(decoder);
        playback.video_stream_index = stream_index;
        TPlayerVideo::StartStream(player, playback, stream);
        return true;
    }
    if (codec->type == AVMEDIA_TYPE_SUBTITLE) {
        playback.subtitle_decoder = std::move(decoder);
        playback.subtitle_stream_index = stream_index;
        TPlayerSubtitles::StartStream(playback, stream);
        return true;
    }
    stream->discard = AVDISCARD_ALL;
    return false;
}

// Closes subtitles, then video, then audio, and returns each stream to discarded. Audio is also
// closed when only the device is open.
void TPlayerReader::CloseComponents(TCustomPlayer& player, TPlayback& playback) {
    if (playback.subtitle_stream_index >= 0) {
        TPlayerSubtitles::CloseStream(playback);
        playback.format_context->streams[playback.subtitle_stream_index]->discard = AVDISCARD_ALL;
        playback.subtitle_decoder.reset();
        playback.subtitle_stream_index = -1;
        playback.subtitle_stream = nullptr;
    }
    if (playback.video_stream_index >= 0) {
        TPlayerVideo::CloseStream(playback);
        playback.format_context->streams[playback.video_stream_index]->discard = AVDISCARD_ALL;
        playback.video_decoder.reset();
        playback.filter = {};
        playback.video_stream_index = -1;
        playback.video_stream = nullptr;
    }
    if (playback.audio_stream_index >= 0 || playback.audio_device_open) {
        TPlayerAudio::CloseStream(player, playback);
        if (playback.format_context && playback.audio_stream_index >= 0) {
            playback.format_context->streams[playback.audio_stream_index]->discard = AVDISCARD_ALL;
        }
        playback.audio_decoder.reset();
        playback.audio_stream_index = -1;
        playback.audio_stream = nullptr;
    }
}

// Runs on the reader thread when a seek is requested. It always clears the request and signals
// seek_done_, whether or not the seek succeeded.
void TPlayerReader::PerformSeek(TCustomPlayer& player, TPlayback& playback) {
    const int64_t target = playback.seek_target.load();
    const int64_t relative = playback.seek_relative.load();
    // seek_relative is the distance from the old position, so target − relative is where playback
    // was. A forward seek must land at least 2 units past that point, and a backward one at least
    // 2 units before it. Example: target 30,000,000 and relative +5,000,000 give a minimum of
    // 25,000,002.
    const int64_t minimum = relative > 0 ? target - relative + 2 : INT64_MIN;
    const int64_t maximum = relative < 0 ? target - relative - 2 : INT64_MAX;
    int flags = playback.seek_flags.load();
    const bool exact = playback.seek_exact.load() && !(flags & AVSEEK_FLAG_BYTE);
    if (exact) {
        flags |= AVSEEK_FLAG_BACKWARD;  // the key frame at or before the target
    }
    player.activity_time_ = ff.av_gettime_relative();
    int result =
        ff.avformat_seek_file(playback.format_context, -1, minimum, target, maximum, flags);
    // Retries with the opposite direction preference.
    if (result < 0) {
        result = ff.avformat_seek_file(playback.format_context, -1, minimum, target, maximum,
                                       flags ^ AVSEEK_FLAG_BACKWARD);
    }
    if (result < 0) {
        LogFmt(&player, llError, "%s: error while seeking", playback.file_name.c_str());
        player.video_event_.Set();  // playback goes on where it was
    } else {
        // Before the flushes: the decoders read it when they meet theirs.
        playback.exact_seek_target = exact ? target / 1000000.0 : NAN;
        if (playback.audio_stream_index >= 0) {
            playback.audio_queue.Flush();
            // Drops the packets still queued and puts a flush marker in their place.
            playback.audio_queue.PutFlush();
        }
        if (playback.video_stream_index >= 0) {
            playback.video_queue.Flush();
            playback.video_queue.PutFlush();
            playback.seek_happened = true;
        }
        if (playback.subtitle_stream_index >= 0) {
            playback.subtitle_queue.Flush();
            playback.subtitle_queue.PutFlush();
        }
        // A byte seek leaves the time unknown. NaN makes the next SyncExternalClock set the clock
        // afresh.
        SetExternalClock(playback, (flags & AVSEEK_FLAG_BYTE) ? NAN : target / 1000000.0);
    }
    // A seek starts the end-of-input reporting anew.
    playback.eof_message_shown = false;
    playback.error_message_shown = false;
    playback.drained = false;
    playback.end_reported = false;
    player.range_end_handled_ = false;
    playback.seek_request = false;
    player.seek_done_.Set();
}

void TPlayerReader::ReadLoop(TCustomPlayer& player, TPlayback& playback) {
    AVFormatContext* context = playback.format_context;
    PacketPtr packet(ff.av_packet_alloc());
    bool end_of_file = false;
    bool io_error_exit = false;
    // If the packet allocation failed, the loop never runs.
    while (!playback.abort_request.load() && packet) {
        const bool paused = playback.paused.load();
        // av_read_pause and av_read_play are called once per change of pause state, not on every
        // pass.
        if (paused != playback.last_paused) {
            playback.last_paused = paused;
            playback.read_pause_result = paused ? ff.av_read_pause(context) : 0;
            if (!paused) {
                ff.av_read_play(context);
            }
        }
        // A paused rtsp input is not read at all.
        if (paused && std::string_view(context->iformat->name) == "rtsp") {
            SleepMs(10);
            continue;
        }
        if (playback.seek_request.load()) {
            PerformSeek(player, playback);
            end_of_file = false;
        }
        const int64_t queued = playback.audio_queue.Size() + playback.video_queue.Size() +
                               playback.subtitle_queue.Size();
        // Back-pressure: waits when the queues together exceed kMaxQueueBytes, or when every
        // active queue already has enough packets.
        if (queued > kMaxQueueBytes ||
            (QueueSatisfied(playback.audio_queue, playback.audio_stream_index) &&
             QueueSatisfied(playback.video_queue, playback.video_stream_index) &&
             QueueSatisfied(playback.subtitle_queue, playback.subtitle_stream_index))) {
            WaitToContinue(playback);
            continue;
        }
        if (end_of_file) {
            // End packets go to video always, and to audio only for decoders that hold back frames
            // to be flushed.
            if (playback.video_stream_index >= 0) {
                playback.video_queue.PutEndPacket(playback.video_stream_index);
            }
            if (playback.audio_stream_index >= 0 &&
                (playback.audio_decoder->codec->capabilities & AV_CODEC_CAP_DELAY)) {
                playback.audio_queue.PutEndPacket(playback.audio_stream_index);
            }
            SleepMs(10);
            // drained is set only once every queue is empty.
            if (playback.audio_queue.Size() == 0 && playback.video_queue.Size() == 0 &&
                playback.subtitle_queue.Size() == 0) {
                playback.drained = true;
            }
            // Cleared so that the next pass reads again; a still-ended input sets it once more.
            end_of_file = false;
            continue;
        }

        // Marks the blocking read for other threads; the activity time starts its timeout.
        playback.reading = true;
        player.activity_time_ = ff.av_gettime_relative();
        const int result = ff.av_read_frame(context, packet.get());
        playback.reading = false;
        // An abort during the read discards the packet and ends the loop.
        if (playback.abort_request.load()) {
            ff.av_packet_unref(packet.get());
            break;
        }
        if (result < 0) {
            // Nothing available yet: waits briefly, clears the I/O flags and tries again.
            if (result == AVERROR(EAGAIN)) {
                SleepMs(10);
                if (context->pb) {
                    context->pb->eof_reached = 0;
                    context->pb->error = 0;
                }
            } else if (result == AVERROR_EOF || result == AVERROR(EPIPE) ||
                       (context->pb && ff.avio_feof(context->pb))) {
                end_of_file = true;
                if (!playback.eof_message_shown && !playback.image2) {
                    playback.eof_message_shown = true;
                    LogFmt(&player, llInfo, "reach end of file: %s", playback.file_name.c_str());
                }
                if (context->pb) {
                    context->pb->error = 0;
                }
            } else {
                if (!playback.error_message_shown && !playback.image2) {
                    playback.error_message_shown = true;
                    LogFmt(&player, llError, "error #%d while reading file: %s", result,
                           playback.file_name.c_str());
                }
                end_of_file = true;  // nothing more can be read: play what we have
                // An error on the I/O context ends reading for good.
                if (context->pb && context->pb->error) {
                    io_error_exit = true;
                    break;
                }
            }
            WaitToContinue(playback);
            continue;
        }
        if (packet->stream_index == playback.audio_stream_index) {
            playback.audio_queue.Put(packet.get());
        } else if (packet->stream_index == playback.video_stream_index) {
            playback.video_queue.Put(packet.get());
        } else if (packet->stream_index == playback.subtitle_stream_index) {
            playback.subtitle_queue.Put(packet.get());
        } else {
            // Packets of streams that are not played are dropped.
            ff.av_packet_unref(packet.get());
        }
    }
    player.activity_time_ = INT64_MAX;
    if (io_error_exit) {
        // The files' end is reported as drained so the host hears of it.
        playback.drained = true;
        // Waits for the abort, polling every 100 ms, so the components stay open until Run's
        // cleanup is requested.
        while (!playback.abort_request.load()) {
            SleepMs(100);
        }
    }
}

}  // namespace tavrin
