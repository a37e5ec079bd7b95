/*
 * Reads packets from the input files, corrects their stamps and hands them to the decoders, then
 * deals with the end of each input, including the handover between joined inputs.
 * read_input_packet reads one packet and corrects it in a fixed order: start and wrap, the file
 * offset, ts_scale, then discontinuities. It stops at -t / -to and only then decodes. When reads
 * stop, EndReading sorts the end into normal, early or failed, and ReachEndOfInput either switches
 * to the next joined input or drains the decoders and finishes the outputs. switch_joined_input
 * flushes and closes the finished group's decoders, drains the filters and encoders, advances
 * JoinIndex, reopens the shared encoders, and shifts the next file by how far the finished group
 * reached.
 */
#include "media/engine/input_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "media/common/error_text.h"
#include "media/common/text_helpers.h"
#include "media/common/time_base.h"
#include "media/engine/custom_ffmpeg.h"
#include "media/engine/decoding.h"

namespace tavrin {

namespace {

// Fails the task through RaiseError when exit_on_error is set; otherwise the text is only logged.
void ReportOrRaise(TCustomFFmpegOpt& task, const std::string& text) {
    if (task.exit_on_error != 0) {
        task.RaiseError(text);
    }
    Log(&task, llError, text);
}

// Shows the stream's predictions and the file offset in microseconds next to the packet's stamps
// in the stream's time base.
void LogDemuxerStamps(TCustomFFmpegOpt& task, const InputFile& file, const InputStream& ist,
                      const AVPacket& packet, int global_index) {
    const AVRational tb = ist.stream->time_base;
    LogFmt(&task, llInfo,
           "demuxer -> ist_index:%d type:%s next_dts:%s next_dts_time:%s next_pts:%s "
           "next_pts_time:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s off:%s "
           "off_time:%s",
           global_index, ff.av_get_media_type_string(ist.stream->codecpar->codec_type),
           TimestampText(ist.next_dts).c_str(), TimeText(ist.next_dts, kMicroseconds).c_str(),
           TimestampText(ist.next_pts).c_str(), TimeText(ist.next_pts, kMicroseconds).c_str(),
           TimestampText(packet.pts).c_str(), TimeText(packet.pts, tb).c_str(),
           TimestampText(packet.dts).c_str(), TimeText(packet.dts, tb).c_str(),
           TimestampText(file.ts_offset).c_str(), TimeText(file.ts_offset, kMicroseconds).c_str());
}

// Once per stream: moves the file's offset to the earliest stream start when
// the demuxer's own start is later, then undoes a wrap of the first stamps.
void CorrectStartAndWrap(InputFile& file, InputStream& ist, AVPacket* packet) {
    AVFormatContext* ic = file.ctx.get();
    // Nothing is done once a stream is corrected, when the demuxer has no start time, or when a
    // wrap width of 64 bits or more means the stamps cannot wrap.
    if (ist.wrap_corrected != 0 || ic->start_time == kNoTimestamp ||
        ist.stream->pts_wrap_bits >= 64) {
        return;
    }
    // This applies only to a stream's first packet, while the offset is still exactly the negated
    // demuxer start, and only in formats whose stamps may jump.
    if (ist.next_dts == kNoTimestamp && file.ts_offset == -ic->start_time &&
        (ic->iformat->flags & AVFMT_TS_DISCONT) != 0) {
        // new_start is the earliest start, in microseconds, of the streams that are kept and have
        // a start; with a demuxer start of 1000000 and streams at 1.2 s and 1.5 s, the offset
        // becomes -1200000.
        std::int64_t new_start = INT64_MAX;
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVStream* st = ic->streams[i];
            if (st->discard == AVDISCARD_ALL || st->start_time == kNoTimestamp) {
                continue;
            }
            new_start =
                std::min(new_start, ff.av_rescale_q(st->start_time, st->time_base, kMicroseconds));
        }
        if (new_start != INT64_MAX && new_start > ic->start_time) {
            ff.av_log(ic, AV_LOG_VERBOSE, "Correcting start time by %lld\n",
                      static_cast<long long>(new_start - ic->start_time));
            file.ts_offset = -new_start;
        }
    }
    // The demuxer start is put in the stream's time base so that it can be compared with the
    // packet's raw stamps.
    const std::int64_t start =
        ff.av_rescale_q(ic->start_time, kMicroseconds, ist.stream->time_base);
    // A packet that needed a wrap undone clears the mark again, so the following packets are
    // checked too until one needs no change.
    ist.wrap_corrected = 1;
    if (CorrectTimestampWrap(start, ist.stream->pts_wrap_bits, packet->dts, packet->pts)) {
        ist.wrap_corrected = 0;
    }
}

void CorrectDiscontinuity(TCustomFFmpegOpt& task, InputFile& file, InputStream& ist,
                          AVPacket* packet) {
    // Nothing is done when either stamp is unknown or when timestamps are copied as they are.
    if (packet->dts == kNoTimestamp || ist.next_dts == kNoTimestamp || task.copy_timestamps != 0) {
        return;
    }
    const AVRational tb = ist.stream->time_base;
    const bool is_subtitle = ist.stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
    // delta is how far the packet's dts lies from the predicted next_dts, in microseconds.
    const std::int64_t packet_dts = ff.av_rescale_q(packet->dts, tb, kMicroseconds);
    const std::int64_t delta = packet_dts - ist.next_dts;
    // In formats whose stamps may jump, the jump goes into the file offset and shifts this packet
    // and every later one: with a 10 s threshold and a delta of -30 s, ts_offset grows by 30 s and
    // this dts moves forward by 30 s.
    if ((file.ctx->iformat->flags & AVFMT_TS_DISCONT) != 0) {
        if (IsTimestampDiscontinuity(delta, task.dts_delta_threshold, is_subtitle, packet_dts,
                                     ist.pts)) {
            file.ts_offset -= delta;
            LogFmt(&task, llDebug, "timestamp discontinuity %lld, new offset= %lld",
                   static_cast<long long>(delta), static_cast<long long>(file.ts_offset));
            const std::int64_t shift = ff.av_rescale_q(delta, kMicroseconds, tb);
            packet->dts -= shift;
            if (packet->pts != kNoTimestamp) {
                packet->pts -= shift;
            }
        }
        return;
    }
    // In other formats a stamp that is too far off is dropped, not shifted; subtitles may run
    // ahead without limit.
    if (IsTimestampInvalid(delta, task.dts_error_threshold, is_subtitle)) {
        LogFmt(&task, llWarning, "DTS %lld, next:%lld st:%d invalid dropping",
               static_cast<long long>(packet->dts), static_cast<long long>(ist.next_dts),
               packet->stream_index);
        packet->dts = kNoTimestamp;
    }
    // pts is judged against the same dts prediction, so a pts far from it is dropped as well.
    if (packet->pts != kNoTimestamp) {
        const std::int64_t pts_delta =
            ff.av_rescale_q(packet->pts, tb, kMicroseconds) - ist.next_dts;
        if (IsTimestampInvalid(pts_delta, task.dts_error_threshold, is_subtitle)) {
            LogFmt(&task, llWarning, "PTS %lld, next:%lld invalid dropping st:%d",
                   static_cast<long long>(packet->pts), static_cast<long long>(ist.next_dts),
                   packet->stream_index);
            packet->pts = kNoTimestamp;
        }
    }
}

// How far the file was read, microseconds from its start: the furthest
// prediction of its streams, with the file's offset taken off again.
std::int64_t ReadReach(const TCustomFFmpegOpt& task, const InputFile& file) {
    // With next_dts at 10000000, ts_offset at -2000000 and a start time of 2000000, this gives
    // 12000000 - 2000000 = 10000000; the result never goes below zero.
    std::int64_t reached = 0;
    for (int i = 0; i < file.stream_count; ++i) {
        const InputStream& ist =
            *task.input_streams[static_cast<std::size_t>(file.first_stream + i)];
        if (ist.next_dts != kNoTimestamp) {
            reached = std::max(reached, ist.next_dts - file.ts_offset);
        }
    }
    if (file.ctx->start_time != kNoTimestamp) {
        reached -= file.ctx->start_time;
    }
    return std::max<std::int64_t>(reached, 0);
}

// A read that gave no packet: the end of the file, a file that stops before
// its stated length (noted, and what it holds is used), or a read error,
// which fails the task with the file, the reason and where it happened.
void EndReading(TCustomFFmpegOpt& task, const InputFile& file, int read) {
    const AVFormatContext* ic = file.ctx.get();
    InputEndFacts facts;
    facts.result = read;
    // A read that ends while the task is being stopped is never classified as early or failed.
    facts.stopping = task.AbortRequested;
    facts.reached = ReadReach(task, file);
    // Without a byte I/O context the I/O fields keep the defaults of InputEndFacts.
    if (ic->pb != nullptr) {
        facts.io_error = ic->pb->error;
        facts.io_at_end = ic->pb->eof_reached != 0;
    }
    // A length guessed from the bit rate is only the file's size again.
    if (ic->duration > 0 && ic->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        facts.stated = ic->duration;
    }
    const std::string name = ic->url != nullptr ? ic->url : "";
    switch (ClassifyInputEnd(facts)) {
        case InputEnd::Normal:
            // A read broken off by a stop, or the last bytes of a whole file.
            if (read != AVERROR_EOF) {
                ReportOrRaise(task, ErrorText(name, read));
            }
            return;
        case InputEnd::EndedEarly: {
            // The warning gives how far the file was read and, when known, its stated length; an
            // engine task also keeps the text.
            std::string text = name + ": the file ends early, at " + ReadTimeText(facts.reached);
            if (facts.stated > 0) {
                text += " of " + ReadTimeText(facts.stated);
            }
            Log(&task, llWarning, text);
            if (auto* engine = dynamic_cast<TCustomFFmpeg*>(&task)) {
                engine->NoteEarlyEnd(std::move(text));
            }
            return;
        }
        case InputEnd::Failed: {
            // Without a stop, only the read timeout breaks a read off.
            const int error = InputReadError(facts);
            const std::string reason = error == AVERROR_EXIT ? name + ": connecting/reading timeout"
                                                             : ErrorText(name, error);
            // RaiseError gets the reason together with how far the file was read.
            task.RaiseError(reason + " at " + ReadTimeText(facts.reached));
        }
    }
}

// The end of an input that is not followed by a joined one: drains its
// decoders and finishes the outputs that nothing else will end.
void EndInput(TCustomFFmpegOpt& task, const InputFile& file) {
    for (int i = 0; i < file.stream_count; ++i) {
        const std::size_t index = static_cast<std::size_t>(file.first_stream + i);
        InputStream& ist = *task.input_streams[index];
        // A null packet flushes the decoder of any stream that is being decoded.
        if (ist.decode_users != 0) {
            decode_packet(task, ist, nullptr);
        }
        for (const std::unique_ptr<OutputStream>& ost : task.output_streams) {
            if (ost->source_index != static_cast<std::int32_t>(index)) {
                continue;
            }
            const bool subtitle_encoder =
                ost->encoder != nullptr && ost->encoder->type == AVMEDIA_TYPE_SUBTITLE;
            // Of the outputs fed by this stream, only stream copies and subtitle encoders are
            // finished here.
            if (ost->stream_copy != 0 || subtitle_encoder) {
                finish_output_stream(task, *ost);
            }
        }
    }
}

// The end of an input's packets, at its end of file or at its -t / -to:
// a joined input hands over to the next one, any other ends its streams.
int ReachEndOfInput(TCustomFFmpegOpt& task, int file_index) {
    InputFile& file = *task.input_files.at(static_cast<std::size_t>(file_index));
    // first_time makes the switch to the next joined input happen once, even though a reached
    // limit brings every later read back here.
    const bool first_time = file.at_end == 0;
    file.at_end = 1;
    // A joined input that has a successor returns 0 so reading goes on with the next file; any
    // other input ends its streams and returns EAGAIN.
    if (task.Joined && file_index + 1 < static_cast<int>(task.input_files.size())) {
        if (first_time) {
            switch_joined_input(task, file_index);
        }
        return 0;
    }
    EndInput(task, file);
    return AVERROR(EAGAIN);
}

// Whether a packet, with its stamps corrected, starts at or after the end
// the input's -t / -to sets.
bool PassesRecordingTime(const InputFile& file, const InputStream& ist, const AVPacket& packet) {
    // INT64_MAX means no -t / -to was given.
    if (file.recording_time == INT64_MAX) {
        return false;
    }
    // dts is preferred, with pts as the fallback; a packet without either never ends the input.
    const std::int64_t stamp = packet.dts != kNoTimestamp ? packet.dts : packet.pts;
    if (stamp == kNoTimestamp) {
        return false;
    }
    const std::int64_t time = ff.av_rescale_q(stamp, ist.stream->time_base, kMicroseconds);
    // With time_origin 0 and recording_time 5000000, a packet at 5.0 s is already past the end.
    return time - file.time_origin >= file.recording_time;
}

}  // namespace

