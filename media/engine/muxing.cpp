// Stream copy and muxing: copied packets get their stamps moved into the
// output's time line, every packet passes the stream's bitstream filters and
// reaches the muxer with decoding stamps that never go back.
#include <algorithm>
#include <cstdio>
#include <string>

#include "media/common/error_text.h"
#include "media/common/time_base.h"
#include "media/engine/pipeline.h"
#include "media/runtime/media_file_name.h"

namespace tavrin {

namespace {

// Formats with AVFMT_TS_NONSTRICT accept equal consecutive decoding stamps.
constexpr int kTsNonStrict = AVFMT_TS_NONSTRICT;

// Builds one message naming the filter, the stream index and the codec, raises it as an error when
// exit_on_error is set, and logs it at error level.
void ReportBitstreamFilterError(TCustomFFmpegOpt& task, OutputStream& ost, const AVBSFContext* bsf,
                                int code) {
    char prefix[256];
    // "copy" is used for a stream copy and also when no encoder is set, so that encoder->name is
    // read only when an encoder exists.
    const char* codec_name =
        ost.stream_copy != 0 || ost.encoder == nullptr ? "copy" : ost.encoder->name;
    // snprintf cuts the prefix to fit the 256-byte buffer and always ends it with a terminating
    // null.
    std::snprintf(prefix, sizeof(prefix),
                  "Failed to open bitstream filter %s for stream %d with codec %s",
                  bsf->filter->name, ost.index, codec_name);
    const std::string text = ErrorText(prefix, code);
    if (task.exit_on_error != 0) {
        task.RaiseError(text);
    }
    Log(&task, llError, text);
}

// Keeps the muxer's running stamps of the stream that owns the muxer stream.
void NoteWrittenStamps(OutputStream& owner, const AVPacket& packet) {
    // Only a set decoding stamp replaces mux_last_dts, so a packet without one leaves the last
    // known value for the monotonic check in mux_packet.
    if (packet.dts != kNoTimestamp) {
        owner.mux_last_dts = packet.dts;
    }
    // The end is taken from the presentation stamp, falling back to the decoding stamp. For
    // example, pts 100 with duration 40 gives end 140, and a later packet ending at 120 does not
    // lower it.
    const std::int64_t start = packet.pts != kNoTimestamp ? packet.pts : packet.dts;
    if (start != kNoTimestamp) {
        // A negative duration counts as zero.
        const std::int64_t end = start + std::max<std::int64_t>(packet.duration, 0);
        if (owner.mux_end_pts == kNoTimestamp || end > owner.mux_end_pts) {
            owner.mux_end_pts = end;
        }
    }
}

void WritePacket(TCustomFFmpegOpt& task, AVFormatContext* muxer, AVPacket* packet,
                 OutputStream& ost, OutputStream& owner) {
    // The packet is tagged with the muxer stream's own index, while its stamps are recorded on the
    // owner.
    packet->stream_index = ost.index;
    if (task.debug_timestamps != 0) {
        const AVRational tb = ost.stream->time_base;
        LogFmt(&task, llInfo,
               "muxer <- type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s size:%d",
               ff.av_get_media_type_string(ost.stream->codecpar->codec_type),
               TimestampText(packet->pts).c_str(), TimeText(packet->pts, tb).c_str(),
               TimestampText(packet->dts).c_str(), TimeText(packet->dts, tb).c_str(), packet->size);
    }
    // Stamps are noted before the write because av_interleaved_write_frame takes the packet's
    // reference and leaves the record blank.
    NoteWrittenStamps(owner, *packet);
    task.ArmWriteTimer();
    const int result = ff.av_interleaved_write_frame(muxer, packet);
    if (result < 0) {
        // The user meets the file and the system's reason (a full disk);
        // the call that failed stays in the log.
        Log(&task, llError, ErrorText("av_interleaved_write_frame()", result));
        task.RaiseError(OutputFileError(muxer, result));
    }
}

// Sends `packet` through the filters from `first` on and writes what comes
// out. A failing filter is reported and the packet goes on without it.
void FilterAndWrite(TCustomFFmpegOpt& task, AVFormatContext* muxer, AVPacket* packet,
                    OutputStream& ost, OutputStream& owner, std::size_t first) {
    // This is the end of the recursion: past the last filter, the packet goes to the muxer.
    if (first >= owner.bitstream_filters.size()) {
        WritePacket(task, muxer, packet, ost, owner);
        return;
    }
    AVBSFContext* bsf = owner.bitstream_filters[first].get();
    // If the filter refuses the packet, the packet skips this filter and goes on to the next one,
    // so one broken filter does not drop data.
    int result = ff.av_bsf_send_packet(bsf, packet);
    if (result < 0) {
        ReportBitstreamFilterError(task, ost, bsf, result);
        FilterAndWrite(task, muxer, packet, ost, owner, first + 1);
        return;
    }
    // The filter took the packet's reference; reuse the record for its output.
    while ((result = ff.av_bsf_receive_packet(bsf, packet)) >= 0) {
        FilterAndWrite(task, muxer, packet, ost, owner, first + 1);
    }
    if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
        ReportBitstreamFilterError(task, ost, bsf, result);
    }
}

}  // namespace

