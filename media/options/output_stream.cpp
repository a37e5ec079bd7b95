/*
 * Creates the output streams of an output file from the parsed options. NewOutputStream adds the
 * AVStream, appends a heap-held OutputStream to task.output_streams, picks the encoder and applies
 * the options shared by every type. NewVideoStream, NewAudioStream, NewSubtitleStream,
 * NewDataStream and NewAttachmentStream each call it first and then apply their own type's options
 * to the same record. Every per-stream option is looked up through Match, which resolves the
 * option's specifier list against the record's AVStream, so the stream's codec type must be set
 * before the first lookup. The codec context is made twice: once without an encoder so
 * ChooseEncoder can record a codec id, then again from the chosen encoder's defaults with that id
 * kept.
 */
#include "media/options/output_stream.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "media/options/ff_options.h"
#include "media/options/file_options.h"
#include "media/options/input_file.h"
#include "media/options/stream_options.h"
#include "media/options/value_parsers.h"

namespace tavrin {

namespace {

// Rate-control quantiser per quality unit of the encoders' global quality.
constexpr double kQp2Lambda = 118.0;

// Resolves a per-stream option for this output stream's AVStream; callers treat a null result as
// the option not given for this stream.
const SpecifierValue* Match(TCustomFFmpegOpt& task, AVFormatContext* oc, const OutputStream& ost,
                            const SpecifierList& list) {
    return MatchPerStreamOption(task, oc, ost.stream, list);
}

// Same lookup, giving the string member of the matched value; a null match passes through so
// callers can test whether the option is present.
const std::string* MatchString(TCustomFFmpegOpt& task, AVFormatContext* oc, const OutputStream& ost,
                               const SpecifierList& list) {
    const SpecifierValue* value = Match(task, oc, ost, list);
    return value != nullptr ? &value->str : nullptr;
}

// Allocates a codec context with the encoder's defaults, or with none when encoder is null, and
// stamps the media type on it; a failed allocation raises an error.
CodecContextPtr NewCodecContext(TCustomFFmpegOpt& task, const AVCodec* encoder, AVMediaType type) {
    CodecContextPtr codec_ctx(ff.avcodec_alloc_context3(encoder));
    if (!codec_ctx) {
        task.RaiseError("av_mallocz() failed");
    }
    codec_ctx->codec_type = type;
    return codec_ctx;
}

// Splits a comma-separated list and allocates one bitstream filter context per name, appended to
// ost.bitstream_filters in list order, so "a,b" gives a context for a, then one for b. An unknown
// name raises an error that names it.
void AddBitstreamFilters(TCustomFFmpegOpt& task, OutputStream& ost, const std::string& list) {
    std::string_view rest = list;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string name(rest.substr(0, comma));
        // After the last piece find returns npos, so rest becomes empty and the loop ends;
        // otherwise rest skips past the comma.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (name.empty()) {
            continue;  // "a,,b" and a trailing "," name no filter
        }
        const AVBitStreamFilter* filter = ff.av_bsf_get_by_name(name.c_str());
        if (filter == nullptr) {
            task.RaiseErrorFmt("Unknown bitstream filter \"%s\"", name.c_str());
        }
        AVBSFContext* bsf = nullptr;
        if (ff.av_bsf_alloc(filter, &bsf) < 0) {
            task.RaiseError("av_mallocz() failed");
        }
        ost.bitstream_filters.emplace_back(bsf);
    }
}

// The scaler flags the file's scaler options hold.
std::int64_t ScalerFlags(const OptionGroup* group) {
    // Bicubic is kept when the group is absent or holds no scaler options.
    std::int64_t flags = SWS_BICUBIC;
    if (group != nullptr && group->sws_opts != nullptr) {
        ff.av_opt_get_int(group->sws_opts.get(), "sws_flags", 0, &flags);
    }
    return flags;
}