// --- Time-stamp arithmetic --------------------------------------------------------

bool CorrectTimestampWrap(std::int64_t start, int wrap_bits, std::int64_t& dts, std::int64_t& pts) {
    // Only widths from 1 to 62 bits are handled, so the shifts below cannot overflow.
    if (wrap_bits <= 0 || wrap_bits >= 63) {
        return false;
    }
    const std::int64_t range = std::int64_t{1} << wrap_bits;
    const std::int64_t half = std::int64_t{1} << (wrap_bits - 1);
    // This keeps start + half from overflowing.
    if (start > INT64_MAX - range) {
        return false;
    }
    bool moved = false;
    // A stamp more than half a wrap past the start is taken as wrapped: with 33 bits, start 100
    // and dts 8589934500, dts becomes -92.
    if (dts != kNoTimestamp && dts > start + half) {
        dts -= range;
        moved = true;
    }
    if (pts != kNoTimestamp && pts > start + half) {
        pts -= range;
        moved = true;
    }
    return moved;
}

std::int64_t ScaleTimestamp(std::int64_t stamp, double scale) {
    // Unknown stamps and a scale of 1 pass unchanged; otherwise the product is rounded to an
    // integer, so 1000 * 1.5 gives 1500.
    if (stamp == kNoTimestamp || scale == 1.0) {
        return stamp;
    }
    return std::llrint(static_cast<double>(stamp) * scale);
}