// The error names the muxer's url through FromMediaFileName, or "output" when there is no muxer or
// url.
std::string OutputFileError(const AVFormatContext* muxer, int code) {
    const std::string name =
        muxer != nullptr && muxer->url != nullptr ? FromMediaFileName(muxer->url) : "output";
    return ErrorText(name, code);
}

void finish_output_file(TCustomFFmpegOpt& task, AVFormatContext* muxer) {
    task.ArmWriteTimer();
    int result = ff.av_write_trailer(muxer);
    if (result < 0) {
        Log(&task, llError, ErrorText("av_write_trailer()", result));
    }
    // The trailer's own result misses a buffered write that failed earlier.
    if (result >= 0 && muxer->pb != nullptr && muxer->pb->error < 0) {
        result = muxer->pb->error;
    }
    if (result < 0) {
        task.RaiseError(OutputFileError(muxer, result));
    }
}

void close_output_file(TCustomFFmpegOpt& task, AVFormatContext* muxer) {
    // Formats with AVFMT_NOFILE have no I/O context of their own to close.
    if ((muxer->oformat->flags & AVFMT_NOFILE) != 0 || muxer->pb == nullptr) {
        return;
    }
    // Closing flushes the last buffer: its error is the file's too.
    const int closed = ff.avio_closep(&muxer->pb);
    if (closed < 0) {
        task.RaiseError(OutputFileError(muxer, closed));
    }
}

// This runs once per owning stream. The ready flag is set before the loop, so filters that fail
// are not retried. Each filter's input parameters and time base are the previous filter's output,
// starting from the stream's own.
int init_bitstream_filters(TCustomFFmpegOpt& task, OutputStream& ost) {
    OutputStream& owner = StreamOwner(task, ost);
    if (owner.bitstream_filters_ready != 0) {
        return 0;
    }
    owner.bitstream_filters_ready = 1;
    AVStream* stream = ost.stream;
    const AVCodecParameters* parameters = stream->codecpar;
    AVRational time_base = stream->time_base;
    for (BsfContextPtr& filter : owner.bitstream_filters) {
        AVBSFContext* bsf = filter.get();
        int result = ff.avcodec_parameters_copy(bsf->par_in, parameters);
        if (result >= 0) {
            bsf->time_base_in = time_base;
            result = ff.av_bsf_init(bsf);
        }
        if (result < 0) {
            ReportBitstreamFilterError(task, ost, bsf, result);
            // A filter that cannot start is left out of the chain.
            filter.reset();
            continue;
        }
        parameters = bsf->par_out;
        time_base = bsf->time_base_out;
    }
    std::erase_if(owner.bitstream_filters, [](const BsfContextPtr& filter) { return !filter; });
    // When any filter survives, the last one's output parameters and time base replace the
    // stream's, so the muxer sees the filtered format. If the copy fails, the time base is left
    // unchanged.
    if (!owner.bitstream_filters.empty() && parameters != stream->codecpar) {
        const int result = ff.avcodec_parameters_copy(stream->codecpar, parameters);
        if (result < 0) {
            return result;
        }
        stream->time_base = time_base;
    }
    return 0;
}

