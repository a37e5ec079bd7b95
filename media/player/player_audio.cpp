/*
 * Plays a file's sound through the SDL audio device. Open asks SDL for signed 16-bit output,
 * retrying other channel counts, and StartStream records the result as the target and unpauses the
 * device. SDL then calls Callback, which pulls pieces from DecodeFrame. DecodeFrame takes packets
 * from the audio queue, decodes them, passes them through the host's filter graph when one is set,
 * and has ConvertFrame resample them to the target, stretched or squeezed to follow another master
 * clock. Callback applies the volume, feeds the visualisation ring and turns the decoded end time
 * into the heard position. CloseStream aborts the queue before closing the device.
 */
#include "media/player/player_audio.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "media/common/error_text.h"
#include "media/player/custom_player.h"
#include "media/player/player_clocks.h"
#include "media/player/player_video.h"
#include "media/runtime/ff_api.h"
#include "media/runtime/logger.h"
#include "media/runtime/string_format.h"

namespace tavrin {

namespace {

constexpr int kSilenceBytes = 1024;
constexpr uint8_t kSilence[kSilenceBytes] = {};
constexpr int kSamplesPerCallback = 1024;
constexpr int kEmptyQueueRetries = 10;

uint64_t DefaultChannelMask(int channels) {
    AVChannelLayout layout{};
    ff.av_channel_layout_default(&layout, channels);
    // Zero when the library's default layout for the count is not a plain bit mask.
    const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    ff.av_channel_layout_uninit(&layout);
    return mask;
}

// The frame's channels as a mask: its own when it has a usable one, else the
// default for its count.
uint64_t ChannelMaskOf(const AVFrame& frame) {
    const int channels = frame.ch_layout.nb_channels;
    const uint64_t mask =
        frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame.ch_layout.u.mask : 0;
    // A mask whose bit count disagrees with the channel count is replaced as well.
    return mask == 0 || std::popcount(mask) != channels ? DefaultChannelMask(channels) : mask;
}

}  // namespace

// Looks up the count to try after SDL refused one, with the refused count clamped to 0..7. A
// result of zero ends the retry loop in Open.
int NextChannelCountToTry(int refused) {
    static constexpr int kNext[8] = {0, 0, 1, 6, 2, 6, 4, 6};
    return kNext[std::clamp(refused, 0, 7)];
}

// Returns how many samples a frame should become so the sound drifts toward the master clock. A
// difference that is unknown or at least 10 s resets the running sum, and the first 20
// measurements only fill it. With coefficient c, cumulative*(1-c) is a weighted mean of recent
// differences; below the threshold nothing changes. Above it, the frame grows by difference*rate,
// held within ±10%. For example, 1024 samples and +0.01 s at 48000 Hz ask for 1504 but get 1126.
int WantedSampleCount(TAudioSyncState& state, int samples, double difference, int sample_rate) {
    if (std::isnan(difference) || std::fabs(difference) >= kNoSyncThreshold) {
        state.cumulative = 0;
        state.count = 0;
        return samples;
    }
    state.cumulative = difference + state.coefficient * state.cumulative;
    if (state.count < kAudioDiffAverageCount) {
        ++state.count;
        return samples;
    }
    if (std::fabs(state.cumulative * (1.0 - state.coefficient)) < state.threshold) {
        return samples;
    }
    const int wanted = samples + static_cast<int>(difference * sample_rate);
    return std::clamp(wanted, samples * 90 / 100, samples * 110 / 100);
}

int TPlayerAudio::Open(TCustomPlayer& player, TPlayback& playback, int wanted_channels,
                       uint64_t channel_mask, int sample_rate) {
    const TSDLEntries& sdl = player.sdl_;
    // The environment variable overrides the stream's channel count, with the default layout for
    // that count.
    if (const char* forced = sdl.SDL_getenv("SDL_AUDIO_CHANNELS")) {
        wanted_channels = std::atoi(forced);
        channel_mask = DefaultChannelMask(wanted_channels);
    }
    // A mask that does not match the count is replaced by the default, minus the stereo-downmix
    // bit.
    if (channel_mask == 0 || std::popcount(channel_mask) != wanted_channels) {
        channel_mask = DefaultChannelMask(wanted_channels) & ~AV_CH_LAYOUT_STEREO_DOWNMIX;
    }
    int channels = std::popcount(channel_mask);
    // The channel count is zero when the default layout has no mask.
    if (sample_rate <= 0 || channels == 0) {
        Log(&player, llError, "Invalid sample rate or channel count!");
        return -1;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = sample_rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<uint8_t>(channels);
    wanted.silence = 0;
    wanted.samples = kSamplesPerCallback;
    wanted.callback = &TPlayerAudio::Callback;
    wanted.userdata = &player;
    SDL_AudioSpec obtained{};
    // Each refusal retries with the next count from NextChannelCountToTry and its default mask,
    // until that gives zero.
    while (sdl.SDL_OpenAudio(&wanted, &obtained) < 0) {
        LogFmt(&player, llError, "SDL_OpenAudio (%d channels): %s", wanted.channels,
               sdl.SDL_GetError());
        channels = NextChannelCountToTry(wanted.channels);
        if (channels == 0) {
            Log(&player, llError, "No more channel combinations to try, audio open failed");
            return -1;
        }
        wanted.channels = static_cast<uint8_t>(channels);
        channel_mask = DefaultChannelMask(channels);
    }
    playback.audio_device_open = true;
    if (obtained.format != AUDIO_S16SYS) {
        LogFmt(&player, llError, "SDL advised audio format %d is not supported!", obtained.format);
        return -1;
    }
    // SDL may grant another count, whose default mask the resampler needs.
    if (obtained.channels != wanted.channels) {
        channel_mask = DefaultChannelMask(obtained.channels);
        if (channel_mask == 0) {
            LogFmt(&player, llError, "SDL advised channel count %d is not supported!",
                   obtained.channels);
            return -1;
        }
    }
    playback.audio_target = {obtained.freq, obtained.channels, channel_mask, AV_SAMPLE_FMT_S16};
    // The device buffer in bytes, used for the sync threshold and the position estimate.
    return static_cast<int>(obtained.size);
}

int TPlayerAudio::StartStream(TCustomPlayer& player, TPlayback& playback, AVStream* stream) {
    const AVCodecContext* decoder = playback.audio_decoder.get();
    const uint64_t mask =
        decoder->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? decoder->ch_layout.u.mask : 0;
    const int buffer_size =
        Open(player, playback, decoder->ch_layout.nb_channels, mask, decoder->sample_rate);
    if (buffer_size < 0) {
        return -1;
    }
    playback.audio_hw_buffer_size = buffer_size;
    // Starting the source equal to the target lets frames already in the target's format play
    // without a resampler.
    playback.audio_source = playback.audio_target;
    playback.audio_stream = stream;
    playback.audio_stream_duration =
        stream->duration != AV_NOPTS_VALUE
            ? ff.av_rescale_q(stream->duration, stream->time_base, AVRational{1, AV_TIME_BASE})
            : -1;
    playback.audio_buffer_size = 0;
    playback.audio_buffer_index = 0;
    // About 0.794, so after 20 pieces a difference weighs 1% in the running sum.
    playback.audio_diff_coefficient = std::exp(std::log(0.01) / kAudioDiffAverageCount);
    playback.audio_diff_count = 0;
    const int bytes_per_second =
        playback.audio_target.sample_rate * playback.audio_target.channels * 2;
    // Two device buffers in seconds: 4096 bytes at 48000 Hz stereo (192000 B/s) gives about 0.043
    // s.
    playback.audio_diff_threshold = 2.0 * buffer_size / bytes_per_second;
    // The ring is sized and zeroed before the device starts, since the callback writes into it.
    playback.visualisation.assign(kVisualisationSamples, 0);
    playback.audio_queue.Start();
    // The queue is started before the device is unpaused, so the first callback finds it running.
    player.sdl_.SDL_PauseAudio(0);
    return 0;
}

void TPlayerAudio::CloseStream(TCustomPlayer& player, TPlayback& playback) {
    // Aborting first makes a running callback's DecodeFrame return quickly, which ends the wait
    // inside SDL_CloseAudio.
    playback.audio_queue.Abort();
    if (playback.audio_device_open) {
        player.sdl_.SDL_CloseAudio();  // waits for a running callback
        playback.audio_device_open = false;
    }
    // The packet, frame and resampler are freed only once no callback can run.
    playback.audio_queue.Flush();
    playback.audio_packet = {};
    playback.audio_frame.reset();
    playback.resampler.reset();
    playback.resample_buffer.clear();
    playback.audio_buffer = nullptr;
    playback.audio_stream_duration = -1;
}

// SDL's audio thread asks for length bytes here. The playback comes from the player's atomic
// pointer; with none, or while paused or closing, the device gets silence.
void TPlayerAudio::Callback(void* userdata, uint8_t* stream, int length) {
    auto& player = *static_cast<TCustomPlayer*>(userdata);
    TPlayback* const current = player.playback_being_read_.load();
    if (current == nullptr || current->paused.load() || current->closing.load()) {
        // Paused: silence, and the decoded sound waits where it stopped; the
        // audio position stays where it is. Stopping resumes the threads but
        // plays nothing more.
        std::memset(stream, 0, static_cast<std::size_t>(length));
        if (current != nullptr) {
            // Re-anchoring the drift to now on every silent callback keeps the held position from
            // ageing.
            current->audio_current_pos_drift =
                current->audio_current_pos.load() - ff.av_gettime_relative() / 1000000.0;
        }
        return;
    }
    TPlayback& playback = *current;
    // Bytes per sample frame: two per channel at 16 bits.
    const int frame_size = playback.audio_target.channels * 2;
    const int64_t callback_time = ff.av_gettime_relative();
    playback.audio_callback_time = callback_time;
    const int volume = player.mute_.load() ? 0 : player.audio_volume_.load();

    while (length > 0) {
        // The current piece is used up, so the next one is fetched.
        if (playback.audio_buffer_index >= playback.audio_buffer_size) {
            double piece_time = NAN;
            const int size = DecodeFrame(player, playback, piece_time);
            // On abort the loop stops; what is left of the device buffer is zeroed below.
            if (playback.audio_queue.Aborted()) {
                break;
            }
            if (size < 0) {
                // Nothing to play: silence in whole sample frames. Six channels make 12-byte
                // frames, so 1020 bytes. Those bytes count toward silence_after_sound.
                playback.audio_buffer = kSilence;
                playback.audio_buffer_size = kSilenceBytes / frame_size * frame_size;
                playback.silence_after_sound += playback.audio_buffer_size;
            } else {
                playback.silence_after_sound = 0;
                playback.audio_buffer_size = size;
                if (player.audio_hook_.load() && player.on_audio_hook_) {
                    // The hook's position is in microseconds from the file's start time.
                    const int64_t position =
                        std::llround(piece_time * 1000000.0) - playback.start_time;
                    // The hook may change the samples in place: they are ours
                    // (the resampling buffer or the decoded frame).
                    player.on_audio_hook_(
                        &player, position, const_cast<uint8_t*>(playback.audio_buffer), size,
                        playback.audio_target.sample_rate, playback.audio_target.channels);
                }
                // The waveform and spectrum ring is fed in every mode but video, with size/2
                // interleaved 16-bit samples.
                if (playback.show_mode != 1) {
                    const auto* samples = reinterpret_cast<const int16_t*>(playback.audio_buffer);
                    const std::lock_guard lock(playback.visualisation_mutex);
                    for (int i = 0; i < size / 2; ++i) {
                        playback
                            .visualisation[static_cast<std::size_t>(playback.visualisation_index)] =
                            samples[i];
                        playback.visualisation_index =
                            (playback.visualisation_index + 1) % kVisualisationSamples;
                    }
                }
            }
            playback.audio_buffer_index = 0;
        }
        const int chunk =
            std::min(length, playback.audio_buffer_size - playback.audio_buffer_index);
        const uint8_t* source = playback.audio_buffer + playback.audio_buffer_index;
        // At volume zero the chunk is silent and at full volume it is copied. In between SDL mixes
        // onto the output, which is zeroed first because mixing adds to what is there.
        if (volume <= 0) {
            std::memset(stream, 0, static_cast<std::size_t>(chunk));
        } else if (volume >= SDL_MIX_MAXVOLUME) {
            std::memcpy(stream, source, static_cast<std::size_t>(chunk));
        } else {
            std::memset(stream, 0, static_cast<std::size_t>(chunk));
            player.sdl_.SDL_MixAudioFormat(stream, source, AUDIO_S16SYS,
                                           static_cast<uint32_t>(chunk), volume);
        }
        length -= chunk;
        stream += chunk;
        playback.audio_buffer_index += chunk;
    }
    // Bytes remain here only when the loop stopped on abort.
    if (length > 0) {
        std::memset(stream, 0, static_cast<std::size_t>(length));
    }

    // Silence left in the buffer is no sound yet to be heard, so it adds nothing to the pending
    // size.
    const bool sound_pending = playback.audio_buffer != kSilence;
    const int write_buffer_size =
        sound_pending ? playback.audio_buffer_size - playback.audio_buffer_index : 0;
    playback.audio_write_buffer_size = write_buffer_size;
    const double bytes_per_second = playback.audio_target.sample_rate * frame_size;
    if (!std::isnan(playback.audio_clock)) {
        // Sound decoded but not yet heard is two device buffers, less the silence sent since the
        // last sound (never below zero), plus the rest of the current piece. With a clock of 10 s,
        // a 4096-byte buffer, no silence and 2048 bytes pending at 192000 B/s, that is 10240
        // bytes, giving 9.947 s.
        const int64_t in_device = std::max<int64_t>(
            0, 2 * int64_t{playback.audio_hw_buffer_size} - playback.silence_after_sound);
        const double position =
            playback.audio_clock -
            static_cast<double>(in_device + write_buffer_size) / bytes_per_second;
        playback.audio_current_pos_drift = position - callback_time / 1000000.0;
        playback.audio_current_pos = position;
        // Publishing the serial lets readers tell a position from before the last seek.
        playback.audio_clock_serial = playback.audio_clock_serial_local;
        // The external clock follows the sound only when the sound belongs to the queue's current
        // serial.
        if (playback.audio_clock_serial_local == playback.audio_queue.Serial()) {
            SyncExternalClock(playback, position);
        }
    }
}

// True while a frame ends at or before an exact seek's target; the first frame ending after it
// clears the target. At a 12.0 s target, a 1024-sample 48000 Hz frame starting at 11.98 s ends at
// 12.0013 s and plays.
bool TPlayerAudio::DropsBeforeExactSeek(TPlayback& playback, const AVFrame* frame) {
    if (std::isnan(playback.audio_drop_before) || frame->pts == AV_NOPTS_VALUE ||
        frame->sample_rate <= 0) {
        return false;
    }
    const double end = frame->pts * av_q2d(playback.audio_stream->time_base) +
                       static_cast<double>(frame->nb_samples) / frame->sample_rate;
    if (end <= playback.audio_drop_before) {
        return true;
    }
    playback.audio_drop_before = NAN;  // reached: the rest plays
    return false;
}

bool TPlayerAudio::WaitsForFirstPicture(TCustomPlayer& player, TPlayback& playback) {
    // Sound waits only when there is a video stream and another clock is master, so it does not
    // run ahead of the first picture.
    if (playback.video_stream_index < 0 || player.MasterSyncType() == syncAudio) {
        return false;
    }
    // No picture decoded yet, while one may still come.
    if (!player.video_event_.IsSet()) {
        return true;
    }
    // Decoded but not shown yet (the window may still be opening).
    if (std::isnan(player.VideoClock())) {
        const std::lock_guard lock(playback.picture_mutex);
        return playback.picture_count > 0;
    }
    return false;
}

// Returns the byte size of the next piece, with audio_buffer pointing at it and piece_time at the
// clock before it, or a negative value for silence. Each pass tries, in order: the filters'
// output, a frame from the packet already sent, then the next packet. The loop leaves only by
// returning.
int TPlayerAudio::DecodeFrame(TCustomPlayer& player, TPlayback& playback, double& piece_time) {
    AVCodecContext* decoder = playback.audio_decoder.get();
    TPacketQueue& queue = playback.audio_queue;
    for (;;) {
        if (playback.paused.load() || queue.Aborted() || WaitsForFirstPicture(player, playback)) {
            return -1;
        }
        if (AVFrame* filtered = TakeFiltered(playback)) {
            piece_time = playback.audio_clock;
            // Filtered frames carry the sink's time base, not the stream's.
            const int size =
                ConvertFrame(player, playback, filtered,
                             ff.av_buffersink_get_time_base(playback.audio_filter.sink));
            if (size < 0) {
                continue;
            }
            return size;
        }
        if (playback.audio_packet_pending) {
            if (!playback.audio_frame) {
                playback.audio_frame.reset(ff.av_frame_alloc());
                if (!playback.audio_frame) {
                    return AVERROR(ENOMEM);
                }
            }
            AVFrame* frame = playback.audio_frame.get();
            ff.av_frame_unref(frame);
            const int received = ff.avcodec_receive_frame(decoder, frame);
            if (received == 0) {
                // Frames from a packet queued before the latest flush are stale.
                if (playback.audio_packet.serial != queue.Serial()) {
                    continue;  // from before a seek
                }
                if (DropsBeforeExactSeek(playback, frame)) {
                    continue;
                }
                // True means the frame went into the graph, so the next pass takes output from the
                // sink.
                if (FilterFrame(player, playback, frame)) {
                    continue;  // what the filters give comes first
                }
                piece_time = playback.audio_clock;
                const int size =
                    ConvertFrame(player, playback, frame, playback.audio_stream->time_base);
                if (size < 0) {
                    continue;  // dropped, reported
                }
                return size;
            }
            // Any other result means the decoder needs another packet.
            playback.audio_packet_pending = false;
            if (received == AVERROR_EOF) {
                // EOF means the decoder is drained. The first time, a null frame into the source
                // ends the filter stream, and the passes that follow collect what the graph still
                // holds.
                playback.audio_flush_complete = true;
                TAudioFilter& filter = playback.audio_filter;
                if (filter.graph && !filter.ended) {
                    filter.ended = true;  // let the filters give what they hold
                    if (ff.av_buffersrc_add_frame(filter.source, nullptr) < 0) {
                        filter.graph.reset();
                    }
                    continue;
                }
            }
        }

        // The next packet: without blocking, so pause and abort are seen
        // quickly.
        if (queue.Count() == 0) {
            // An empty queue wakes the reader waiting on continue_read.
            playback.continue_read.notify_all();
        }
        // A short wait for a late packet; then silence, so an empty queue
        // (at the end of the file, or a slow input) never holds up the device.
        TQueuedPacket next;
        for (int attempt = 0;; ++attempt) {
            // A negative result means aborted, zero means empty.
            const int got = queue.Get(next, false);
            if (got < 0) {
                return -1;
            }
            if (got > 0) {
                break;
            }
            // Ten retries 1 ms apart, about 10 ms, before the device gets silence.
            if (attempt == kEmptyQueueRetries || playback.paused.load() || queue.Aborted()) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A flush marks a seek. The decoder state, the filters and the drained flag go. The
        // exact-seek target, NaN for a key-frame seek, starts dropping early frames.
        if (next.flush) {
            ff.avcodec_flush_buffers(decoder);
            playback.audio_filter.graph.reset();  // nothing from before the seek
            playback.audio_flush_complete = false;
            playback.audio_drop_before = playback.exact_seek_target.load();
            continue;
        }
        if (next.serial != queue.Serial()) {
            continue;
        }
        playback.audio_packet = std::move(next);
        AVPacket* packet = playback.audio_packet.packet.get();
        if (packet->pts != AV_NOPTS_VALUE) {
            // The packet's time sets the clock until ConvertFrame moves it to the end of the
            // frame.
            playback.audio_clock = packet->pts * av_q2d(playback.audio_stream->time_base);
            playback.audio_clock_serial_local = playback.audio_packet.serial;
        }
        const bool end_packet = packet->data == nullptr;
        // An end packet, having no data, asks the decoder to drain; once it has drained, further
        // end packets are skipped until a flush.
        if (end_packet && playback.audio_flush_complete) {
            continue;
        }
        const int sent = ff.avcodec_send_packet(decoder, end_packet ? nullptr : packet);
        // A refused packet is skipped. EOF means draining has begun and frames may still come.
        if (sent < 0 && sent != AVERROR_EOF) {
            Log(&player, llInfo, "avcodec_decode_audio3() failed");
            continue;
        }
        playback.audio_packet_pending = true;
    }
}

// One frame is reused for the sink's output. Null means no graph, nothing ready, or no memory.
AVFrame* TPlayerAudio::TakeFiltered(TPlayback& playback) {
    const TAudioFilter& filter = playback.audio_filter;
    if (!filter.graph) {
        return nullptr;
    }
    if (!playback.audio_filtered) {
        playback.audio_filtered.reset(ff.av_frame_alloc());
        if (!playback.audio_filtered) {
            return nullptr;
        }
    }
    AVFrame* filtered = playback.audio_filtered.get();
    ff.av_frame_unref(filtered);
    return ff.av_buffersink_get_frame(filter.sink, filtered) >= 0 ? filtered : nullptr;
}

// Returns false when the sound plays unfiltered: no filter text, or a graph that failed earlier,
// since failed stays set. The graph is rebuilt when the rate, sample format, channel mask or
// serial changes.
bool TPlayerAudio::FilterFrame(TCustomPlayer& player, TPlayback& playback, AVFrame* frame) {
    TAudioFilter& filter = playback.audio_filter;
    if (player.audio_filters_.empty() || filter.failed) {
        return false;
    }
    const uint64_t mask = ChannelMaskOf(*frame);
    if (!filter.graph || filter.sample_rate != frame->sample_rate ||
        filter.format != frame->format || filter.channel_mask != mask ||
        filter.serial != playback.audio_packet.serial) {
        if (!ConfigureFilter(player, playback, frame, mask)) {
            filter.failed = true;  // said once; the sound goes on unfiltered
            return false;
        }
    }
    // The source counts in samples.
    if (frame->pts != AV_NOPTS_VALUE) {
        // For example, pts 90000 in a 1/90000 time base at 48000 Hz becomes 48000.
        frame->pts = ff.av_rescale_q(frame->pts, playback.audio_stream->time_base,
                                     AVRational{1, frame->sample_rate});
    }
    // A refused frame still returns true, so it is not also played unfiltered. The graph is
    // dropped, and so nothing more comes from the sink.
    if (ff.av_buffersrc_add_frame(filter.source, frame) < 0) {
        Log(&player, llError, "Error while filtering the sound");
        filter.failed = true;
        filter.graph.reset();
    }
    return true;
}

// Builds abuffer, then the host's filters, then abuffersink for the frame's format, with a 1/rate
// time base. It records what the graph was built for, which FilterFrame compares against. Any
// failure leaves no graph and returns false.
bool TPlayerAudio::ConfigureFilter(TCustomPlayer& player, TPlayback& playback, const AVFrame* frame,
                                   uint64_t channel_mask) {
    TAudioFilter& filter = playback.audio_filter;
    filter.graph.reset(ff.avfilter_graph_alloc());
    filter.source = filter.sink = nullptr;
    filter.ended = false;
    if (!filter.graph) {
        return false;
    }
    AVFilterGraph* graph = filter.graph.get();
    AVChannelLayout layout{};
    ff.av_channel_layout_from_mask(&layout, channel_mask);
    char layout_name[128] = {};
    ff.av_channel_layout_describe(&layout, layout_name, sizeof layout_name);
    ff.av_channel_layout_uninit(&layout);
    const std::string source_args = StringPrintf(
        "sample_rate=%d:sample_fmt=%s:channel_layout=%s:time_base=1/%d", frame->sample_rate,
        ff.av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)), layout_name,
        frame->sample_rate);
    const bool built =
        ff.avfilter_graph_create_filter(&filter.source, ff.avfilter_get_by_name("abuffer"),
                                        "ffplay_abuffer", source_args.c_str(), nullptr,
                                        graph) >= 0 &&
        ff.avfilter_graph_create_filter(&filter.sink, ff.avfilter_get_by_name("abuffersink"),
                                        "ffplay_abuffersink", nullptr, nullptr, graph) >= 0 &&
        TPlayerVideo::LinkUserFilters(player, graph, filter.source, filter.sink,
                                      player.audio_filters_, "audio");
    const int configured = built ? ff.avfilter_graph_config(graph, nullptr) : AVERROR(EINVAL);
    if (configured < 0) {
        Log(&player, llError, ErrorText("configure_audio_filters() failed", configured));
        filter.graph.reset();
        return false;
    }
    filter.sample_rate = frame->sample_rate;
    filter.format = frame->format;
    filter.channel_mask = channel_mask;
    filter.serial = playback.audio_packet.serial;
    return true;
}

int TPlayerAudio::ConvertFrame(TCustomPlayer& player, TPlayback& playback, AVFrame* frame,
                               AVRational time_base) {
    const int channels = frame->ch_layout.nb_channels;
    const uint64_t mask = ChannelMaskOf(*frame);
    const auto format = static_cast<AVSampleFormat>(frame->format);
    int wanted = frame->nb_samples;
    // Sync only applies when another clock is master. The state is copied in, and its sum and
    // count are written back.
    if (player.MasterSyncType() != syncAudio) {
        TAudioSyncState sync{playback.audio_diff_cumulative, playback.audio_diff_coefficient,
                             playback.audio_diff_count, playback.audio_diff_threshold};
        wanted = WantedSampleCount(sync, frame->nb_samples,
                                   player.AudioClock() - player.MasterClock(), frame->sample_rate);
        playback.audio_diff_cumulative = sync.cumulative;
        playback.audio_diff_count = sync.count;
    }

    const TAudioParams& target = playback.audio_target;
    TAudioParams& source = playback.audio_source;
    if (format != source.format || mask != source.channel_mask ||
        frame->sample_rate != source.sample_rate ||
        (wanted != frame->nb_samples && !playback.resampler)) {
        playback.resampler.reset();
        AVChannelLayout in_layout{};
        AVChannelLayout out_layout{};
        ff.av_channel_layout_from_mask(&in_layout, mask);
        ff.av_channel_layout_from_mask(&out_layout, target.channel_mask);
        SwrContext* resampler = nullptr;
        const bool made =
            ff.swr_alloc_set_opts2(&resampler, &out_layout, target.format, target.sample_rate,
                                   &in_layout, format, frame->sample_rate, 0, nullptr) >= 0;
        playback.resampler.reset(resampler);
        ff.av_channel_layout_uninit(&in_layout);
        ff.av_channel_layout_uninit(&out_layout);
        if (!made || ff.swr_init(resampler) < 0) {
            LogFmt(&player, llError,
                   "Cannot create sample rate converter for conversion of %d Hz %s %d channels "
                   "to %d Hz %s %d channels!",
                   frame->sample_rate, ff.av_get_sample_fmt_name(format), channels,
                   target.sample_rate, ff.av_get_sample_fmt_name(target.format), target.channels);
            playback.resampler.reset();
            return -1;
        }
        // Recording the input lets later frames of the same kind reuse the resampler.
        source = {frame->sample_rate, channels, mask, format};
    }

    int size = 0;
    if (playback.resampler) {
        SwrContext* resampler = playback.resampler.get();
        // Output room is the wanted samples at the target rate plus 256. For 1126 samples from
        // 44100 to 48000 Hz, that is 1225 + 256 = 1481.
        const int capacity = static_cast<int>(static_cast<int64_t>(wanted) * target.sample_rate /
                                              frame->sample_rate) +
                             256;
        if (wanted != frame->nb_samples) {
            // Compensation is in output samples: delta samples are added or removed over the
            // frame's output length.
            const int delta = static_cast<int>(static_cast<int64_t>(wanted - frame->nb_samples) *
                                               target.sample_rate / frame->sample_rate);
            const int distance = static_cast<int>(static_cast<int64_t>(wanted) *
                                                  target.sample_rate / frame->sample_rate);
            if (ff.swr_set_compensation(resampler, delta, distance) < 0) {
                Log(&player, llError, "swr_set_compensation() failed");
                return -1;
            }
        }
        const int buffer_size =
            ff.av_samples_get_buffer_size(nullptr, target.channels, capacity, target.format, 0);
        if (buffer_size < 0) {
            Log(&player, llError, "av_samples_get_buffer_size() failed");
            return -1;
        }
        playback.resample_buffer.resize(static_cast<std::size_t>(buffer_size));
        uint8_t* out = playback.resample_buffer.data();
        const int converted =
            ff.swr_convert(resampler, &out, capacity,
                           const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (converted < 0) {
            Log(&player, llError, "swr_convert() failed");
            return -1;
        }
        // A full buffer suggests samples were left inside; swr_init resets the resampler's state.
        if (converted == capacity) {
            Log(&player, llWarning, "warning: audio buffer is probably too small");
            ff.swr_init(resampler);
        }
        playback.audio_buffer = out;
        size = converted * target.channels * 2;
    } else {
        // With no resampler, the frame matches the target's rate, format and mask, so its data
        // plays as it is.
        playback.audio_buffer = frame->data[0];
        size = ff.av_samples_get_buffer_size(nullptr, channels, frame->nb_samples, format, 1);
    }

    // The clock moves to the frame's end, from its pts in the given time base, or else from the
    // previous end: 2.0 s plus 1024/48000 gives 2.0213 s.
    const double frame_start =
        frame->pts != AV_NOPTS_VALUE ? frame->pts * av_q2d(time_base) : playback.audio_clock;
    if (!std::isnan(frame_start)) {
        playback.audio_clock =
            frame_start + static_cast<double>(frame->nb_samples) / frame->sample_rate;
        playback.audio_decoded_end = playback.audio_clock;
    }
    return size;
}

}  // namespace tavrin