bool IsTimestampDiscontinuity(std::int64_t delta, double threshold_seconds, bool is_subtitle,
                              std::int64_t packet_dts_us, std::int64_t stream_pts_us) {
    // A jump counts when it goes back by more than the threshold, forward by more than it (but not
    // for subtitles), or when the packet's dts is more than 1 µs behind the stream's pts. With 10
    // s, a delta of -11000000 counts.
    const double limit = threshold_seconds * 1000000.0;
    return static_cast<double>(delta) < -limit ||
           (static_cast<double>(delta) > limit && !is_subtitle) ||
           packet_dts_us + 1 < stream_pts_us;
}

bool IsTimestampInvalid(std::int64_t delta, double threshold_seconds, bool is_subtitle) {
    const double limit = threshold_seconds * 1000000.0;
    return static_cast<double>(delta) < -limit ||
           (static_cast<double>(delta) > limit && !is_subtitle);
}

// --- The end of an input ------------------------------------------------------------

int InputReadError(const InputEndFacts& facts) {
    // When the demuxer reports the end of file but the I/O layer holds a real error, that error is
    // the one reported.
    if (facts.result == AVERROR_EOF && facts.io_error < 0 && facts.io_error != AVERROR_EOF) {
        return facts.io_error;
    }
    return facts.result;
}