void mux_packet(TCustomFFmpegOpt& task, AVFormatContext* muxer, AVPacket* packet,
                OutputStream& ost) {
    const AVMediaType type = ost.stream->codecpar->codec_type;
    OutputStream& owner = StreamOwner(task, ost);

    // With these sync settings the stamps are dropped and the muxer handles the packet without
    // them.
    if ((type == AVMEDIA_TYPE_VIDEO && task.video_sync_method == 255) ||
        (type == AVMEDIA_TYPE_AUDIO && task.audio_sync_method < 0)) {
        packet->pts = kNoTimestamp;
        packet->dts = kNoTimestamp;
    }

    // Decoding stamps are kept increasing. For example, with last dts 100 in a strict format, max
    // is 101, so a packet with dts 99 becomes 101 and a pts of 100 rises to 101. A non-strict
    // format allows max 100, an equal stamp.
    if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && packet->dts != kNoTimestamp &&
        owner.mux_last_dts != kNoTimestamp) {
        // Only "nothing written yet" exempts a packet: the muxer refuses a
        // repeated stamp, also after a first packet at 0.
        const std::int64_t max =
            owner.mux_last_dts + ((muxer->oformat->flags & kTsNonStrict) != 0 ? 0 : 1);
        if (max > packet->dts) {
            // A shortfall of at most 2 on a non-video stream is logged only at debug level.
            const int level = (max - packet->dts <= 2 && type != AVMEDIA_TYPE_VIDEO)
                                  ? AV_LOG_DEBUG
                                  : AV_LOG_WARNING;
            ff.av_log(muxer, level, "st:%d PTS: %lld DTS: %lld < %lld invalid, clipping\n",
                      ost.index, static_cast<long long>(packet->pts),
                      static_cast<long long>(packet->dts), static_cast<long long>(max));
            // A pts is raised only when it was not already before the dts.
            if (packet->pts != kNoTimestamp && packet->pts >= packet->dts) {
                packet->pts = std::max(packet->pts, max);
            }
            packet->dts = max;
        }
    }

    // Except for encoded video, each packet counts toward max_frames. Once frame_number reaches
    // the limit, the packet is dropped.
    if (!(type == AVMEDIA_TYPE_VIDEO && ost.needs_encoding != 0)) {
        if (ost.frame_number >= ost.max_frames) {
            ff.av_packet_unref(packet);
            return;
        }
        ++ost.frame_number;
    }

    if (!owner.bitstream_filters.empty() && owner.bitstream_filters_ready == 0) {
        init_bitstream_filters(task, ost);
    }
    FilterAndWrite(task, muxer, packet, ost, owner, 0);
    // The packet record is released after writing so the caller can reuse it.
    ff.av_packet_unref(packet);
}

// The stream is marked finished. With shortest set, the file's recording_time drops to this
// stream's end. For example, output_counter 250, first_pts 0 and a time base of 1/25 give 10 s,
// which is 10,000,000 µs.
void finish_output_stream(TCustomFFmpegOpt& task, OutputStream& ost) {
    ost.finished = 1;
    OutputFile& file = *task.output_files.at(static_cast<std::size_t>(ost.file_index));
    if (file.shortest == 0) {
        return;
    }
    const AVCodecContext* enc = EncoderContext(task, ost);
    // The encoder's time base is used when it is valid; otherwise the stream's is used.
    const AVRational tb = enc != nullptr && enc->time_base.num > 0 && enc->time_base.den > 0
                              ? enc->time_base
                              : ost.stream->time_base;
    const std::int64_t end = ff.av_rescale_q(ost.output_counter - ost.first_pts, tb, kMicroseconds);
    file.recording_time = std::min(file.recording_time, end);
}

// Returns true while the stream is under the file's limit. Once the limit is reached, it finishes
// the stream and returns false.
bool within_recording_time(TCustomFFmpegOpt& task, OutputStream& ost) {
    const OutputFile& file = *task.output_files.at(static_cast<std::size_t>(ost.file_index));
    if (file.recording_time == INT64_MAX) {
        return true;
    }
    const AVCodecContext* enc = EncoderContext(task, ost);
    if (enc == nullptr) {
        return true;
    }
    std::int64_t position = ost.output_counter - ost.first_pts;
    // Samples waiting in a joined stream's carry frame are accepted already:
    // without them the limit let up to one more frame through.
    if (CarriesAudioAcrossJoin(task, enc) && enc->sample_rate > 0) {
        // The carried samples are converted into the encoder's time base. For example, 1024
        // samples at 48000 Hz in a 1/48000 time base add 1024.
        position += ff.av_rescale_q(StreamOwner(task, ost).join_carry_samples,
                                    AVRational{1, enc->sample_rate}, enc->time_base);
    }
    if (ff.av_compare_ts(position, enc->time_base, file.recording_time, kMicroseconds) < 0) {
        return true;
    }
    finish_output_stream(task, ost);
    return false;
}

