/*
 * Runs one transcoding task and takes it down afterwards. Run calls run_transcoding, which sets up
 * the streams and then loops: run_step takes the output stream with the smallest muxer DTS, reads
 * a packet from its source input (or from the filter-graph input that has failed the most
 * requests) and drains the filters. When the loop ends, the decoders and encoders are flushed, the
 * output trailers are written and the files are closed. The lists OpenedEncoders and
 * OpenedDecoders are shared under CodecListLock, and each closing pass swaps a list out before
 * working on it, so a later pass finds it empty unless new entries were added. The unavailable,
 * try_again and finished flags on streams and files decide what the loop picks next.
 */
#include "media/engine/custom_ffmpeg.h"

#include <cstring>
#include <exception>

#include "media/common/error_text.h"
#include "media/common/ff_handles.h"
#include "media/engine/engine_locks.h"
#include "media/engine/hooks.h"
#include "media/engine/pipeline.h"
#include "media/engine/transcode_setup.h"
#include "media/options/join.h"
#include "media/runtime/ffmpeg_exception.h"
#include "media/runtime/loader.h"
#include "media/runtime/logger.h"

namespace tavrin {
namespace {

// Added to the transcode_init error text only when the init left no error text of its own.
constexpr const char* kCheckLogHint =
    "Please check error log message(reported by REVaduzi) to find out more detail information.";

// SVT-AV1 waits for ever, in its close or for its last packet, when it never
// got a picture. A video encoder closed before its first picture (a task that
// failed to open another encoder, or was stopped at once) gets a blank one.
void GiveBlankPicture(AVCodecContext* codec) {
    const FramePtr frame(ff.av_frame_alloc());
    if (!frame) {
        return;
    }
    // The blank frame takes the encoder's own format and size, so the encoder accepts it as its
    // first picture at pts 0.
    frame->format = codec->pix_fmt;
    frame->width = codec->width;
    frame->height = codec->height;
    frame->pts = 0;
    // If the buffers cannot be allocated, no picture is sent at all.
    if (ff.av_frame_get_buffer(frame.get(), 0) < 0) {
        return;
    }
    // Every plane buffer that was allocated is set to all-zero bytes.
    for (const AVBufferRef* buffer : frame->buf) {
        if (buffer != nullptr) {
            std::memset(buffer->data, 0, buffer->size);
        }
    }
    // The result is not checked; EndEncoderStream runs after this either way.
    ff.avcodec_send_frame(codec, frame.get());
}

// Ends the stream of an encoder given only that blank picture and drops what
// it gives back: SVT-AV1 also waits for the end of its stream in its close.
void EndEncoderStream(AVCodecContext* codec) {
    // An encoder without AV_CODEC_CAP_DELAY holds no packets back, so there is no stream to end.
    if ((codec->codec->capabilities & AV_CODEC_CAP_DELAY) == 0) {
        return;
    }
    if (ff.avcodec_send_frame(codec, nullptr) < 0) {
        return;  // already ended, or broken: nothing is held
    }
    const PacketPtr packet(ff.av_packet_alloc());
    if (!packet) {
        return;
    }
    // Packets are received until the encoder returns a negative code (EAGAIN or EOF); each one is
    // unreferenced at once, so the single allocated packet is reused.
    while (ff.avcodec_receive_packet(codec, packet.get()) >= 0) {
        ff.av_packet_unref(packet.get());
    }
}

}  // namespace

TCustomFFmpeg::TCustomFFmpeg() : hooks_(std::make_unique<TTaskHooks>()) {
    // The encoder libraries are checked before any field is set.
    FFLoader().CheckLibs(EncoderLibs);
    AbortRequested = false;
    ReadStartTime = INT64_MAX;
    WriteStartTime = INT64_MAX;
    // -1 marks a duration as unknown: run_transcoding copies InputDuration into TotalDuration
    // while TotalDuration is still negative.
    InputDuration = -1;
    TotalDuration = -1;
}

TCustomFFmpeg::~TCustomFFmpeg() {
    // A running worker is stopped and waited for before anything is freed.
    EndTaskThreads();
    AbortRequested = true;
    try {
        // A destructor must not throw, so a failure of Cleanup is only logged.
        Cleanup();
    } catch (const std::exception& error) {
        Log(this, llQuiet, error.what());
    }
}

// Each call replaces the kept message, so only the latest error text is held.
void TCustomFFmpeg::RecordError(const std::string& message) {
    Log(this, llQuiet, message);
    has_error_ = true;
    error_message_ = message;
}

void TCustomFFmpeg::Run() {
    // Set to true only at the end of run_transcoding, and only when no abort was asked for.
    finished_ = false;
    try {
        // An exception here becomes a recorded error instead of leaving Run, so the closing steps
        // below still run.
        run_transcoding();
    } catch (const std::exception& error) {
        RecordError(error.what());
    }
    // Each closing step runs even when an earlier one failed.
    const auto guarded = [this](auto&& step) {
        try {
            step();
        } catch (const std::exception& error) {
            RecordError(error.what());
        }
    };
    // The codecs are closed before Cleanup calls free_context, and the termination is delivered
    // last of all.
    guarded([this] { CloseOpenedEncoders(); });
    guarded([this] { CloseOpenedDecoders(); });
    guarded([this] { Cleanup(); });
    guarded([this] { DeliverTermination(); });
    // Settles a pending "Last message repeated" line of this task; the
    // library log hook adds no text for it.
    const char* no_text = nullptr;
    ff.av_log(nullptr, AV_LOG_QUIET, "%s", no_text);
}

void TCustomFFmpeg::CloseOpenedEncoders() {
    std::list<OutputStream*> streams;
    {
        const std::lock_guard<std::mutex> guard(CodecListLock());
        // Swapping under the lock takes the whole shared list; the closing itself then runs
        // without holding the lock.
        streams.swap(OpenedEncoders);
    }
    for (OutputStream* ost : streams) {
        // Stream copies were never given an encoder, so they are skipped.
        if (ost->needs_encoding != 0) {
            if (AVCodecContext* codec = ost->codec_ctx.get()) {
                ff.av_freep(&codec->stats_in);
                // Only these: ending the stream of an encoder that holds a
                // look-ahead of pictures would encode them all, and a stop
                // would wait for it.
                if (codec->codec != nullptr && codec->codec_type == AVMEDIA_TYPE_VIDEO &&
                    codec->frame_number == 0) {
                    GiveBlankPicture(codec);
                    EndEncoderStream(codec);
                }
                ff.avcodec_close(codec);
            }
            // The flag makes the close_output_encoder loop in run_transcoding skip this stream.
            ost->encoder_closed = 1;
        }
    }
}

void TCustomFFmpeg::CloseOpenedDecoders() {
    std::list<InputStream*> streams;
    {
        const std::lock_guard<std::mutex> guard(CodecListLock());
        streams.swap(OpenedDecoders);
    }
    for (InputStream* ist : streams) {
        if (ist->decode_users != 0 && ist->codec_ctx) {
            ff.avcodec_close(ist->codec_ctx.get());
        }
    }
}

void TCustomFFmpeg::run_transcoding() {
    // Cleared before the init, so any text found after a failure belongs to this run.
    LastError.clear();
    try {
        const int result = transcode_init(*this);
        if (result < 0) {
            // A more specific text set during the init is kept; only when there is none is one
            // built from the result code.
            if (LastError.empty()) {
                LastError = ErrorText("transcode_init() error", result) + ". " + kCheckLogHint;
            }
            throw FFmpegException(LastError);
        }
    } catch (...) {
        // On any failure of the init, the stream resources are released before the exception goes
        // on to Run, which records it.
        release_stream_resources();
        throw;
    }
    if (TotalDuration < 0) {
        // For example, a TotalDuration of -1 and an InputDuration of 90000000 give a TotalDuration
        // of 90000000.
        TotalDuration = InputDuration;
    }

    JoinIndex = 0;
    set_active_streams(*this);
    const std::int64_t timer_start = ProgressClockMicroseconds();
    // The loop ends on an abort, when no output needs more data, or when a step returns
    // AVERROR_EOF.
    while (!AbortRequested) {
        // Paused tasks are held here, between two steps, where no lock is held.
        WaitWhilePaused();
        if (AbortRequested) {
            break;
        }
        // The time is taken before the step and passed to report_progress for that step.
        const std::int64_t cur_time = ProgressClockMicroseconds();
        if (!output_still_needed()) {
            Log(this, llVerbose, "No more output streams to write to, finishing.");
            break;
        }
        const int result = run_step();
        if (result >= 0) {
            report_progress(JoinIndex, false, cur_time, timer_start);
        }
        // Non-negative results and EAGAIN go on to the next step, and EOF ends the loop; any other
        // negative result is raised as an error.
        if (result >= 0 || result == AVERROR_EOF || result == AVERROR(EAGAIN)) {
            if (result == AVERROR_EOF) {
                break;
            }
            continue;
        }
        // A step that failed must not end the task as finished: what was
        // written stops short of the inputs.
        RaiseError(ErrorText("Error while filtering", result));
    }

    // Drain the decoders of the inputs that did not reach their end.
    for (const auto& ist : input_streams) {
        const InputFile& file = *input_files[static_cast<std::size_t>(ist->file_index)];
        // Only inputs whose file has not reached its end and whose decoder is in use and not yet
        // flushed get the null packet that flushes them.
        if (file.at_end == 0 && ist->decode_users != 0 && ist->eof_flushed == 0) {
            decode_packet(*this, *ist, nullptr);
        }
    }
    // The encoders are drained after the decoders, so the frames that the flush produced reach
    // them first.
    drain_encoders(*this);

    for (std::size_t i = 0; i < output_files.size(); ++i) {
        // A joined task writes into its first output file only: with 3 output files, only index 0
        // is finished and closed.
        if (Joined && i > 0) {
            break;
        }
        if (AVFormatContext* oc = output_files[i]->ctx.get()) {
            finish_output_file(*this, oc);
        }
    }
    // The final progress report comes after the trailers are written and before the files are
    // closed.
    report_progress(-1, true, ProgressClockMicroseconds(), timer_start);
    for (std::size_t i = 0; i < output_files.size(); ++i) {
        if (Joined && i > 0) {
            break;
        }
        if (AVFormatContext* oc = output_files[i]->ctx.get()) {
            close_output_file(*this, oc);
        }
    }

    const std::size_t owners = OwningStreamCount(*this);
    for (std::size_t i = 0; i < owners; ++i) {
        OutputStream& ost = *output_streams[i];
        // Encoders already closed by CloseOpenedEncoders are skipped here.
        if (ost.needs_encoding != 0 && ost.encoder_closed == 0) {
            close_output_encoder(*this, ost);
        }
    }
    for (const auto& ist : input_streams) {
        if (ist->decode_users != 0 && ist->decoder_closed == 0) {
            ist->decoder_closed = 1;
            if (ist->codec_ctx) {
                ff.avcodec_close(ist->codec_ctx.get());
            }
            // Removing the decoder from the shared list keeps CloseOpenedDecoders from closing it
            // a second time.
            RemoveOpenedDecoder(*this, *ist);
        }
    }
    // A failure earlier in this method throws past this line, so finished_ stays false then.
    finished_ = !AbortRequested;
    release_stream_resources();
}

void TCustomFFmpeg::release_stream_resources() {
    // The codec lists are emptied before the stream fields are freed.
    CloseOpenedEncoders();
    CloseOpenedDecoders();
    const std::size_t owners = OwningStreamCount(*this);
    for (std::size_t i = 0; i < owners; ++i) {
        OutputStream& ost = *output_streams[i];
        AVCodecContext* codec = ost.codec_ctx.get();
        if (codec != nullptr) {
            // Extradata is freed here only for stream copies.
            if (ost.stream_copy != 0) {
                ff.av_freep(&codec->extradata);
                codec->extradata_size = 0;
            }
            ff.av_freep(&codec->subtitle_header);
            codec->subtitle_header_size = 0;
        }
        ost.pass_log_file.reset();
        ost.forced_key_times.clear();
        ost.forced_key_count = 0;
        ost.encoder_options.Reset();
        ost.audio_resampler_options.Reset();
        ost.resample_options.Reset();
    }
}

// Returns 0 to try again, AVERROR_EOF when no stream is left to serve, and any other negative
// value as an error.
int TCustomFFmpeg::run_step() {
    OutputStream* ost = pick_output_stream();
    if (ost == nullptr) {
        if (any_stream_waiting()) {
            clear_waiting();
            // Every remaining stream is waiting, so the flags are cleared and the loop sleeps for
            // 10000 microseconds (10 ms) before the next step.
            ff.av_usleep(10000);
            return 0;
        }
        Log(this, llVerbose, "No more inputs to read from, finishing.");
        return AVERROR_EOF;
    }
    InputStream* ist = nullptr;
    if (ost->filter != nullptr && ost->filter->graph != nullptr) {
        // A filtered stream asks its graph which input to read; a null ist means nothing needs to
        // be read in this step.
        const int pulled = pull_from_filtergraph(*ost->filter->graph, ist);
        if (pulled < 0) {
            return pulled;
        }
        if (ist == nullptr) {
            return 0;
        }
    } else {
        ist = get_source_stream(*this, *ost);
        if (ist == nullptr) {
            RaiseError("Output stream without a source to read from");
        }
    }
    InputFile& file = *input_files[static_cast<std::size_t>(ist->file_index)];
    const int result = read_input_packet(*this, ist->file_index);
    if (result == AVERROR(EAGAIN)) {
        // Only a file that asked to try again marks the stream as unavailable; pick_output_stream
        // skips it until clear_waiting.
        if (file.try_again != 0) {
            ost->unavailable = 1;
        }
        return 0;
    }
    if (result < 0) {
        // The end of one input is not the end of the task: 0 lets the loop serve the other
        // streams.
        return result == AVERROR_EOF ? 0 : result;
    }
    return drain_filters(*this);
}

// Ties keep the earlier stream: with DTS values of 40, 20 and 20, the second stream is chosen.
OutputStream* TCustomFFmpeg::pick_output_stream() {
    OutputStream* chosen = nullptr;
    std::int64_t smallest = INT64_MAX;
    for (std::size_t i = 0; i < output_streams.size(); ++i) {
        if (!IsActiveStream(*this, i)) {
            continue;
        }
        OutputStream& ost = *output_streams[i];
        if (ost.unavailable != 0 || ost.finished != 0) {
            continue;
        }
        const std::int64_t dts = MuxerCurrentDtsMicroseconds(*this, ost);
        if (chosen == nullptr || dts < smallest) {
            chosen = &ost;
            smallest = dts;
        }
    }
    return chosen;
}

bool TCustomFFmpeg::output_still_needed() {
    for (std::size_t i = 0; i < output_streams.size(); ++i) {
        if (!IsActiveStream(*this, i)) {
            continue;
        }
        OutputStream& ost = *output_streams[i];
        if (ost.finished != 0) {
            continue;
        }
        const OutputFile& file = *output_files[static_cast<std::size_t>(ost.file_index)];
        const AVFormatContext* oc =
            OutputContextOf(*this, static_cast<std::size_t>(ost.file_index));
        if (oc != nullptr && oc->pb != nullptr &&
            ff.avio_seek(oc->pb, 0, SEEK_CUR) >= file.size_limit) {
            continue;
        }
        // Reaching max_frames finishes every stream of the same output file, not only this one.
        if (ost.frame_number >= ost.max_frames) {
            // Every stream of this output file ends with it.
            for (std::size_t k = 0; k < output_streams.size(); ++k) {
                OutputStream& other = *output_streams[k];
                if (other.file_index == ost.file_index) {
                    finish_output_stream(*this, other);
                }
            }
            continue;
        }
        return true;
    }
    return false;
}

int TCustomFFmpeg::pull_from_filtergraph(FilterGraph& graph, InputStream*& ist) {
    ist = nullptr;
    const int result = ff.avfilter_graph_request_oldest(graph.graph.get());
    if (result >= 0) {
        // A successful request is followed by draining the filters, and no input is chosen.
        return drain_filters(*this);
    }
    if (result == AVERROR_EOF) {
        // When the graph has ended, the frames still in it are drained before its output streams
        // are finished.
        const int drained = drain_filters(*this);
        for (const auto& output : graph.outputs) {
            if (output->output_stream != nullptr) {
                finish_output_stream(*this, *output->output_stream);
            }
        }
        return drained;
    }
    if (result != AVERROR(EAGAIN)) {
        return result;
    }
    unsigned most_failed = 0;
    bool inputs_ended = true;
    for (const auto& input : graph.inputs) {
        InputStream* candidate = input->input_stream;
        if (candidate == nullptr) {
            continue;
        }
        const InputFile& file = *input_files[static_cast<std::size_t>(candidate->file_index)];
        if (file.at_end == 0) {
            inputs_ended = false;
        }
        // Files that are waiting to try again, or are at their end, are not chosen.
        if (file.try_again != 0 || file.at_end != 0) {
            continue;
        }
        const unsigned failed = ff.av_buffersrc_get_nb_failed_requests(input->filter);
        // The test is strict, so an input with 0 failed requests is never chosen and ties keep the
        // first: counts of 0, 3 and 3 choose the second input.
        if (failed > most_failed) {
            most_failed = failed;
            ist = candidate;
        }
    }
    if (ist == nullptr && inputs_ended && !graph.inputs.empty()) {
        // Every input has been read to its end, yet the graph still waits
        // (a decoder that failed on a damaged end never told it): it gets
        // the end now, or the loop would wait for it for ever.
        for (const auto& input : graph.inputs) {
            if (input->filter != nullptr) {
                // A null frame pushed with AV_BUFFERSRC_FLAG_PUSH tells the buffer source that its
                // input has ended.
                [[maybe_unused]] const int ended =
                    ff.av_buffersrc_add_frame_flags(input->filter, nullptr, AV_BUFFERSRC_FLAG_PUSH);
            }
        }
        return 0;
    }
    if (ist == nullptr) {
        // No input could be read, so the graph's outputs wait; this makes run_step sleep once
        // every active stream is waiting.
        for (const auto& output : graph.outputs) {
            if (output->output_stream != nullptr) {
                output->output_stream->unavailable = 1;
            }
        }
    }
    return 0;
}

bool TCustomFFmpeg::any_stream_waiting() const {
    for (std::size_t i = 0; i < output_streams.size(); ++i) {
        if (IsActiveStream(*this, i) && output_streams[i]->unavailable != 0) {
            return true;
        }
    }
    return false;
}

void TCustomFFmpeg::clear_waiting() {
    // Every input file's retry flag is reset, but only active streams lose their unavailable mark.
    for (const auto& file : input_files) {
        file->try_again = 0;
    }
    for (std::size_t i = 0; i < output_streams.size(); ++i) {
        if (IsActiveStream(*this, i)) {
            output_streams[i]->unavailable = 0;
        }
    }
}

void TCustomFFmpeg::Cleanup() {
    if (!FFLoader().LibrarySetLoaded(EncoderLibs)) {
        // When the library set is no longer loaded, this throws, so free_context and ReleaseHooks
        // are not reached.
        throw FFmpegException("The media libraries were unloaded before the task was freed.");
    }
    free_context();
    ReleaseHooks();
}

}  // namespace tavrin