InputEnd ClassifyInputEnd(const InputEndFacts& facts) {
    if (facts.stopping) {
        return InputEnd::Normal;
    }
    // Stated lengths are rounded and packets may lack a duration: only a
    // clear shortfall counts.
    const std::int64_t slack = std::max<std::int64_t>(500000, facts.stated / 50);
    const bool short_of_stated = facts.stated > 0 && facts.reached < facts.stated - slack;
    if (InputReadError(facts) != AVERROR_EOF) {
        // A demuxer that stops on a partial packet at the end of the bytes
        // has a cut-off file, not a broken one; at the stated length, only
        // its last bytes were not a whole packet.
        const bool io_clean = facts.io_error == 0 || facts.io_error == AVERROR_EOF;
        // A non-EOF end fails unless the I/O reached its end without an error.
        if (!facts.io_at_end || !io_clean) {
            return InputEnd::Failed;
        }
        // Without a stated length there is nothing to measure against, so such a stop counts as
        // early.
        return facts.stated > 0 && !short_of_stated ? InputEnd::Normal : InputEnd::EndedEarly;
    }
    return short_of_stated ? InputEnd::EndedEarly : InputEnd::Normal;
}

std::string ReadTimeText(std::int64_t microseconds) {
    // Negative times count as zero and the value is cut to centiseconds: 3723450000 µs gives
    // 01:02:03.45.
    const std::int64_t centiseconds = std::max<std::int64_t>(microseconds, 0) / 10000;
    char text[40];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld",
                  static_cast<long long>(centiseconds / 360000),
                  static_cast<long long>(centiseconds / 6000 % 60),
                  static_cast<long long>(centiseconds / 100 % 60),
                  static_cast<long long>(centiseconds % 100));
    return text;
}