void CopyDictionary(Dictionary& target, const AVDictionary* source) {
    // Emptied first, so a null source leaves the target empty rather than keeping its old entries.
    target.Reset();
    if (source != nullptr) {
        ff.av_dict_copy(target.Address(), source, 0);
    }
}

// Parses "start,end,q" triples separated by '/' into codec_ctx->rc_override, growing the array by
// one entry per triple. A positive q sets a fixed quantiser, e.g. "0,99,4" gives qscale 4 and
// quality factor 1; zero or negative q gives qscale 0 and a factor of -q/100, so "100,199,-50"
// gives 0.5.
void ParseRateControlOverrides(TCustomFFmpegOpt& task, AVCodecContext* codec_ctx,
                               const std::string& text) {
    std::string_view rest = text;
    int count = 0;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string piece(rest.substr(0, slash));
        int start = 0;
        int end = 0;
        int q = 0;
        // Every piece must hold all three integers; an empty piece, such as the one after a
        // trailing '/', fails here.
        if (std::sscanf(piece.c_str(), "%d,%d,%d", &start, &end, &q) != 3) {
            task.RaiseError("error parsing rc_override");
        }
        // Reallocating the existing array keeps the entries already parsed.
        void* grown = ff.av_realloc(codec_ctx->rc_override,
                                    sizeof(RcOverride) * static_cast<std::size_t>(count + 1));
        if (grown == nullptr) {
            task.RaiseError("av_mallocz() failed");
        }
        codec_ctx->rc_override = static_cast<RcOverride*>(grown);
        RcOverride& entry = codec_ctx->rc_override[count];
        entry.start_frame = start;
        entry.end_frame = end;
        if (q > 0) {
            entry.qscale = q;
            entry.quality_factor = 1.0f;
        } else {
            entry.qscale = 0;
            entry.quality_factor = static_cast<float>(-q) / 100.0f;
        }
        ++count;
        // The count is updated after each entry, so the array size and rc_override_count agree
        // even when a later piece fails.
        codec_ctx->rc_override_count = count;
        if (slash == std::string_view::npos) {
            break;
        }
        rest = rest.substr(slash + 1);
    }
}

// A zero-filled table of 64 16-bit coefficients from the library allocator; a failed allocation
// raises an error naming the matrix kind.
std::uint16_t* NewMatrix(TCustomFFmpegOpt& task, const char* what) {
    auto* matrix = static_cast<std::uint16_t*>(ff.av_mallocz(sizeof(std::uint16_t) * 64));
    if (matrix == nullptr) {
        task.RaiseErrorFmt("Could not allocate memory for %s matrix.", what);
    }
    return matrix;
}

}  // namespace

// Picks the encoder from the codec option for this stream. With none given, the codec is guessed
// from the output format and file name and its encoder looked up, which may find none; "copy"
// marks the stream as copied with no encoder; any other name is resolved through FindCodec for
// this media type. The chosen codec id is also written to the stream's parameters.
void ChooseEncoder(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc,
                   OutputStream& ost) {
    const AVMediaType type = ost.codec_ctx->codec_type;
    const std::string* name = MatchString(task, oc, ost, ctx.codec_names);
    if (name == nullptr) {
        const AVCodecID id = ff.av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
        ost.codec_ctx->codec_id = id;
        ost.encoder = ff.avcodec_find_encoder(id);
    } else if (*name == "copy") {
        ost.stream_copy = 1;
        ost.encoder = nullptr;
    } else {
        ost.encoder = FindCodec(task, *name, type, true);
        ost.codec_ctx->codec_id = ost.encoder->id;
    }
    ost.stream->codecpar->codec_id = ost.codec_ctx->codec_id;
}

