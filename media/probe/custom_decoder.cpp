/*
 * Opens and probes one media input through the bound library functions, or adopts a context opened
 * elsewhere, and turns its container and streams into records. LoadFile drives the open. It
 * installs InterruptCallback on a fresh format context, waits for a named pipe's writer when
 * needed, opens and probes the input, and then caches the stream counts through
 * RefreshStreamCounts. MarkActivity and MarkIdle bracket each blocking phase; the interrupt
 * callback reads their atomic timestamp and flags on the blocking thread. The record getters need
 * an open context and borrow per-stream codec contexts from StreamCodecContext. CloseFile drops
 * those contexts together with the owned format context and the pipe end.
 */
#include "media/probe/custom_decoder.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <system_error>

#include "media/common/error_text.h"
#include "media/common/pipe_writer_wait.h"
#include "media/common/text_helpers.h"
#include "media/common/time_base.h"
#include "media/options/stream_options.h"
#include "media/runtime/ff_api.h"
#include "media/runtime/main_thread.h"
#include "media/runtime/media_file_name.h"
#include "media/runtime/string_format.h"

namespace tavrin {

namespace {

// NotLoaded logs this text and keeps it as the last error whenever no context is open.
constexpr char kFileNotLoaded[] = "file not loaded.";

// Whole decimal number, 0 for anything else ("3/12", "", "2021-05-01").
int32_t WholeNumber(const std::string& text) {
    int32_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars does not accept a leading plus, so it is skipped here; "+7" then yields 7, while
    // a lone "+" leaves an empty range.
    if (first != last && *first == '+') {
        ++first;
    }
    const auto [end, error] = std::from_chars(first, last, value);
    // Overflow, trailing text and an empty range all give 0. For "3/12", parsing stops at '/', so
    // end differs from last.
    if (error != std::errc() || end != last || first == last) {
        return 0;
    }
    return value;
}

// Saturates instead of wrapping when narrowing to the records' 32-bit fields, so a bit rate of
// 5000000000 becomes INT32_MAX.
int32_t ClampToInt32(int64_t value) {
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

// The fields every stream record has. The stream's start and duration come
// raw and in microseconds; a time base with a zero denominator is mended in
// the stream itself first, as later readers of the stream would divide by it
// too.
void FillCommonInfo(AVStream* st, const AVCodecContext* codec, TStreamInfoCommon& info) {
    info.Language = MetadataValue(st->metadata, "language", "");
    if (codec != nullptr) {
        info.CodecName = CodecDisplayName(codec, false);
    }
    // A ratio of 1/0 becomes 1/1 and 0/0 becomes 0/1, so the rescales below and later readers
    // never divide by zero.
    if (st->time_base.den == 0) {
        st->time_base.den = st->time_base.num != 0 ? st->time_base.num : 1;
    }
    info.StreamStartTime = st->start_time;
    // For AV_NOPTS_VALUE, StartTime keeps its record default, while StreamStartTime keeps the raw
    // marker. Example: a start of 90000 in 1/90000 becomes 1000000 µs.
    if (info.StreamStartTime != AV_NOPTS_VALUE) {
        info.StartTime = ff.av_rescale_q(info.StreamStartTime, st->time_base, kMicroseconds);
    }
    info.StreamDuration = st->duration;
    if (info.StreamDuration != AV_NOPTS_VALUE) {
        info.Duration = ff.av_rescale_q(info.StreamDuration, st->time_base, kMicroseconds);
    }
    if (codec != nullptr) {
        // bit_rate is 64-bit in the codec context, so it is clamped like the container's rate.
        info.BitRate = ClampToInt32(codec->bit_rate);
    }
}

}  // namespace

// Registers DecoderLibs with LibraryUser as this component's library set.
TCustomDecoder::TCustomDecoder() : LibraryUser(DecoderLibs) {}

TCustomDecoder::~TCustomDecoder() {
    // The qualified call makes it plain that this class's version runs; virtual dispatch inside a
    // destructor would reach no further anyway.
    TCustomDecoder::CloseFile();
}

void TCustomDecoder::OnLibrariesLoaded() {
    options_.ResetGroups();
}

void TCustomDecoder::LogError(TLogLevel level, const std::string& text) {
    Log(this, level, text);
    SetLastErrorText(text);
}

bool TCustomDecoder::NotLoaded() {
    if (format_context_ != nullptr) {
        return false;
    }
    LogError(llWarning, kFileNotLoaded);
    return true;
}

void TCustomDecoder::MarkActivity() {
    timed_out_ = false;
    cancel_logged_ = false;
    activity_timestamp_ = ff.av_gettime();
}

void TCustomDecoder::MarkIdle() {
    activity_timestamp_ = INT64_MAX;
}

// The libraries call this during blocking I/O with the decoder as opaque, and the pipe wait calls
// it too. A nonzero result aborts the blocked call, which then fails with AVERROR_EXIT.
int TCustomDecoder::InterruptCallback(void* opaque) {
    auto* self = static_cast<TCustomDecoder*>(opaque);
    const int64_t stamp = self->activity_timestamp_.load();
    const int32_t timeout = self->Timeout();
    // A cancel wins over the time-out but counts only inside a phase. It is logged once per phase
    // through cancel_logged_, which MarkActivity clears.
    if (self->canceled_.load() && stamp != INT64_MAX) {
        if (!self->cancel_logged_.exchange(true)) {
            Log(self, llInfo, "connecting/reading canceled");
        }
        return 1;
    }
    // When idle, or when Timeout is zero or less, the call is never aborted.
    if (stamp == INT64_MAX || timeout <= 0) {
        return 0;
    }
    // Timeout is in milliseconds and av_gettime in microseconds. With Timeout 5000 and a phase
    // started at 1000000 µs, calls go on until 6000000 µs.
    if (ff.av_gettime() - stamp <= static_cast<int64_t>(timeout) * 1000) {
        return 0;
    }
    // The library keeps asking while it unwinds; say it once per phase.
    if (!self->timed_out_.exchange(true)) {
        // A stamp of 0 is reported as a cancel, not as a time-out.
        Log(self, llInfo,
            stamp == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
    }
    return 1;
}

bool TCustomDecoder::LoadFile(const std::string& file_name, const std::string& format_name) {
    // This check comes before CloseFile, so when it throws the file that was open stays open.
    CheckLibraries();
    // Any earlier input, owned or attached, is dropped first, so a failed load always ends with no
    // file open.
    CloseFile();
    // Fresh options on first use; but options set before it (the libraries
    // loaded by another component) are kept, not silently dropped.
    if (options_.sws_opts == nullptr && options_.format_opts.Get() == nullptr &&
        options_.codec_opts.Get() == nullptr && options_.swr_opts.Get() == nullptr &&
        options_.resample_opts.Get() == nullptr) {
        options_.ResetGroups();
    }
    // Every failure leaves no file open and the options fresh for the next try.
    const auto fail = [this](std::string text, bool log) {
        if (log) {
            // Only the unknown-format case is logged; the other failures just set LastErrorText.
            LogError(llError, text);
        } else {
            SetLastErrorText(std::move(text));
        }
        options_.ResetGroups();
        // CloseFile also clears format_context_ and sets the counts back to -1. Returning false
        // lets each failure path end in one return.
        CloseFile();
        MarkIdle();
        return false;
    };

    // A null format lets avformat_open_input detect the format by probing.
    const AVInputFormat* input_format = nullptr;
    if (!format_name.empty()) {
        input_format = ff.av_find_input_format(format_name.c_str());
        if (input_format == nullptr) {
            return fail(StringPrintf("Unknown input format: %s", format_name.c_str()), true);
        }
    }

    // The context is allocated here, not by avformat_open_input, so the interrupt callback is
    // already in place during the open itself.
    AVFormatContext* opened = ff.avformat_alloc_context();
    if (opened == nullptr) {
        return fail(ErrorText(file_name, AVERROR(ENOMEM)), false);
    }
    opened->interrupt_callback.callback = &TCustomDecoder::InterruptCallback;
    opened->interrupt_callback.opaque = this;
    // Starts the phase that covers both the pipe wait and the open.
    MarkActivity();

    const std::string media_name = ToMediaFileName(file_name);
    // A named pipe without a writer would hold the open past any time-out.
    TPipeWriterWait pipe;
    const TPipeWriterWait::Result waited =
        pipe.Wait(file_name, [this] { return InterruptCallback(this) != 0; });
    // On GaveUp the context was never opened, so it is freed directly. TimedOut picks the time-out
    // message; otherwise the message is the cancel one.
    if (waited == TPipeWriterWait::Result::GaveUp) {
        ff.avformat_free_context(opened);
        return fail(file_name + (TimedOut() ? ": connecting/reading timeout (no writer opened "
                                              "the named pipe)"
                                            : ": opening canceled"),
                    false);
    }
    // A named pipe is read through the end held while waiting, which keeps
    // what a writer that has already left sent. Non-blocking, its reads wait
    // in the libraries' retry loop, which asks the interrupt check.
    std::string open_name = media_name;
    // The descriptor lives in pipe_read_end_ because the "pipe:" protocol reads from it without
    // closing it. For example, descriptor 7 gives the name "pipe:7".
    if (waited == TPipeWriterWait::Result::WriterReady) {
        pipe_read_end_ = pipe.TakeReadEnd();
        open_name = "pipe:" + std::to_string(pipe_read_end_.Get());
    }
    // On failure the library frees the context itself.
    int ret = ff.avformat_open_input(&opened, open_name.c_str(), input_format,
                                     options_.format_opts.Address());
    // This happens only after a successful open, because on failure avformat_open_input sets
    // opened to null.
    if (ret >= 0 && open_name != media_name) {
        // Messages and the file's information name the pipe, not its descriptor.
        ff.av_free(opened->url);
        // Swaps a name like "pipe:7" back to the media name, using the library's allocator so that
        // the context can free it.
        opened->url = ff.av_strdup(media_name.c_str());
    }
    if (ret < 0) {
        // AVERROR_EXIT is what a nonzero interrupt return produces. With TimedOut set it is
        // reported as a time-out; a cancel goes through the generic error text.
        if (ret == AVERROR_EXIT && TimedOut()) {
            return fail(file_name + ": connecting/reading timeout", false);
        }
        return fail(ErrorText(file_name, ret), false);
    }
    // From here the context is owned. CloseFile frees it through owned_context_'s deleter, while
    // format_context_ is the pointer that everything else reads.
    owned_context_.reset(opened);
    format_context_ = opened;

    // avformat_open_input leaves in format_opts only the entries it did not use. Each one is
    // logged as an error, but the load still goes on.
    const AVDictionaryEntry* left = nullptr;
    while ((left = ff.av_dict_get(options_.format_opts.Get(), "", left, AV_DICT_IGNORE_SUFFIX)) !=
           nullptr) {
        LogError(llError, StringPrintf("Option %s not found, ignored.", left->key));
    }

    // Asks the demuxer to generate missing presentation timestamps, which the frame readers later
    // turn into times.
    format_context_->flags |= AVFMT_FLAG_GENPTS;

    // If the event handler or the option building throws, the catch closes the half-loaded file,
    // resets the options and rethrows.
    try {
        RaiseBeforeFindStreamInfo();
        StreamDictionaries stream_options =
            StreamInfoOptions(format_context_, options_.codec_opts.Get());
        // Starts a new phase, so probing gets the full Timeout instead of what the open left over.
        MarkActivity();
        ret = ff.avformat_find_stream_info(format_context_, stream_options.data());
    } catch (...) {
        options_.ResetGroups();
        CloseFile();
        MarkIdle();
        throw;
    }
    if (ret < 0) {
        if (ret == AVERROR_EXIT && TimedOut()) {
            return fail(file_name + ": connecting/reading timeout", false);
        }
        return fail(StringPrintf("%s: could not find codec parameters", file_name.c_str()), false);
    }
    // Probing may have read to the end of a short input or hit a read error. Clearing both keeps
    // that state from ending the first read after the load.
    if (format_context_->pb != nullptr) {
        format_context_->pb->eof_reached = 0;
        format_context_->pb->error = 0;
    }

    // Counts are taken after probing, since probing can add streams and fill in their codec types.
    RefreshStreamCounts();
    // The subclass hook sees the caller's options before the next line resets them.
    ApplyLoadOptions(options_);
    options_.ResetGroups();
    // Set only on success, since CloseFile cleared it at the start.
    format_name_ = format_name;
    MarkIdle();
    return true;
}

// The base class has nothing to take from the options.
void TCustomDecoder::ApplyLoadOptions(TFFOptions& /*options*/) {}

// With TriggerEventInMainThread set and a worker thread calling, the handler goes through
// RunInMainThread. Otherwise, including before the main thread is initialised, it runs on the
// calling thread with the context captured at this point.
void TCustomDecoder::RaiseBeforeFindStreamInfo() {
    if (!OnBeforeFindStreamInfo) {
        return;
    }
    AVFormatContext* const context = format_context_;
    const auto raise = [this, context] { OnBeforeFindStreamInfo(this, context); };
    if (TriggerEventInMainThread && MainThreadInitialised() && !IsMainThread()) {
        RunInMainThread(raise);
    } else {
        raise();
    }
}

// Codec contexts go before the format context whose parameters filled them. The counts are
// refreshed last, so they read -1 afterwards.
void TCustomDecoder::CloseFile() {
    format_name_.clear();
    codec_contexts_.clear();
    // An attached context is only forgotten; with the libraries gone the
    // owned one can only be forgotten too (its deleter calls nothing then).
    format_context_ = nullptr;
    owned_context_.reset();
    // The pipe end is closed only after the context that reads from it is gone.
    pipe_read_end_.Close();
    RefreshStreamCounts();
}

// Attaching the current context again does nothing, so the context is not closed and reattached.
void TCustomDecoder::SetFormatContext(AVFormatContext* context) {
    if (context == format_context_) {
        return;
    }
    // Like LoadFile, an attach stops here when the libraries are absent, before anything is
    // closed.
    CheckLibraries();
    CloseFile();
    // Stored without taking ownership: owned_context_ stays empty, so OwnsContext is false and the
    // decoder never frees this context.
    format_context_ = context;
    RefreshStreamCounts();
}

int64_t TCustomDecoder::InputSize() const {
    // Expects an open context; RefreshStreamCounts calls it only after checking for one.
    const AVFormatContext* ctx = format_context_;
    int64_t size = 0;
    // AVFMT_NOFILE formats have no byte stream of their own. A negative avio_size, meaning
    // unknown, counts as 0.
    if (ctx->iformat != nullptr && (ctx->iformat->flags & AVFMT_NOFILE) == 0 &&
        ctx->pb != nullptr) {
        size = std::max<int64_t>(ff.avio_size(ctx->pb), 0);
    }
    // Falls back to the size on disk when the url maps to a regular file. The error_code overloads
    // report failures instead of throwing, and size stays 0 then.
    if (size == 0 && ctx->url != nullptr && ctx->url[0] != '\0') {
        std::error_code error;
        const std::filesystem::path path(FromMediaFileName(ctx->url));
        if (std::filesystem::is_regular_file(path, error)) {
            const auto disk_size = std::filesystem::file_size(path, error);
            if (!error) {
                size = static_cast<int64_t>(disk_size);
            }
        }
    }
    return size;
}

// Every field is -1 when no file is open. With a context, the type counts start at 0, and a type
// without streams keeps its first index at -1.
void TCustomDecoder::RefreshStreamCounts() {
    file_size_ = -1;
    stream_count_ = program_count_ = -1;
    audio_stream_count_ = video_stream_count_ = subtitle_stream_count_ = -1;
    first_audio_stream_index_ = first_video_stream_index_ = first_subtitle_stream_index_ = -1;
    if (format_context_ == nullptr) {
        return;
    }
    file_size_ = InputSize();
    stream_count_ = static_cast<int32_t>(format_context_->nb_streams);
    program_count_ = static_cast<int32_t>(format_context_->nb_programs);
    audio_stream_count_ = video_stream_count_ = subtitle_stream_count_ = 0;
    for (int32_t i = 0; i < stream_count_; ++i) {
        switch (format_context_->streams[i]->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                // The post-increment means only the first stream of a type records its index. For
                // streams video, audio, video the video count is 2 and the first video index is 0.
                if (video_stream_count_++ == 0) {
                    first_video_stream_index_ = i;
                }
                break;
            case AVMEDIA_TYPE_AUDIO:
                if (audio_stream_count_++ == 0) {
                    first_audio_stream_index_ = i;
                }
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                if (subtitle_stream_count_++ == 0) {
                    first_subtitle_stream_index_ = i;
                }
                break;
            default:
                break;
        }
    }
}

AVCodecContext* TCustomDecoder::StreamCodecContext(int stream_index) {
    if (format_context_ == nullptr || stream_index < 0 ||
        static_cast<unsigned>(stream_index) >= format_context_->nb_streams) {
        return nullptr;
    }
    // Grown on demand to nb_streams and never shrunk here; CloseFile empties it.
    if (codec_contexts_.size() < format_context_->nb_streams) {
        codec_contexts_.resize(format_context_->nb_streams);
    }
    CodecContextPtr& slot = codec_contexts_[static_cast<size_t>(stream_index)];
    if (!slot) {
        // Allocated without a codec: it only carries the parameters and is never opened.
        slot.reset(ff.avcodec_alloc_context3(nullptr));
        if (!slot) {
            return nullptr;
        }
    }
    // Refilled on every use: an attached context's owner may update the
    // parameters while we hold it.
    const AVStream* st = format_context_->streams[stream_index];
    if (ff.avcodec_parameters_to_context(slot.get(), st->codecpar) < 0) {
        return nullptr;
    }
    // pkt_timebase is not part of codecpar, so it is copied from the stream separately.
    slot->pkt_timebase = st->time_base;
    return slot.get();
}

// The check uses the cached stream_count_, which is -1 without a file, so every index fails then.
bool TCustomDecoder::CheckStreamIndex(int stream_index) {
    if (stream_index < 0 || stream_index >= stream_count_) {
        LogError(llError, StringPrintf("stream index #%d is invalid.", stream_index));
        return false;
    }
    return true;
}

void TCustomDecoder::GetFileStreamInfo(TFileStreamInfo& info) {
    // Reset first, so every early return leaves a default record.
    info = TFileStreamInfo{};
    if (NotLoaded()) {
        return;
    }
    const AVFormatContext* ctx = format_context_;
    info.StartTime = ctx->start_time;
    // Both values are in AV_TIME_BASE units (microseconds). An unknown duration becomes -1, while
    // start_time is passed on raw, AV_NOPTS_VALUE included.
    info.Duration = ctx->duration == AV_NOPTS_VALUE ? -1 : ctx->duration;
    info.BitRate = ClampToInt32(ctx->bit_rate);
    const AVDictionary* metadata = ctx->metadata;
    info.Title = MetadataValue(metadata, "title", "");
    info.Author = MetadataValue(metadata, "author", "");
    info.Copyright = MetadataValue(metadata, "copyright", "");
    info.Comment = MetadataValue(metadata, "comment", "");
    info.Album = MetadataValue(metadata, "album", "");
    info.Genre = MetadataValue(metadata, "genre", "");
    // Year and track go through WholeNumber, so a tag like "2021-05-01" or "3/12" gives 0.
    info.Year = WholeNumber(MetadataValue(metadata, "year", ""));
    info.Track = WholeNumber(MetadataValue(metadata, "track", ""));
}

AVStream* TCustomDecoder::StreamOfType(int& stream_index, AVMediaType type) {
    // Only audio and video are requested; any other type would be named "video" in messages.
    const char* const name = type == AVMEDIA_TYPE_AUDIO ? "audio" : "video";
    // stream_index is a reference. A -1 is replaced with the first index of the type, and the
    // caller goes on with the resolved index.
    if (stream_index == -1) {
        stream_index =
            type == AVMEDIA_TYPE_AUDIO ? first_audio_stream_index_ : first_video_stream_index_;
        if (stream_index == -1) {
            LogError(llError, StringPrintf("no %s stream.", name));
            return nullptr;
        }
    }
    if (!CheckStreamIndex(stream_index)) {
        return nullptr;
    }
    AVStream* st = format_context_->streams[stream_index];
    if (st->codecpar->codec_type != type) {
        LogError(llError, StringPrintf("stream #%d is not %s stream.", stream_index, name));
        return nullptr;
    }
    return st;
}

void TCustomDecoder::GetAudioStreamInfo(int stream_index, TAudioStreamInfo& info) {
    info = TAudioStreamInfo{};
    if (NotLoaded()) {
        return;
    }
    AVStream* st = StreamOfType(stream_index, AVMEDIA_TYPE_AUDIO);
    if (st == nullptr) {
        return;
    }
    // Null when allocation or the parameter copy failed; only the stream-level fields are filled
    // then.
    const AVCodecContext* codec = StreamCodecContext(stream_index);
    FillCommonInfo(st, codec, info);
    if (codec != nullptr) {
        info.Channels = codec->ch_layout.nb_channels;
        info.SampleRate = codec->sample_rate;
        info.SampleFormat = codec->sample_fmt;
    }
}

void TCustomDecoder::GetVideoStreamInfo(int stream_index, TVideoStreamInfo& info) {
    info = TVideoStreamInfo{};
    if (NotLoaded()) {
        return;
    }
    AVStream* st = StreamOfType(stream_index, AVMEDIA_TYPE_VIDEO);
    if (st == nullptr) {
        return;
    }
    const AVCodecContext* codec = StreamCodecContext(stream_index);
    FillCommonInfo(st, codec, info);
    if (codec != nullptr) {
        info.Height = codec->height;
        info.Width = codec->width;
        // The stream's ratio is preferred. A zero numerator means unknown, and the codec's ratio
        // is used instead.
        info.SampleAspectRatio =
            st->sample_aspect_ratio.num != 0 ? st->sample_aspect_ratio : codec->sample_aspect_ratio;
        if (info.SampleAspectRatio.den != 0) {
            info.SampleAspectRatioValue = static_cast<float>(info.SampleAspectRatio.num) /
                                          static_cast<float>(info.SampleAspectRatio.den);
        }
        if (info.SampleAspectRatio.num != 0) {
            // Computes width×SAR.num : height×SAR.den in lowest terms, each term bounded by
            // 1024×1024. For example, 720×576 with SAR 16:15 gives 11520:8640, which reduces to
            // 4:3.
            ff.av_reduce(&info.DisplayAspectRatio.num, &info.DisplayAspectRatio.den,
                         static_cast<int64_t>(info.Width) * info.SampleAspectRatio.num,
                         static_cast<int64_t>(info.Height) * info.SampleAspectRatio.den,
                         1024 * 1024);
            if (info.DisplayAspectRatio.den != 0) {
                info.DisplayAspectRatioValue = static_cast<float>(info.DisplayAspectRatio.num) /
                                               static_cast<float>(info.DisplayAspectRatio.den);
            }
        }
        info.PixelFormat = codec->pix_fmt;
    }
    // Uses avg_frame_rate when both terms are known, otherwise r_frame_rate, which may itself be
    // 0/0. This is set even without a codec context.
    info.FrameRate = st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0 ? st->avg_frame_rate
                                                                                : st->r_frame_rate;
}

std::vector<std::string> TCustomDecoder::LibraryVersions() const {
    struct Entry {
        LibraryId id;
        // Points at the ff table's function-pointer slot, so an unbound slot reads as null below
        // instead of being called.
        unsigned (*const* version)();
    };
    const Entry entries[] = {
        {LibraryId::avcodec, &ff.avcodec_version}, {LibraryId::avformat, &ff.avformat_version},
        {LibraryId::avutil, &ff.avutil_version},   {LibraryId::swresample, &ff.swresample_version},
        {LibraryId::swscale, &ff.swscale_version},
    };
    std::vector<std::string> lines;
    for (const Entry& entry : entries) {
        const LibrarySet bit = LibraryBit(entry.id);
        // Libraries outside this component's set are skipped without a line.
        if ((Libraries() & bit) == 0) {
            continue;
        }
        if (!FFLoader().LibrarySetLoaded(bit) || *entry.version == nullptr) {
            lines.push_back(StringPrintf("%s not loaded", LibraryName(entry.id)));
            continue;
        }
        const unsigned version = (*entry.version)();
        lines.push_back(StringPrintf("%s %u.%u.%u", LibraryName(entry.id),
                                     AV_VERSION_MAJOR(version), AV_VERSION_MINOR(version),
                                     AV_VERSION_MICRO(version)));
    }
    return lines;
}

bool TCustomDecoder::IsAudioStream(int stream_index) {
    // Both checks log: "file not loaded." when no file is open, otherwise the invalid-index error.
    if (NotLoaded() || !CheckStreamIndex(stream_index)) {
        return false;
    }
    return format_context_->streams[stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

bool TCustomDecoder::IsVideoStream(int stream_index) {
    if (NotLoaded() || !CheckStreamIndex(stream_index)) {
        return false;
    }
    return format_context_->streams[stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

}  // namespace tavrin