// --- Reading ------------------------------------------------------------------------

void set_active_streams(TCustomFFmpegOpt& task) {
    const std::int32_t count = static_cast<std::int32_t>(task.output_streams.size());
    // Joined inputs each own a block of JoinStreamCount outputs: with JoinIndex 2 and 3 streams
    // per group the active range is 6..8. Otherwise every output is active.
    if (task.Joined && task.JoinStreamCount > 0) {
        task.FirstActiveStream = task.JoinIndex * task.JoinStreamCount;
        task.LastActiveStream = task.FirstActiveStream + task.JoinStreamCount - 1;
    } else {
        task.FirstActiveStream = 0;
        task.LastActiveStream = count - 1;
    }
}

void warn_new_stream(TCustomFFmpegOpt& task, int file_index, const AVPacket& packet) {
    InputFile& file = *task.input_files.at(static_cast<std::size_t>(file_index));
    // streams_warned keeps one past the highest index that was warned about, so each new index is
    // warned about once and lower ones after it not at all.
    if (packet.stream_index < file.streams_warned) {
        return;
    }
    AVFormatContext* ic = file.ctx.get();
    const AVStream* st = ic->streams[packet.stream_index];
    ff.av_log(ic, AV_LOG_WARNING, "New %s stream %d:%d at pos:%lld and DTS:%ss\n",
              ff.av_get_media_type_string(st->codecpar->codec_type), file_index,
              packet.stream_index, static_cast<long long>(packet.pos),
              TimeText(packet.dts, st->time_base).c_str());
    file.streams_warned = packet.stream_index + 1;
}