void copy_stream_packet(TCustomFFmpegOpt& task, InputStream& ist, OutputStream& ost,
                        const AVPacket& packet) {
    const OutputFile& file = *task.output_files.at(static_cast<std::size_t>(ost.file_index));
    const AVRational ost_tb = ost.stream->time_base;
    const AVRational ist_tb = ist.stream->time_base;
    // The file's start time, in output time-base units, is subtracted from every copied stamp.
    const std::int64_t start = ff.av_rescale_q(file.start_time, kMicroseconds, ost_tb);

    // Before the first packet is written, packets are skipped until a keyframe arrives unless
    // copy_initial_nonkeyframes is set, and packets before start_time are skipped unless
    // copy_before_start is set.
    if (ost.frame_number == 0) {
        if ((packet.flags & AV_PKT_FLAG_KEY) == 0 && ost.copy_initial_nonkeyframes == 0) {
            return;
        }
        if (ist.pts < file.start_time && ost.copy_before_start == 0) {
            return;
        }
    }
    // The comparison is in microseconds. A packet at or beyond start plus recording time ends the
    // stream instead of being written.
    if (file.recording_time != INT64_MAX && ist.pts >= file.recording_time + file.start_time) {
        finish_output_stream(task, ost);
        return;
    }

    const AVMediaType type = ost.stream->codecpar->codec_type;
    switch (type) {
        case AVMEDIA_TYPE_AUDIO:
            task.audio_size += packet.size;
            break;
        case AVMEDIA_TYPE_VIDEO:
            task.video_size += packet.size;
            // Only video packets advance output_counter, which the recording-time checks read.
            ++ost.output_counter;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            task.subtitle_size += packet.size;
            break;
        default:
            break;
    }

    // One work packet is allocated on first use and reused for every copy.
    if (!task.work_packet) {
        task.work_packet.reset(ff.av_packet_alloc());
        if (!task.work_packet) {
            task.RaiseError("av_mallocz() failed");
        }
    }
    AVPacket* out = task.work_packet.get();
    // A new reference: the payload stays the demuxer's, nothing is copied.
    const int ref = ff.av_packet_ref(out, &packet);
    if (ref < 0) {
        task.RaiseError(ErrorText("av_packet_ref", ref));
    }

    out->pts = packet.pts != kNoTimestamp ? ff.av_rescale_q(packet.pts, ist_tb, ost_tb) - start
                                          : kNoTimestamp;
    if (packet.dts == kNoTimestamp) {
        // When the packet has no decoding stamp, the input stream's running dts, kept in
        // microseconds, is used instead.
        out->dts = ff.av_rescale_q(ist.dts, kMicroseconds, ost_tb) - start;
    } else {
        out->dts = ff.av_rescale_q(packet.dts, ist_tb, ost_tb) - start;
        // For audio, av_rescale_delta derives the stamp from sample counts and carries the
        // rounding remainder in filter_rescale_remainder, so stamps do not drift across packets.
        // The same value is used for both pts and dts.
        if (type == AVMEDIA_TYPE_AUDIO) {
            const AVCodecParameters* par = ist.stream->codecpar;
            int duration = ff.av_get_audio_frame_duration2(ist.stream->codecpar, packet.size);
            // When the duration cannot be derived from the packet size, the codec's frame_size is
            // used.
            if (duration == 0) {
                duration = par->frame_size;
            }
            if (par->sample_rate > 0) {
                const std::int64_t stamp =
                    ff.av_rescale_delta(ist_tb, packet.dts, AVRational{1, par->sample_rate},
                                        duration, &ist.filter_rescale_remainder, ost_tb) -
                    start;
                out->pts = stamp;
                out->dts = stamp;
            }
        }
    }
    out->duration = ff.av_rescale_q(packet.duration, ist_tb, ost_tb);

    // Decoding stamps of a copy never go back; a presentation stamp is never
    // before its decoding stamp.
    if (ost.last_dts != kNoTimestamp && ost.last_dts >= out->dts) {
        out->dts = ost.last_dts + 1;
    }
    if (out->pts == kNoTimestamp || out->pts < out->dts) {
        out->pts = out->dts;
    }
    ost.last_dts = out->dts;

    mux_packet(task, MuxerOf(task, ost), out, ost);
    // When an encoder context exists, its frame_number is advanced for each copied packet.
    if (AVCodecContext* enc = EncoderContext(task, ost)) {
        ++enc->frame_number;
    }
}

}  // namespace tavrin
