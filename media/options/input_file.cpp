/*
 * Opens one input file for the transcoding task and registers its streams and its file record.
 * OpenInputFile parses the file's options and turns the raw-input and forced-codec options into
 * demuxer settings on a fresh format context. It then opens and probes the input and seeks when
 * -ss is given, and hands the context to AddOpenedFile. AddOpenedFile builds an InputStream for
 * every stream and appends an InputFile whose first_stream and stream_count index into
 * task.input_streams, then dumps any requested attachments. If anything raises after probing, the
 * task's file list, stream list and InputDuration are rolled back to their earlier sizes and
 * value.
 */
#include "media/options/input_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "media/common/error_text.h"
#include "media/options/ff_options.h"
#include "media/options/file_options.h"
#include "media/options/stream_options.h"
#include "media/options/value_parsers.h"
#include "media/runtime/ffmpeg_exception.h"
#include "media/runtime/media_file_name.h"

namespace tavrin {

namespace {

const char* CoderKind(bool encoder) {
    return encoder ? "encoder" : "decoder";
}

// The value of the last occurrence of a per-stream list, whatever its
// specifier: what a demuxer option taken from that list gets.
const SpecifierValue* LastOccurrence(const SpecifierList& list) {
    // The pointer refers into the list itself, so it stays valid only while that list is not
    // changed.
    return list.empty() ? nullptr : &list.back();
}

// Searches the demuxer's private option class without an instance (AV_OPT_SEARCH_FAKE_OBJ). With
// no forced format, or a format without a private class, the answer is always false.
bool PrivateClassKnows(const AVInputFormat* format, const char* name) {
    if (format == nullptr || format->priv_class == nullptr) {
        return false;
    }
    const AVClass* search = format->priv_class;
    return ff.av_opt_find(&search, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// Options that describe raw input (rates, sizes, formats) belong to the
// demuxer; each comes from the last occurrence of its per-stream list.
void StoreDemuxerOptions(const OptionsContext& ctx, const AVInputFormat* forced_format) {
    // sample_rate, video_size and pixel_format are stored whenever given. channels and framerate
    // are stored only when the forced demuxer declares that option, so without -f they are never
    // set here.
    AVDictionary** format_opts = ctx.group->format_opts.Address();
    if (const SpecifierValue* rate = LastOccurrence(ctx.audio_sample_rate)) {
        ff.av_dict_set(format_opts, "sample_rate", std::to_string(rate->i).c_str(), 0);
    }
    if (const SpecifierValue* channels = LastOccurrence(ctx.audio_channels);
        channels != nullptr && PrivateClassKnows(forced_format, "channels")) {
        ff.av_dict_set(format_opts, "channels", std::to_string(channels->i).c_str(), 0);
    }
    if (const SpecifierValue* rate = LastOccurrence(ctx.frame_rates);
        rate != nullptr && PrivateClassKnows(forced_format, "framerate")) {
        ff.av_dict_set(format_opts, "framerate", rate->str.c_str(), 0);
    }
    if (const SpecifierValue* size = LastOccurrence(ctx.frame_sizes)) {
        ff.av_dict_set(format_opts, "video_size", size->str.c_str(), 0);
    }
    if (const SpecifierValue* format = LastOccurrence(ctx.pixel_formats)) {
        ff.av_dict_set(format_opts, "pixel_format", format->str.c_str(), 0);
    }
}

// -c:v, -c:a and -c:s of an input force the demuxer's codec ids.
void ForceDecoders(TCustomFFmpegOpt& task, const OptionsContext& ctx, AVFormatContext* ic) {
    // Each lookup matches the option for one media type letter. A type with no -c entry gets a
    // null codec and AV_CODEC_ID_NONE, which clears anything forced earlier on this context.
    const std::string* video = MatchPerTypeOption(ctx.codec_names, "v");
    const std::string* audio = MatchPerTypeOption(ctx.codec_names, "a");
    const std::string* subtitle = MatchPerTypeOption(ctx.codec_names, "s");
    ic->video_codec = video ? FindCodec(task, *video, AVMEDIA_TYPE_VIDEO, false) : nullptr;
    ic->audio_codec = audio ? FindCodec(task, *audio, AVMEDIA_TYPE_AUDIO, false) : nullptr;
    ic->subtitle_codec =
        subtitle ? FindCodec(task, *subtitle, AVMEDIA_TYPE_SUBTITLE, false) : nullptr;
    ic->video_codec_id = ic->video_codec ? ic->video_codec->id : AV_CODEC_ID_NONE;
    ic->audio_codec_id = ic->audio_codec ? ic->audio_codec->id : AV_CODEC_ID_NONE;
    ic->subtitle_codec_id = ic->subtitle_codec ? ic->subtitle_codec->id : AV_CODEC_ID_NONE;
}

const SpecifierValue* Match(TCustomFFmpegOpt& task, AVFormatContext* ic, AVStream* st,
                            const SpecifierList& list) {
    return MatchPerStreamOption(task, ic, st, list);
}

// The decoding context of a stream, filled from the stream's parameters.
CodecContextPtr NewDecoderContext(TCustomFFmpegOpt& task, const AVCodec* decoder, AVStream* st) {
    // Parameters are copied from codecpar into the new context. pkt_timebase is set from the
    // stream so the decoder reads packet timestamps in the stream's own time base.
    CodecContextPtr codec_ctx(ff.avcodec_alloc_context3(decoder));
    if (!codec_ctx) {
        task.RaiseError("av_mallocz() failed");
    }
    const int result = ff.avcodec_parameters_to_context(codec_ctx.get(), st->codecpar);
    if (result < 0) {
        task.RaiseError(ErrorText("avcodec_parameters_to_context", result));
    }
    codec_ctx->pkt_timebase = st->time_base;
    return codec_ctx;
}

void AddVideoStreamFields(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* ic,
                          InputStream& ist) {
    AVStream* st = ist.stream;
    if (ist.decoder == nullptr) {
        ist.decoder = ff.avcodec_find_decoder(st->codecpar->codec_id);
    }
    const AVCodecContext* codec_ctx = ist.codec_ctx.get();
    // The last_* fields start from the probed context values, so the first decoded frame can be
    // compared against them.
    ist.last_height = codec_ctx->height;
    ist.last_width = codec_ctx->width;
    ist.last_pix_fmt = codec_ctx->pix_fmt;
    if (const SpecifierValue* rate = Match(task, ic, st, ctx.frame_rates)) {
        // A per-stream -r is parsed into forced_frame_rate; a value that does not parse raises an
        // error naming the text.
        if (ff.av_parse_video_rate(&ist.forced_frame_rate, rate->str.c_str()) < 0) {
            task.RaiseErrorFmt("Error parsing framerate %s.", rate->str.c_str());
        }
    }
    // -1 stands for "not set" when no per-stream option matches.
    ist.top_field_first = -1;
    if (const SpecifierValue* top = Match(task, ic, st, ctx.top_field_first)) {
        ist.top_field_first = top->i;
    }
}

void AddAudioStreamFields(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* ic,
                          InputStream& ist) {
    AVStream* st = ist.stream;
    // INT_MAX lets a layout be guessed for any channel count unless -guess_layout_max lowers the
    // limit.
    ist.guess_layout_max = INT_MAX;
    if (const SpecifierValue* max = Match(task, ic, st, ctx.guess_layout_max)) {
        ist.guess_layout_max = max->i;
    }
    // The guess runs before the last_* copy, so last_channel_layout holds the guessed layout when
    // one was made. The boolean result is not used here.
    GuessInputChannelLayout(task, ist);
    const AVCodecContext* codec_ctx = ist.codec_ctx.get();
    ist.last_sample_fmt = codec_ctx->sample_fmt;
    ist.last_sample_rate = codec_ctx->sample_rate;
    ist.last_channels = codec_ctx->ch_layout.nb_channels;
    if (ff.av_channel_layout_copy(&ist.last_channel_layout, &codec_ctx->ch_layout) < 0) {
        task.RaiseError("av_mallocz() failed");
    }
}

// The dump name: "file:" names and plain paths are local files; anything
// whose part before the first ":" is a protocol name is a URL. A drive-like
// single letter before ":" counts as a local name.
bool IsUrl(std::string_view name) {
    const std::size_t colon = name.find(':');
    // colon == 0 means an empty prefix, which is not a protocol name.
    if (colon == std::string_view::npos || colon == 1 || name.substr(0, 5) == "file:") {
        return false;
    }
    if (colon == 0) {
        return false;
    }
    for (const char c : name.substr(0, colon)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
            return false;  // a path that holds ":" further on, e.g. /tmp/a:b
        }
    }
    return true;
}

// Declared ahead because OpenInputFile, outside this namespace block, calls it while it is defined
// further down.
int AddOpenedFile(TCustomFFmpegOpt& task, OptionsContext& ctx, const std::string& file_name,
                  InputFormatContextPtr ic, std::int64_t timestamp);

}  // namespace

const AVCodec* FindCodec(TCustomFFmpegOpt& task, const std::string& name, AVMediaType type,
                         bool encoder) {
    const char* kind = CoderKind(encoder);
    // The exact coder name is tried first. Failing that, the name is read as a codec descriptor
    // name and the default coder for that codec id is used, and the match is logged at verbose
    // level.
    const AVCodec* codec = encoder ? ff.avcodec_find_encoder_by_name(name.c_str())
                                   : ff.avcodec_find_decoder_by_name(name.c_str());
    if (codec == nullptr) {
        if (const AVCodecDescriptor* descriptor = ff.avcodec_descriptor_get_by_name(name.c_str())) {
            codec = encoder ? ff.avcodec_find_encoder(descriptor->id)
                            : ff.avcodec_find_decoder(descriptor->id);
            if (codec != nullptr) {
                LogFmt(&task, llVerbose, "Matched %s \"%s\" for codec \"%s\".", kind, codec->name,
                       descriptor->name);
            }
        }
    }
    if (codec == nullptr) {
        task.RaiseErrorFmt("Unknown %s \"%s\"", kind, name.c_str());
    }
    // A coder that exists but has another media type is rejected, e.g. an audio decoder given for
    // a video stream.
    if (codec->type != type) {
        task.RaiseErrorFmt("Invalid %s type \"%s\"", kind, name.c_str());
    }
    return codec;
}

const AVCodec* ChooseDecoder(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* ic,
                             AVStream* st) {
    // A matching -c for this stream wins and also rewrites codecpar->codec_id, so probing and the
    // decoder context both see the forced codec. Otherwise the default decoder for the stream's
    // existing id is returned, which may be null.
    if (const SpecifierValue* name = Match(task, ic, st, ctx.codec_names)) {
        const AVCodec* codec = FindCodec(task, name->str, st->codecpar->codec_type, false);
        st->codecpar->codec_id = codec->id;
        return codec;
    }
    return ff.avcodec_find_decoder(st->codecpar->codec_id);
}

// Returns true when the layout was already known or was guessed, and false when no guess was made.
// Example: a 2-channel stream with unspecified order and the default limit gets the default
// 2-channel layout. With -guess_layout_max 1 the same stream keeps its unspecified layout.
bool GuessInputChannelLayout(TCustomFFmpegOpt& task, InputStream& ist) {
    AVCodecContext* codec_ctx = ist.codec_ctx.get();
    if (codec_ctx->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        return true;
    }
    const int channels = codec_ctx->ch_layout.nb_channels;
    if (channels > ist.guess_layout_max) {
        return false;
    }
    AVChannelLayout guessed{};
    ff.av_channel_layout_default(&guessed, channels);
    // A channel count with no default layout, or a count of zero, leaves both layouts untouched.
    if (guessed.order == AV_CHANNEL_ORDER_UNSPEC || guessed.nb_channels == 0) {
        ff.av_channel_layout_uninit(&guessed);
        return false;
    }
    // The stream's parameters and its decoding context describe the same
    // stream: both get the layout.
    ff.av_channel_layout_uninit(&codec_ctx->ch_layout);
    ff.av_channel_layout_copy(&codec_ctx->ch_layout, &guessed);
    ff.av_channel_layout_uninit(&ist.stream->codecpar->ch_layout);
    ff.av_channel_layout_copy(&ist.stream->codecpar->ch_layout, &guessed);
    char description[256] = {};
    ff.av_channel_layout_describe(&guessed, description, sizeof description);
    ff.av_channel_layout_uninit(&guessed);
    LogFmt(&task, llWarning, "Guessed Channel Layout for  Input Stream #%d.%d : %s", ist.file_index,
           ist.stream->index, description);
    return true;
}

void AddInputStreams(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* ic) {
    // The file's index is the current file count, because its InputFile is appended only after all
    // its streams are added.
    const int file_index = static_cast<int>(task.input_files.size());
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        InputStream& ist = *task.input_streams.emplace_back(std::make_unique<InputStream>());
        ist.stream = st;
        ist.file_index = file_index;
        // Every stream starts discarded, both in the task's record and in the demuxer.
        ist.discard = 1;
        st->discard = AVDISCARD_ALL;

        ist.ts_scale = 1.0;
        if (const SpecifierValue* scale = Match(task, ic, st, ctx.ts_scale)) {
            ist.ts_scale = scale->dbl;
        }
        // The tag is matched now but applied only after the decoder context exists, since
        // NewDecoderContext copies codecpar and would not carry a later change.
        const SpecifierValue* tag = Match(task, ic, st, ctx.codec_tags);

        ist.decoder = ChooseDecoder(task, ctx, ic, st);
        ist.codec_ctx = NewDecoderContext(task, ist.decoder, st);
        if (tag != nullptr) {
            // The tag is written to both the context and codecpar so they stay in agreement.
            const std::uint32_t codec_tag = ParseCodecTag(tag->str);
            ist.codec_ctx->codec_tag = codec_tag;
            st->codecpar->codec_tag = codec_tag;
        }
        // decoder_options receives the codec options from the group that apply to this stream and
        // decoder.
        ist.decoder_options.Reset(FilterCodecOptions(ctx.group->codec_opts.Get(),
                                                     st->codecpar->codec_id, ic, st, ist.decoder));

        ist.reinit_filter = -1;
        if (const SpecifierValue* reinit = Match(task, ic, st, ctx.reinit_filter)) {
            ist.reinit_filter = reinit->i;
        }
        ist.filter_rescale_remainder = kNoTimestamp;

        switch (st->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                AddVideoStreamFields(task, ctx, ic, ist);
                break;
            case AVMEDIA_TYPE_AUDIO:
                AddAudioStreamFields(task, ctx, ic, ist);
                break;
            case AVMEDIA_TYPE_DATA:
            case AVMEDIA_TYPE_SUBTITLE:
                // Data and subtitle streams fall back to the default decoder for their codec id
                // when ChooseDecoder found none.
                if (ist.decoder == nullptr) {
                    ist.decoder = ff.avcodec_find_decoder(st->codecpar->codec_id);
                }
                if (const SpecifierValue* fix = Match(task, ic, st, ctx.fix_sub_duration)) {
                    ist.fix_sub_duration = fix->i;
                }
                break;
            case AVMEDIA_TYPE_ATTACHMENT:
            case AVMEDIA_TYPE_UNKNOWN:
                break;
            default:
                // Any media type not listed above raises an error.
                task.RaiseError("Never occur");
        }
    }
}

bool CheckFileOverwrite(TCustomFFmpegOpt& task, const std::string& file_name) {
    // Overwriting is allowed outright only when overwrite_output is set and never_overwrite is
    // not.
    if (task.overwrite_output != 0 && task.never_overwrite == 0) {
        return true;
    }
    // URLs are never checked for existence.
    if (IsUrl(file_name)) {
        return true;
    }
    if (ff.avio_check(ToMediaFileName(file_name).c_str(), 0) < 0) {
        return true;  // not there (or not reachable): nothing to lose
    }
    // An existing local file is kept. The warning goes to LastError and the log, and the caller is
    // told to skip writing.
    task.LastError = "File \"" + file_name + "\" already exists. Ignore.";
    Log(&task, llWarning, task.LastError);
    return false;
}

void CheckOptionsConsumed(TCustomFFmpegOpt& task, const AVDictionary* dict) {
    // An empty key with AV_DICT_IGNORE_SUFFIX matches any entry. The options the demuxer consumed
    // were removed from the dictionary during opening, so any entry here was not recognised. Only
    // the first such entry is reported.
    const AVDictionaryEntry* entry = ff.av_dict_get(dict, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (entry == nullptr) {
        return;
    }
    const std::string message = std::string("Option ") + entry->key + " not found.";
    // Under StrictOptions a leftover option raises an error. Otherwise it only sets LastError and
    // logs a warning.
    if (task.StrictOptions) {
        task.RaiseError(message);
    }
    task.LastError = message;
    Log(&task, llWarning, message);
}

void DumpAttachment(TCustomFFmpegOpt& task, AVStream* st, const std::string& file_name) {
    // The file's record is already appended when this runs, so its index is the count minus one.
    const int file_index = static_cast<int>(task.input_files.size()) - 1;
    const AVCodecParameters* par = st->codecpar;
    if (par->extradata == nullptr || par->extradata_size <= 0) {
        LogFmt(&task, llWarning, "No extradata to dump in stream #%d:%d.", file_index, st->index);
        return;
    }
    std::string name = file_name;
    // With no name given in -dump_attachment, the stream's "filename" metadata tag supplies it,
    // and a missing or empty tag raises an error.
    if (name.empty()) {
        const AVDictionaryEntry* tag = ff.av_dict_get(st->metadata, "filename", nullptr, 0);
        if (tag == nullptr || tag->value[0] == '\0') {
            task.RaiseErrorFmt("No filename specified and no \"filename\" tag in stream #%d:%d.",
                               file_index, st->index);
        }
        name = tag->value;
    }
    if (!CheckFileOverwrite(task, name)) {
        return;
    }
    // The write timer is armed before opening and again before writing, so the output interrupt
    // callback watches each blocking step.
    task.ArmWriteTimer();
    const AVIOInterruptCB interrupt = task.OutputInterrupt();
    AVIOContext* raw = nullptr;
    if (ff.avio_open2(&raw, ToMediaFileName(name).c_str(), AVIO_FLAG_WRITE, &interrupt, nullptr) <
        0) {
        LogFmt(&task, llError, "Could not open file %s for writing.", name.c_str());
        return;
    }
    const IOContextPtr out(raw);
    task.ArmWriteTimer();
    ff.avio_write(out.get(), par->extradata, par->extradata_size);
    // The flush pushes the buffered extradata out before out goes out of scope at the end of the
    // function.
    ff.avio_flush(out.get());
}

int OpenInputFile(TCustomFFmpegOpt& task, OptionsContext& ctx, const std::string& options_text,
                  const std::string& file_name, const std::string& presets_text) {
    // A negative result from option parsing is returned unchanged, before anything is allocated.
    int result = ParseFileOptions(task, ctx, options_text, "input file", presets_text);
    if (result < 0) {
        return result;
    }

    const AVInputFormat* forced_format = nullptr;
    if (!ctx.format.empty()) {
        forced_format = ff.av_find_input_format(ctx.format.c_str());
        if (forced_format == nullptr) {
            return task.ReturnError(AVERROR(EINVAL), "Unknown input format: \"" + ctx.format + "\"",
                                    llFatal);
        }
    }

    InputFormatContextPtr ic(ff.avformat_alloc_context());
    if (!ic) {
        return task.ReturnError(AVERROR(ENOMEM), "avformat_alloc_context() failed", llFatal);
    }
    // Demuxer options and forced codec ids must be on the context before avformat_open_input,
    // which reads them while opening.
    StoreDemuxerOptions(ctx, forced_format);
    ForceDecoders(task, ctx, ic.get());
    ic->flags |= AVFMT_FLAG_NONBLOCK;
    // The non-blocking flag and the task's interrupt callback let a read timeout break out of
    // blocking demuxer calls.
    ic->interrupt_callback = task.InputInterrupt();

    // avformat_open_input frees the context when it fails.
    const std::string media_name = ToMediaFileName(file_name);
    // The raw pointer is released to the call and taken back afterwards, so the smart pointer
    // never frees a context the call has already freed. On failure the call leaves raw null.
    AVFormatContext* raw = ic.release();
    task.ArmReadTimer();
    result = ff.avformat_open_input(&raw, media_name.c_str(), forced_format,
                                    ctx.group->format_opts.Address());
    ic.reset(raw);
    if (result < 0) {
        return task.ReturnError(result, ErrorText(file_name, result), llFatal);
    }
    CheckOptionsConsumed(task, ctx.group->format_opts.Get());

    // Forced decoders set the streams' codec ids before probing.
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        // ChooseDecoder is called here for its side effect of rewriting codec ids from -c, and its
        // result is not kept.
        ChooseDecoder(task, ctx, ic.get(), ic->streams[i]);
    }
    {
        // probe_options holds one codec-option dictionary per stream, kept alive for the
        // avformat_find_stream_info call.
        StreamDictionaries probe_options = StreamInfoOptions(ic.get(), ctx.group->codec_opts.Get());
        if (task.OnBeforeFindStreamInfo) {
            task.OnBeforeFindStreamInfo(task, ic.get());
        }
        task.ArmReadTimer();
        result = ff.avformat_find_stream_info(ic.get(), probe_options.data());
        if (result < 0) {
            ic.reset();
            return task.ReturnError(result, file_name + ": could not find codec parameters",
                                    llFatal);
        }
    }

    // The seek target is -ss shifted by the container's start time. Example: -ss 10 s (10000000)
    // with a start_time of 1400000 gives 11400000, i.e. 11.4 s.
    std::int64_t timestamp = ctx.start_time;
    if (ic->start_time != AV_NOPTS_VALUE) {
        timestamp += ic->start_time;
    }
    // Only an explicit -ss seeks. A failed seek is only a warning and opening continues.
    if (ctx.start_time != 0) {
        task.ArmReadTimer();
        if (ff.avformat_seek_file(ic.get(), -1, INT64_MIN, timestamp, timestamp, 0) < 0) {
            LogFmt(&task, llWarning, "%s: could not seek to position %0.3f", file_name.c_str(),
                   static_cast<double>(timestamp) / AV_TIME_BASE);
        }
    }

    // The streams point into the format context: should anything below be
    // raised, the streams and the file go with it, so that nothing of this
    // file stays behind.
    const std::size_t first_stream = task.input_streams.size();
    const std::size_t file_count = task.input_files.size();
    const std::int64_t input_duration = task.InputDuration;
    try {
        return AddOpenedFile(task, ctx, file_name, std::move(ic), timestamp);
    } catch (...) {
        // resize drops only the entries appended by AddOpenedFile, because both counts were taken
        // before it ran.
        task.input_files.resize(file_count);
        task.input_streams.resize(first_stream);
        task.InputDuration = input_duration;
        throw;
    }
}

namespace {

// -t wins over -to; -to is an end position on the input, so it counts from -ss.
std::int64_t InputRecordingTime(TCustomFFmpegOpt& task, const OptionsContext& ctx) {
    // INT64_MAX means the option was not given. Example: -ss 5 s with -to 20 s gives 15 s of
    // input.
    if (ctx.stop_time == INT64_MAX) {
        return ctx.recording_time;
    }
    if (ctx.recording_time != INT64_MAX) {
        Log(&task, llWarning, "-t and -to cannot be used together; using -t.");
        return ctx.recording_time;
    }
    // A -to at or before -ss would give no time, so it is dropped and the input is not cut.
    if (ctx.stop_time <= ctx.start_time) {
        Log(&task, llWarning, "-to value smaller than -ss; ignoring -to.");
        return INT64_MAX;
    }
    return ctx.stop_time - ctx.start_time;
}

int AddOpenedFile(TCustomFFmpegOpt& task, OptionsContext& ctx, const std::string& file_name,
                  InputFormatContextPtr ic, std::int64_t timestamp) {
    const std::size_t first_stream = task.input_streams.size();
    // first_stream is read before the streams are appended, so it is the index of this file's
    // first InputStream.
    AddInputStreams(task, ctx, ic.get());

    const int file_index = static_cast<int>(task.input_files.size());
    ff.av_dump_format(ic.get(), file_index, file_name.c_str(), 0);

    // An input cut by -t or -to is expected to last only until its cut.
    const std::int64_t recording_time = InputRecordingTime(task, ctx);
    if (ic->duration != AV_NOPTS_VALUE) {
        // The task's InputDuration keeps the longest readable span of all inputs so far. Example:
        // a 60 s file with -ss 10 s and -t 20 s gives min(50 s, 20 s) = 20 s.
        const std::int64_t readable = std::min(ic->duration - ctx.start_time, recording_time);
        if (readable > task.InputDuration) {
            task.InputDuration = readable;
        }
    }

    InputFile& file = *task.input_files.emplace_back(std::make_unique<InputFile>());
    file.first_stream = static_cast<std::int32_t>(first_stream);
    file.stream_count = static_cast<std::int32_t>(ic->nb_streams);
    file.native_rate = ctx.native_rate;
    // Without -copyts the seek target is subtracted so the file's timestamps start near
    // -itsoffset. Example: timestamp 11.4 s with no -itsoffset gives ts_offset -11.4 s and
    // time_origin 0. With -copyts, ts_offset stays 0 and time_origin is 11.4 s.
    file.ts_offset =
        task.copy_timestamps != 0 ? ctx.input_ts_offset : ctx.input_ts_offset - timestamp;
    file.time_origin = timestamp + file.ts_offset;
    file.seeked = ctx.start_time != 0 ? 1 : 0;
    file.recording_time = recording_time;
    // Ownership of the format context moves into the file record, so opened stays valid for as
    // long as the record exists.
    file.ctx = std::move(ic);

    AVFormatContext* opened = file.ctx.get();
    for (const SpecifierValue& dump : ctx.dump_attachment) {
        for (unsigned i = 0; i < opened->nb_streams; ++i) {
            // Every stream that matches a -dump_attachment specifier is written out, so a single
            // specifier can dump several streams.
            if (CheckStreamSpecifier(opened, opened->streams[i], dump.specifier.c_str()) == 1) {
                DumpAttachment(task, opened->streams[i], dump.str);
            }
        }
    }
    return file_index;
}

}  // namespace

}  // namespace tavrin