int read_input_packet(TCustomFFmpegOpt& task, int file_index) {
    InputFile& file = *task.input_files.at(static_cast<std::size_t>(file_index));
    // One packet record serves every file and is allocated on first use.
    if (!task.read_packet) {
        task.read_packet.reset(ff.av_packet_alloc());
        if (!task.read_packet) {
            return AVERROR(ENOMEM);
        }
    }
    AVPacket* packet = task.read_packet.get();

    // Once -t / -to was passed, the file is never read again; each call goes straight to the end
    // handling.
    if (file.limit_reached != 0) {
        return ReachEndOfInput(task, file_index);
    }
    // The timer is armed before each read; EndReading reads AVERROR_EXIT as the read timeout.
    task.ArmReadTimer();
    const int read = ff.av_read_frame(file.ctx.get(), packet);
    // EAGAIN reads nothing now: the file is marked for another try and the caller gets EAGAIN.
    if (read == AVERROR(EAGAIN)) {
        file.try_again = 1;
        return read;
    }
    if (read < 0) {
        EndReading(task, file, read);
        return ReachEndOfInput(task, file_index);
    }

    // A packet that was read clears the retry marks on all files and the unavailable marks on the
    // active outputs.
    for (const std::unique_ptr<InputFile>& other : task.input_files) {
        other->try_again = 0;
    }
    const std::int64_t output_count = static_cast<std::int64_t>(task.output_streams.size());
    for (std::int64_t i = std::max<std::int64_t>(task.FirstActiveStream, 0);
         i <= task.LastActiveStream && i < output_count; ++i) {
        task.output_streams[static_cast<std::size_t>(i)]->unavailable = 0;
    }

    // Releases the packet on every way out; the record is reused.
    struct PacketRelease {
        AVPacket* packet;
        ~PacketRelease() { ff.av_packet_unref(packet); }
    } release{packet};

    if (task.packet_dump != 0) {
        ff.av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, packet, task.hex_dump,
                            file.ctx->streams[packet->stream_index]);
    }
    // Packets of streams that appeared after the file was opened are warned about and dropped.
    if (packet->stream_index >= file.stream_count) {
        warn_new_stream(task, file_index, *packet);
        return 0;
    }
    const int global_index = file.first_stream + packet->stream_index;
    InputStream& ist = *task.input_streams.at(static_cast<std::size_t>(global_index));
    if (ist.discard != 0) {
        return 0;
    }
    if (task.debug_timestamps != 0) {
        LogDemuxerStamps(task, file, ist, *packet, global_index);
    }

    // The order matters: the wrap is undone on raw stamps, the offset comes before scaling so that
    // it is scaled too, and the discontinuity check compares the final stamps with next_dts.
    CorrectStartAndWrap(file, ist, packet);

    const AVRational tb = ist.stream->time_base;
    if (file.ts_offset != 0) {
        // ts_offset is kept in microseconds and moves into the stream's time base here.
        const std::int64_t offset = ff.av_rescale_q(file.ts_offset, kMicroseconds, tb);
        if (packet->dts != kNoTimestamp) {
            packet->dts += offset;
        }
        if (packet->pts != kNoTimestamp) {
            packet->pts += offset;
        }
    }
    packet->pts = ScaleTimestamp(packet->pts, ist.ts_scale);
    packet->dts = ScaleTimestamp(packet->dts, ist.ts_scale);

    CorrectDiscontinuity(task, file, ist, packet);

    if (PassesRecordingTime(file, ist, *packet)) {
        // limit_reached makes every later call end this input without reading.
        file.limit_reached = 1;
        ff.av_packet_unref(packet);
        return ReachEndOfInput(task, file_index);
    }

    if (task.debug_timestamps != 0) {
        LogFmt(&task, llInfo,
               "demuxer+zozovadod -> ist_index:%d type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s "
               "pkt_dts_time:%s off:%s off_time:%s",
               global_index, ff.av_get_media_type_string(ist.stream->codecpar->codec_type),
               TimestampText(packet->pts).c_str(), TimeText(packet->pts, tb).c_str(),
               TimestampText(packet->dts).c_str(), TimeText(packet->dts, tb).c_str(),
               TimestampText(file.ts_offset).c_str(),
               TimeText(file.ts_offset, kMicroseconds).c_str());
    }

    // The subtitle picture is refreshed to this packet's pts before the packet is decoded.
    sub2video_refresh(task, ist, packet->pts);
    const int decoded = decode_packet(task, ist, packet);
    // A decoding error is reported or raised, and reading still goes on with a return of 0.
    if (decoded < 0) {
        char prefix[96];
        std::snprintf(prefix, sizeof(prefix), "Error while decoding stream #%d:%d", file_index,
                      packet->stream_index);
        ReportOrRaise(task, ErrorText(prefix, decoded));
    }
    return 0;
}

// --- Joined inputs ----------------------------------------------------------------------