// Builds the record shared by all stream types in a fixed order: the stream and its id, the record
// appended to task.output_streams, the encoder choice, the codec options filtered for that
// encoder, a fresh codec context from the encoder's defaults, then the generic per-stream options.
// The returned reference stays valid as the vector grows, since the record lives on the heap.
OutputStream& NewOutputStream(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc,
                              AVMediaType type, int source_index) {
    AVStream* st = ff.avformat_new_stream(oc, nullptr);
    if (st == nullptr) {
        task.RaiseError("Could not alloc stream.");
    }
    // Index of the new stream in the file; stream ids are positional, so the third stream (k = 2)
    // takes stream_ids[2] when at least three ids were given.
    const int k = static_cast<int>(oc->nb_streams) - 1;
    if (k < static_cast<int>(ctx.stream_ids.size())) {
        st->id = ctx.stream_ids[static_cast<std::size_t>(k)];
    }
    // Stream specifiers of the per-stream options match on the type.
    st->codecpar->codec_type = type;

    std::unique_ptr<OutputStream> record;
    try {
        record = std::make_unique<OutputStream>();
    } catch (const std::bad_alloc&) {
        task.RaiseError("av_mallocz() failed");
    }
    OutputStream& ost = *record;
    // The count of output files recorded at this point serves as this stream's file index.
    ost.file_index = static_cast<std::int32_t>(task.output_files.size());
    ost.index = k;
    ost.stream = st;
    ost.last_pts = kNoTimestamp;
    ost.last_dts = kNoTimestamp;
    ost.codec_ctx = NewCodecContext(task, nullptr, type);
    // From here the task owns the record; ost keeps referring to it because only the pointer moves
    // into the vector.
    task.output_streams.push_back(std::move(record));

    ChooseEncoder(task, ctx, oc, ost);
    const OptionGroup* group = ctx.group;
    // Only the codec options that apply to this encoder and stream are kept; a copied or
    // encoder-less stream filters against AV_CODEC_ID_NONE.
    ost.encoder_options.Reset(FilterCodecOptions(
        group != nullptr ? group->codec_opts.Get() : nullptr,
        ost.encoder != nullptr ? ost.encoder->id : AV_CODEC_ID_NONE, oc, st, ost.encoder));

    // Start from the encoder's defaults; the codec guessed for a format
    // without a registered encoder is kept for the stream parameters.
    const AVCodecID codec_id = ost.codec_ctx->codec_id;
    ost.codec_ctx = NewCodecContext(task, ost.encoder, type);
    ost.codec_ctx->codec_id = codec_id;

    // No frame limit unless the option is given.
    ost.max_frames = INT64_MAX;
    if (const SpecifierValue* frames = Match(task, oc, ost, ctx.max_frames)) {
        ost.max_frames = frames->i64;
    }
    ost.copy_before_start = -1;
    if (const SpecifierValue* prior = Match(task, oc, ost, ctx.copy_before_start)) {
        ost.copy_before_start = prior->i;
    }
    if (const std::string* filters = MatchString(task, oc, ost, ctx.bitstream_filters)) {
        AddBitstreamFilters(task, ost, *filters);
    }
    if (const std::string* tag = MatchString(task, oc, ost, ctx.codec_tags)) {
        ost.codec_ctx->codec_tag = ParseCodecTag(*tag);
    }
    // The negative default means no fixed quality; a given value of 2.5 sets the qscale flag and
    // global_quality 118 * 2.5 = 295.
    double qscale = -1;
    if (const SpecifierValue* q = Match(task, oc, ost, ctx.qscale)) {
        qscale = q->dbl;
    }
    if (qscale >= 0) {
        ost.codec_ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ost.codec_ctx->global_quality = static_cast<int>(kQp2Lambda * qscale);
    }
    // Formats that take codec headers globally get the global-header flag on the encoder.
    if ((oc->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        ost.codec_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    ost.sws_flags = ScalerFlags(group);
    CopyDictionary(ost.audio_resampler_options, group != nullptr ? group->swr_opts.Get() : nullptr);
    // An encoder whose samples are exactly 24 bits asks the resampler for 24-bit output.
    if (ost.encoder != nullptr && ff.av_get_exact_bits_per_sample(ost.encoder->id) == 24) {
        ff.av_dict_set(ost.audio_resampler_options.Address(), "output_sample_bits", "24", 0);
    }
    CopyDictionary(ost.resample_options, group != nullptr ? group->resample_opts.Get() : nullptr);

    // A negative source index means no input stream feeds this output.
    ost.source_index = source_index;
    if (source_index >= 0) {
        // at() bounds-checks the index; the input stream is then marked as wanted, both in the
        // record and on its AVStream.
        InputStream& ist = *task.input_streams.at(static_cast<std::size_t>(source_index));
        ost.sync_stream = &ist;
        ist.discard = 0;
        ist.stream->discard = AVDISCARD_DEFAULT;
    }
    return ost;
}

void ParseMatrixCoefficients(TCustomFFmpegOpt& task, std::uint16_t* target,
                             const std::string& text) {
    const char* p = text.c_str();
    for (int i = 0; i < 64; ++i) {
        target[i] = static_cast<std::uint16_t>(std::atoi(p));
        if (i == 63) {
            break;
        }
        p = std::strchr(p, ',');
        if (p == nullptr) {
            task.RaiseErrorFmt("Syntax error in matrix \"%s\" at coeff %d", text.c_str(), i);
        }
        ++p;
    }
}

// Adds a video output stream. A frame rate is taken for copied and encoded streams alike; a copied
// stream then takes only the keyframe-copy option and returns, while an encoded one gets size,
// aspect, pixel format, matrices, rate-control overrides, pass settings and its filter
// description.
OutputStream& NewVideoStream(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc,
                             int source_index) {
    OutputStream& ost = NewOutputStream(task, ctx, oc, AVMEDIA_TYPE_VIDEO, source_index);
    AVCodecContext* video = ost.codec_ctx.get();

    if (const std::string* rate = MatchString(task, oc, ost, ctx.frame_rates)) {
        if (ff.av_parse_video_rate(&ost.frame_rate, rate->c_str()) < 0) {
            task.RaiseErrorFmt("Invalid framerate value: %s", rate->c_str());
        }
    }
    if (ost.stream_copy != 0) {
        if (const SpecifierValue* keyframes = Match(task, oc, ost, ctx.copy_initial_nonkeyframes)) {
            ost.copy_initial_nonkeyframes = keyframes->i;
        }
        return ost;
    }

    if (const std::string* size = MatchString(task, oc, ost, ctx.frame_sizes)) {
        // Parsed straight into the codec context's width and height.
        if (ff.av_parse_video_size(&video->width, &video->height, size->c_str()) < 0) {
            task.RaiseErrorFmt("Invalid frame size: %s.", size->c_str());
        }
    }
    if (const std::string* aspect = MatchString(task, oc, ost, ctx.aspect_ratios)) {
        // The ratio's terms are limited to 255 and both must be positive; "16:9" is stored as
        // about 1.778.
        AVRational ratio{0, 0};
        if (ff.av_parse_ratio(&ratio, aspect->c_str(), 255, 0, nullptr) < 0 || ratio.num <= 0 ||
            ratio.den <= 0) {
            task.RaiseErrorFmt("Invalid aspect ratio: %s", aspect->c_str());
        }
        ost.frame_aspect_ratio = static_cast<float>(av_q2d(ratio));
    }
    video->bits_per_raw_sample = task.bits_per_raw_sample;

    if (const std::string* format = MatchString(task, oc, ost, ctx.pixel_formats)) {
        std::string name = *format;
        // A leading '+' asks that the pixel format be kept: "+yuv420p" sets keep_pixel_format and
        // looks up "yuv420p", while a bare "+" only sets the flag.
        if (!name.empty() && name.front() == '+') {
            ost.keep_pixel_format = 1;
            name.erase(0, 1);
        }
        if (!name.empty()) {
            video->pix_fmt = ff.av_get_pix_fmt(name.c_str());
            if (video->pix_fmt == AV_PIX_FMT_NONE) {
                task.RaiseErrorFmt("Unknown pixel format requested: %s.", name.c_str());
            }
        }
    }
    // The stream takes the sample aspect ratio the codec context holds at this point.
    ost.stream->sample_aspect_ratio = video->sample_aspect_ratio;
    // All-intra coding sets a GOP size of zero.
    if (task.all_intra != 0) {
        video->gop_size = 0;
    }

    if (const std::string* intra = MatchString(task, oc, ost, ctx.intra_matrices)) {
        video->intra_matrix = NewMatrix(task, "intra");
        ParseMatrixCoefficients(task, video->intra_matrix, *intra);
    }
    if (const std::string* inter = MatchString(task, oc, ost, ctx.inter_matrices)) {
        video->inter_matrix = NewMatrix(task, "inter");
        ParseMatrixCoefficients(task, video->inter_matrix, *inter);
    }
    if (const std::string* overrides = MatchString(task, oc, ost, ctx.rc_overrides)) {
        ParseRateControlOverrides(task, video, *overrides);
    }
    // The option counts bits while the codec field counts the bits above eight, so 10 becomes 2.
    video->intra_dc_precision = task.intra_dc_precision - 8;
    if (task.compute_psnr != 0) {
        video->flags |= AV_CODEC_FLAG_PSNR;
    }

    // Pass bits: 1 selects the first pass, 2 the second, 3 both; each sets the codec flag and
    // appends the matching "+pass" flag to the encoder options.
    if (const SpecifierValue* pass = Match(task, oc, ost, ctx.passes)) {
        if ((pass->i & 1) != 0) {
            video->flags |= AV_CODEC_FLAG_PASS1;
            ff.av_dict_set(ost.encoder_options.Address(), "flags", "+pass1", AV_DICT_APPEND);
        }
        if ((pass->i & 2) != 0) {
            video->flags |= AV_CODEC_FLAG_PASS2;
            ff.av_dict_set(ost.encoder_options.Address(), "flags", "+pass2", AV_DICT_APPEND);
        }
    }
    if (const std::string* prefix = MatchString(task, oc, ost, ctx.pass_log_prefixes)) {
        ost.pass_log_prefix = *prefix;
    }
    if (const std::string* keys = MatchString(task, oc, ost, ctx.forced_key_frames)) {
        ost.forced_key_spec = *keys;
    }
    if (const SpecifierValue* force = Match(task, oc, ost, ctx.force_fps)) {
        ost.force_fps = force->i;
    }
    ost.top_field_first = -1;
    if (const SpecifierValue* top = Match(task, oc, ost, ctx.top_field_first)) {
        ost.top_field_first = top->i;
    }
    const std::string* filter = MatchString(task, oc, ost, ctx.filters);
    // Without a filter option the video goes through the "null" filter.
    ost.filter_desc = filter != nullptr ? *filter : "null";
    return ost;
}

// Adds an audio output stream; a copied stream returns once its type is set, an encoded one takes
// channel count, sample format, sample rate, filter description and the channel maps that apply to
// it.
OutputStream& NewAudioStream(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc,
                             int source_index) {
    OutputStream& ost = NewOutputStream(task, ctx, oc, AVMEDIA_TYPE_AUDIO, source_index);
    AVCodecContext* audio = ost.codec_ctx.get();
    audio->codec_type = AVMEDIA_TYPE_AUDIO;
    if (ost.stream_copy != 0) {
        return ost;
    }

    if (const SpecifierValue* channels = Match(task, oc, ost, ctx.audio_channels)) {
        // The resampler makes at most 64 channels; 0 leaves the count as it is.
        constexpr int kMostChannels = 64;
        if (channels->i < 0 || channels->i > kMostChannels) {
            task.RaiseErrorFmt("The value for -ac (%d) is out of range: from 0 to %d channels",
                               channels->i, kMostChannels);
        }
        // The previous layout is released before the count-only layout replaces it.
        ff.av_channel_layout_uninit(&audio->ch_layout);
        audio->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        audio->ch_layout.nb_channels = channels->i;
    }
    if (const std::string* format = MatchString(task, oc, ost, ctx.sample_formats)) {
        audio->sample_fmt = ff.av_get_sample_fmt(format->c_str());
        if (audio->sample_fmt == AV_SAMPLE_FMT_NONE) {
            task.RaiseErrorFmt("Invalid sample format \"%s\"", format->c_str());
        }
    }
    if (const SpecifierValue* rate = Match(task, oc, ost, ctx.audio_sample_rate)) {
        audio->sample_rate = rate->i;
    }
    const std::string* filter = MatchString(task, oc, ost, ctx.filters);
    ost.filter_desc = filter != nullptr ? *filter : "anull";

    // The input stream feeding this output, against whose file and stream index the channel maps
    // are matched.
    const InputStream* source =
        source_index >= 0 ? task.input_streams[static_cast<std::size_t>(source_index)].get()
                          : nullptr;
    // A map applies when it is muted (file index -1) or names this stream's source, and its output
    // file and stream are -1 (any) or equal this stream's. Applicable maps append their channel
    // index in order, up to kMaxChannelMap entries; each one beyond that is logged as fatal.
    for (const AudioChannelMap& map : ctx.channel_maps) {
        const bool muted = map.file_idx == -1;
        const bool from_source = source != nullptr && map.file_idx == source->file_index &&
                                 map.stream_idx == source->stream->index;
        if ((muted || from_source) &&
            (map.out_file_idx == -1 || map.out_file_idx == ost.file_index) &&
            (map.out_stream_idx == -1 || map.out_stream_idx == ost.index)) {
            if (ost.channel_map_count < kMaxChannelMap) {
                ost.channel_map[static_cast<std::size_t>(ost.channel_map_count++)] =
                    map.channel_idx;
            } else {
                LogFmt(&task, llFatal, "Max channel mapping for output %d.%d reached",
                       ost.file_index, ost.index);
            }
        }
    }
    return ost;
}

// Adds a subtitle output stream; the keyframe-copy option is read for copied and encoded streams
// alike, the frame size only when encoding.
OutputStream& NewSubtitleStream(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc,
                                int source_index) {
    OutputStream& ost = NewOutputStream(task, ctx, oc, AVMEDIA_TYPE_SUBTITLE, source_index);
    ost.codec_ctx->codec_type = AVMEDIA_TYPE_SUBTITLE;
    if (const SpecifierValue* keyframes = Match(task, oc, ost, ctx.copy_initial_nonkeyframes)) {
        ost.copy_initial_nonkeyframes = keyframes->i;
    }
    if (ost.stream_copy == 0) {
        if (const std::string* size = MatchString(task, oc, ost, ctx.frame_sizes)) {
            if (ff.av_parse_video_size(&ost.codec_ctx->width, &ost.codec_ctx->height,
                                       size->c_str()) < 0) {
                task.RaiseErrorFmt("Invalid frame size: %s.", size->c_str());
            }
        }
    }
    return ost;
}

// Data streams can only be copied; an encoder choice raises an error.
OutputStream& NewDataStream(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc,
                            int source_index) {
    OutputStream& ost = NewOutputStream(task, ctx, oc, AVMEDIA_TYPE_DATA, source_index);
    if (ost.stream_copy == 0) {
        task.RaiseError("Data stream encoding not supported yet (only streamcopy)");
    }
    return ost;
}

// Attachments are copied whatever ChooseEncoder decided.
OutputStream& NewAttachmentStream(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc,
                                  int source_index) {
    OutputStream& ost = NewOutputStream(task, ctx, oc, AVMEDIA_TYPE_ATTACHMENT, source_index);
    ost.stream_copy = 1;
    return ost;
}

}  // namespace tavrin