void reopen_shared_encoders(TCustomFFmpegOpt& task) {
    // Only the first JoinStreamCount outputs, clamped to the stream count, have their encoders
    // closed and opened again.
    const std::size_t shared = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(task.JoinStreamCount, 0)), task.output_streams.size());
    for (std::size_t i = 0; i < shared; ++i) {
        OutputStream& ost = *task.output_streams[i];
        if (ost.needs_encoding == 0) {
            continue;
        }
        AVCodecContext* enc = ost.codec_ctx.get();
        if (ost.encoder == nullptr || enc == nullptr) {
            task.RaiseError("Assertion ost->enc failed");
        }
        if (CarriesAudioAcrossJoin(task, enc)) {
            continue;  // never drained at a switch, so never reopened
        }
        // Closing frees the context's option-held fields; the channel layout
        // is one of them and must survive for the next opening.
        AVChannelLayout layout{};
        ff.av_channel_layout_copy(&layout, &enc->ch_layout);
        ff.avcodec_close(enc);
        RemoveOpenedEncoder(task, ost);
        ff.av_channel_layout_uninit(&enc->ch_layout);
        ff.av_channel_layout_copy(&enc->ch_layout, &layout);
        ff.av_channel_layout_uninit(&layout);

        // encoder_options is consumed by avcodec_open2, so a copy is kept in saved_encoder_options
        // and put back after the open; this keeps the options intact for the next reopen.
        enc->codec_id = static_cast<AVCodecID>(ost.saved_codec_id);
        ost.saved_encoder_options.Reset();
        if (ost.encoder_options.Get() != nullptr) {
            ff.av_dict_copy(ost.saved_encoder_options.Address(), ost.encoder_options.Get(), 0);
        }
        enc->max_b_frames = ost.saved_max_b_frames;
        enc->sample_aspect_ratio = ff.av_d2q(av_q2d(ost.stream->sample_aspect_ratio), 255);

        // mjpeg is held to one thread; for other encoders "auto" is used unless threads were set.
        if (std::string(ost.encoder->name) == "mjpeg") {
            ff.av_dict_set(ost.encoder_options.Address(), "threads", "1", 0);
        }
        if (ff.av_dict_get(ost.encoder_options.Get(), "threads", nullptr, 0) == nullptr) {
            ff.av_dict_set(ost.encoder_options.Address(), "threads", "auto", 0);
        }
        const int opened = ff.avcodec_open2(enc, ost.encoder, ost.encoder_options.Address());
        if (opened < 0) {
            // An experimental encoder gets its own abort message; any other failure raises the
            // general one.
            if (opened == AVERROR_EXPERIMENTAL) {
                task.RaiseError("abort codec experimental");
            }
            task.RaiseErrorFmt(
                "Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect "
                "parameters such as bit_rate, rate, width or height. Please check error log "
                "message(reported by REVaduzi) to find out more detail information.",
                ost.file_index, ost.index, MediaTypeName(enc->codec_type).c_str());
        }
        AddOpenedEncoder(task, ost);
        ost.encoder_options = std::move(ost.saved_encoder_options);
        ost.saved_encoder_options.Reset();
    }

    const std::int64_t count = static_cast<std::int64_t>(task.output_streams.size());
    for (std::int64_t i = std::max<std::int64_t>(task.FirstActiveStream, 0);
         i <= task.LastActiveStream && i < count; ++i) {
        OutputStream& ost = *task.output_streams[static_cast<std::size_t>(i)];
        if (ost.needs_encoding == 0) {
            continue;
        }
        const AVCodecContext* enc = EncoderContext(task, ost);
        if (ost.encoder == nullptr || enc == nullptr) {
            task.RaiseError("Assertion ost->enc failed");
        }
        // An audio encoder without variable frame sizes needs every frame to be exactly frame_size
        // samples, for example 1024, so the sink is told to cut them to that size.
        if (enc->codec_type == AVMEDIA_TYPE_AUDIO &&
            (ost.encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0 &&
            ost.filter != nullptr && ost.filter->filter != nullptr && enc->frame_size > 0) {
            ff.av_buffersink_set_frame_size(ost.filter->filter,
                                            static_cast<unsigned>(enc->frame_size));
        }
    }
}

void switch_joined_input(TCustomFFmpegOpt& task, int file_index) {
    const InputFile& file = *task.input_files.at(static_cast<std::size_t>(file_index));
    auto for_each_stream = [&](auto&& action) {
        for (int i = 0; i < file.stream_count; ++i) {
            action(*task.input_streams[static_cast<std::size_t>(file.first_stream + i)]);
        }
    };

    // The steps run in order and each happens once per stream because of its mark: flush the
    // decoders, drain the filters, close the decoders, free the per-stream data.
    for_each_stream([&](InputStream& ist) {
        if (ist.decode_users != 0 && ist.eof_flushed == 0) {
            ist.eof_flushed = 1;
            decode_packet(task, ist, nullptr);
            if (ist.codec_ctx) {
                ff.avcodec_flush_buffers(ist.codec_ctx.get());
            }
        }
    });
    // What the drained decoders pushed into the finished group's graphs still
    // has to reach the encoders before those are drained.
    drain_filters(task);
    for_each_stream([&](InputStream& ist) {
        if (ist.decode_users != 0 && ist.decoder_closed == 0) {
            ist.decoder_closed = 1;
            if (ist.codec_ctx) {
                ff.avcodec_close(ist.codec_ctx.get());
            }
            RemoveOpenedDecoder(task, ist);
        }
    });
    for_each_stream([&](InputStream& ist) {
        if (ist.freed == 0) {
            ist.freed = 1;
            ist.decoded_frame.reset();
            ist.decoder_options.Reset();
            ist.sub2video.frame.reset();
            ist.filters.clear();
        }
    });

    // The encoders are drained before JoinIndex moves on, so the active range and the reopen then
    // cover the next group.
    drain_encoders_for_next_input(task);
    ++task.JoinIndex;
    set_active_streams(task);
    reopen_shared_encoders(task);

    const std::size_t count = static_cast<std::size_t>(std::max(task.JoinStreamCount, 0));
    // Each output of a later group takes its counters and last stamps from the output at the same
    // place one group earlier; going forward, this carries them through all later groups. With 2
    // per group, output 2 takes from 0 and output 3 from 1.
    for (std::size_t k = (static_cast<std::size_t>(file_index) + 1) * count;
         k < task.output_streams.size(); ++k) {
        OutputStream& next = *task.output_streams[k];
        const OutputStream& previous = *task.output_streams[k - count];
        next.output_counter = previous.output_counter;
        next.frame_number = previous.frame_number;
        next.last_pts = previous.last_pts;
        next.last_dts = previous.last_dts;
        if (next.sync_stream != nullptr && previous.sync_stream != nullptr) {
            next.sync_stream->pts = previous.sync_stream->pts;
        }
    }

    // reached is how far, in seconds, the finished group's muxed stamps or carried-over audio
    // samples got, whichever is furthest.
    double reached = 0;
    const std::size_t group_start = static_cast<std::size_t>(file_index) * count;
    for (std::size_t k = group_start; k < group_start + count && k < task.output_streams.size();
         ++k) {
        OutputStream& ost = *task.output_streams[k];
        const OutputStream& owner = StreamOwner(task, ost);
        if (owner.mux_end_pts != kNoTimestamp) {
            reached = std::max(
                reached, static_cast<double>(owner.mux_end_pts) * av_q2d(ost.stream->time_base));
        }
        // An encoder that runs on still holds samples it was given: the
        // group reached as far as its sample position.
        const AVCodecContext* enc = owner.codec_ctx.get();
        if (CarriesAudioAcrossJoin(task, enc)) {
            reached =
                std::max(reached, static_cast<double>(ost.output_counter) * av_q2d(enc->time_base));
        }
        ost.join_done = 1;
    }
    InputFile& next_file = *task.input_files.at(static_cast<std::size_t>(file_index) + 1);
    // Moving both the offset and the time origin puts the next file's stamps after the group,
    // while its -t / -to still counts from its own start: 12.5 s gives 12500000.
    const std::int64_t join_offset = std::llrint(reached * 1000000.0);
    next_file.ts_offset += join_offset;
    next_file.time_origin += join_offset;
}

}  // namespace tavrin
