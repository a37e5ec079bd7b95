/*
 * Builds the libavfilter graphs of a transcoding task. Each open input of a graph is fed by a
 * buffer or abuffer source for an input stream, and each open output drains into a buffersink or
 * abuffersink for an output stream, with helper filters such as setpts, aresample, volume, scale,
 * format, pan and aformat chained in between. ConfigureFilterGraph is the central step: a simple
 * graph (empty description) parses its output stream's filter_desc and needs exactly one input and
 * one output; a complex graph binds its inputs through InitInputFilter on first configuration and
 * parks its outputs until InitOutputFilter creates their streams. The format helpers at the end
 * turn encoder capabilities or fixed codec settings into the "|"-separated lists the format
 * filters take. Failures come back as negative codes, or go through task.RaiseError.
 */
#include "media/options/filtergraph_setup.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "media/common/display_rotation.h"
#include "media/options/output_stream.h"
#include "media/options/stream_options.h"
#include "media/runtime/string_format.h"

namespace tavrin {

namespace {

// Linear scan over every filter already in the graph; filters without a name never count as a
// clash.
bool NameTaken(const AVFilterGraph* graph, const std::string& name) {
    for (unsigned i = 0; i < graph->nb_filters; ++i) {
        const char* taken = graph->filters[i]->name;
        if (taken != nullptr && name == taken) {
            return true;
        }
    }
    return false;
}

// `base`, or `base` with " #n" appended when a filter of the graph already
// carries that name (two inputs of one graph fed by the same stream, ...).
std::string UniqueFilterName(const AVFilterGraph* graph, const std::string& base) {
    std::string name = base;
    // The first retry is " #2", then " #3" and so on. For example, if "graph 0 input from stream
    // 0:1" is taken, the next try is "graph 0 input from stream 0:1 #2".
    for (int n = 2; NameTaken(graph, name); ++n) {
        name = base + " #" + std::to_string(n);
    }
    return name;
}

// Creates and initialises a filter of the graph; 0 or a negative code.
int CreateFilter(AVFilterGraph* graph, const char* filter_name, const std::string& instance,
                 const std::string& args, AVFilterContext** result) {
    // An unknown filter name yields AVERROR_FILTER_NOT_FOUND, and *result is left untouched.
    const AVFilter* filter = ff.avfilter_get_by_name(filter_name);
    if (filter == nullptr) {
        return AVERROR_FILTER_NOT_FOUND;
    }
    const std::string name = UniqueFilterName(graph, instance);
    // Empty args are passed as null, so the filter is initialised with its defaults instead of an
    // empty option string.
    return ff.avfilter_graph_create_filter(result, filter, name.c_str(),
                                           args.empty() ? nullptr : args.c_str(), nullptr, graph);
}

// The open end of a chain of filters: each appended filter is linked behind
// it and becomes the new end.
struct ChainEnd {
    // The graph that every appended filter is created in.
    AVFilterGraph* graph;
    // The filter whose output pad `pad` is still unlinked; the next Append links from here.
    AVFilterContext* filter;
    // Output pad index on `filter`: the graph's own pad for the first link, and 0 after every
    // Append.
    unsigned pad;

    // 0 or a negative code.
    int Append(const char* filter_name, const std::string& name, const std::string& args) {
        AVFilterContext* helper = nullptr;
        // On any failure the end is left unchanged, so the caller can stop without the chain
        // pointing at a half-linked filter.
        int code = CreateFilter(graph, filter_name, name, args, &helper);
        if (code < 0) {
            return code;
        }
        code = ff.avfilter_link(filter, pad, helper, 0);
        if (code < 0) {
            return code;
        }
        // The new filter's single output becomes the open end, so calls link in call order: source
        // → first appended → second appended.
        filter = helper;
        pad = 0;
        return 0;
    }
};

AVMediaType InputPadType(const AVFilterInOut* in) {
    // The type of the pad that this open input refers to, looked up by its index.
    return ff.avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
}

AVMediaType OutputPadType(const AVFilterInOut* out) {
    // Same as InputPadType, but for the output pad of an open output.
    return ff.avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx);
}

// "key=value:key=value" of a dictionary, empty for none.
std::string JoinOptions(const AVDictionary* dict) {
    std::string text;
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the previous entry
    // continues the walk, and a null dict yields no entries. For example, {a:1, b:2} gives
    // "a=1:b=2".
    while ((entry = ff.av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (!text.empty()) {
            text += ':';
        }
        text += std::string(entry->key) + "=" + entry->value;
    }
    return text;
}

void MarkStreamUsed(InputStream& ist) {
    // Clears the stream's discard flag and counts one more decoder user. It also stops the demuxer
    // from dropping the stream's packets, so the stream is read and decoded.
    ist.discard = 0;
    ++ist.decode_users;
    ist.stream->discard = AVDISCARD_DEFAULT;
}

bool IsJpegEncoder(const AVCodec* encoder) {
    // Both JPEG encoders share the limited-range restriction handled in EncoderPixelFormats.
    return encoder->id == AV_CODEC_ID_MJPEG || encoder->id == AV_CODEC_ID_LJPEG;
}

bool IsLimitedRangeYuv(AVPixelFormat format) {
    // The three YUV layouts that the JPEG encoders list but accept only in unofficial compliance
    // mode.
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P ||
           format == AV_PIX_FMT_YUV444P;
}

// The pixel formats the encoder takes, in its order of preference; empty when
// it does not say. The JPEG encoders have lists of their own: in unofficial
// mode the ones below; otherwise their own lists without the limited-range
// YUV formats, which they list but refuse unless compliance is unofficial.
std::vector<AVPixelFormat> EncoderPixelFormats(const AVCodecContext* codec_ctx,
                                               const AVCodec* encoder) {
    // An empty result means "no constraint"; callers then leave the format free.
    if (encoder == nullptr || encoder->pix_fmts == nullptr) {
        return {};
    }
    // Any negative compliance level counts as unofficial here, including levels below unofficial.
    const bool unofficial = codec_ctx != nullptr && codec_ctx->strict_std_compliance < 0;
    if (unofficial && encoder->id == AV_CODEC_ID_MJPEG) {
        return {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P};
    }
    if (unofficial && encoder->id == AV_CODEC_ID_LJPEG) {
        return {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV420P,
                AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_BGRA};
    }
    std::vector<AVPixelFormat> formats;
    // Walks the encoder's list up to its AV_PIX_FMT_NONE terminator. JPEG encoders lose the three
    // limited-range YUV entries; other encoders keep their list unchanged.
    for (const AVPixelFormat* p = encoder->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (!IsJpegEncoder(encoder) || !IsLimitedRangeYuv(*p)) {
            formats.push_back(*p);
        }
    }
    return formats;
}

// --- Input chains -----------------------------------------------------------------

int ConfigureInputVideoFilter(TCustomFFmpegOpt& task, FilterGraph& fg, InputFilter& ifilter,
                              AVFilterInOut* in) {
    InputStream& ist = *ifilter.input_stream;
    AVFilterGraph* graph = fg.graph.get();
    const AVCodecContext* codec_ctx = ist.codec_ctx.get();
    // A forced rate counts only when both numerator and denominator are nonzero; a half-set rate
    // falls back to the stream's timing.
    const bool forced = ist.forced_frame_rate.num != 0 && ist.forced_frame_rate.den != 0;

    // With a forced rate of 25/1 the time base becomes 1/25, so the setpts=N appended below makes
    // one tick per frame, which gives a constant frame rate.
    const AVRational tb = forced ? av_inv_q(ist.forced_frame_rate) : ist.stream->time_base;
    AVRational fr = forced ? ist.forced_frame_rate : ist.stream->r_frame_rate;
    // A codec that spends several ticks per frame can give a better rate estimate. For example,
    // time_base 1/50 with ticks_per_frame 2 gives codec_fr 50/2, i.e. 25 fps.
    if (!forced && codec_ctx != nullptr && codec_ctx->ticks_per_frame > 1 &&
        codec_ctx->time_base.num > 0) {
        const AVRational codec_fr{codec_ctx->time_base.den,
                                  codec_ctx->time_base.num * codec_ctx->ticks_per_frame};
        // The codec rate replaces r_frame_rate only when it is under 70% of it and avg_frame_rate
        // is more than 10% away from r_frame_rate. For example, r 60, codec 30 (below 42), avg 30:
        // ratio 0.5, deviation 0.5, so 30 is used. If avg is 60 instead, the ratio is 1 and 60 is
        // kept.
        if (codec_fr.num > 0 && codec_fr.den > 0 && fr.num > 0 && fr.den > 0 &&
            av_q2d(codec_fr) < 0.7 * av_q2d(fr)) {
            int num = 0;
            int den = 0;
            const AVRational avg = ist.stream->avg_frame_rate;
            // The cross products are formed in 64 bits and reduced against INT_MAX, so large rates
            // do not overflow the int ratio.
            ff.av_reduce(&num, &den, static_cast<std::int64_t>(avg.num) * fr.den,
                         static_cast<std::int64_t>(avg.den) * fr.num, INT_MAX);
            // A zero denominator gives ratio 0 and deviation 1, which always selects the codec
            // rate.
            const double ratio = den != 0 ? static_cast<double>(num) / den : 0.0;
            if (std::abs(1.0 - ratio) > 0.1) {
                fr = codec_fr;
            }
        }
    }

    // A subtitle stream feeding a video pad first gets its sub2video canvas; that sets last_width,
    // last_height and last_pix_fmt, which the source args below read.
    if (ist.stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        const int prepared = PrepareSub2Video(task, ist);
        if (prepared < 0) {
            return prepared;
        }
    }

    // The stream's aspect ratio wins, with the codec's as fallback; a zero denominator is
    // normalised to 0/1 (unknown) so the args string stays valid.
    AVRational sar = ist.stream->sample_aspect_ratio;
    if (sar.num == 0 && codec_ctx != nullptr) {
        sar = codec_ctx->sample_aspect_ratio;
    }
    if (sar.den == 0) {
        sar = AVRational{0, 1};
    }

    // The scaler flags of the old buffer source are no longer an option of
    // it: the graph's scale_sws_opts carry them.
    std::string args = StringPrintf(
        "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", ist.last_width,
        ist.last_height, ist.last_pix_fmt, tb.num, tb.den, sar.num, sar.den);
    // frame_rate is added only when a rate is known; the source otherwise goes without one.
    if (fr.num != 0 && fr.den != 0) {
        args += StringPrintf(":frame_rate=%d/%d", fr.num, fr.den);
    }
    const std::string source_name = StringPrintf("graph %d input from stream %d:%d", fg.index,
                                                 ist.file_index, ist.stream->index);
    // CreateFilter stores the source in ifilter.filter, so the input filter refers to it even if a
    // later step fails.
    int result = CreateFilter(graph, "buffer", source_name, args, &ifilter.filter);
    if (result < 0) {
        return result;
    }

    // The chain starts at the buffer source's only output pad.
    ChainEnd chain{graph, ifilter.filter, 0};
    if (forced) {
        // setpts=N replaces every timestamp with the frame's index, which together with the 1/rate
        // time base makes the input constant-rate.
        result = chain.Append("setpts",
                              StringPrintf("force CFR for input from stream %d:%d", ist.file_index,
                                           ist.stream->index),
                              "N");
        if (result < 0) {
            return result;
        }
    }
    // A picture to be shown turned (a phone video's display matrix) is turned
    // here, so that the encoded output is the right way up.
    if (ist.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Each (filter, args) pair returned by RotationFilters is appended in its order, behind
        // setpts when that is present.
        for (const auto& [filter_name, filter_args] : RotationFilters(ist.stream)) {
            result = chain.Append(filter_name,
                                  StringPrintf("%s for input stream %d:%d", filter_name,
                                               ist.file_index, ist.stream->index),
                                  filter_args);
            if (result < 0) {
                return result;
            }
        }
    }
    // The end of the chain is linked into the graph's open input pad, which completes the path
    // source → helpers → graph.
    return ff.avfilter_link(chain.filter, chain.pad, in->filter_ctx,
                            static_cast<unsigned>(in->pad_idx));
}

int ConfigureInputAudioFilter(TCustomFFmpegOpt& task, FilterGraph& fg, InputFilter& ifilter,
                              AVFilterInOut* in) {
    InputStream& ist = *ifilter.input_stream;
    AVFilterGraph* graph = fg.graph.get();
    const AVCodecParameters* par = ist.stream->codecpar;
    const AVCodecContext* codec_ctx = ist.codec_ctx.get();
    // The decoder context, when present, is preferred over the demuxer's parameters for rate,
    // format and layout alike.
    const int sample_rate = codec_ctx != nullptr ? codec_ctx->sample_rate : par->sample_rate;
    const int sample_format = codec_ctx != nullptr ? codec_ctx->sample_fmt : par->format;
    const AVChannelLayout& layout = codec_ctx != nullptr ? codec_ctx->ch_layout : par->ch_layout;
    const char* format_name = ff.av_get_sample_fmt_name(static_cast<AVSampleFormat>(sample_format));

    // The time base is 1/sample_rate, e.g. 1/48000 for 48 kHz audio. An unnamed sample format is
    // written as "none".
    std::string args = StringPrintf("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, sample_rate,
                                    sample_rate, format_name != nullptr ? format_name : "none");
    // A native layout with a nonzero mask is passed as that mask (stereo gives 0x3). Any other
    // layout is described by its channel count alone.
    if (layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask != 0) {
        args +=
            StringPrintf(":channel_layout=0x%" PRIx64, static_cast<std::uint64_t>(layout.u.mask));
    } else {
        args += StringPrintf(":channels=%d", layout.nb_channels);
    }
    const std::string source_name = StringPrintf("graph %d input from stream %d:%d", fg.index,
                                                 ist.file_index, ist.stream->index);
    int result = CreateFilter(graph, "abuffer", source_name, args, &ifilter.filter);
    if (result < 0) {
        return result;
    }

    // The chain is built from the graph input backwards.
    AVFilterContext* first = in->filter_ctx;
    unsigned first_pad = static_cast<unsigned>(in->pad_idx);
    // Inserts in front of the current first filter: the helper's output 0 feeds `first`, and then
    // the helper becomes `first`. Later insertions therefore sit nearer the source, giving abuffer
    // → volume → aresample → graph input.
    auto insert_front = [&](const char* filter_name, const char* option,
                            const std::string& filter_args) -> int {
        LogFmt(&task, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", option,
               filter_name, filter_args.c_str());
        AVFilterContext* helper = nullptr;
        const std::string name = StringPrintf("graph %d %s for input stream %d:%d", fg.index,
                                              filter_name, ist.file_index, ist.stream->index);
        int code = CreateFilter(graph, filter_name, name, filter_args, &helper);
        if (code < 0) {
            return code;
        }
        code = ff.avfilter_link(helper, 0, first, first_pad);
        if (code < 0) {
            return code;
        }
        first = helper;
        first_pad = 0;
        return 0;
    };

    // A positive sync method puts aresample with async=N in front of the graph input.
    if (task.audio_sync_method > 0) {
        std::string sync_args = StringPrintf("async=%d", task.audio_sync_method);
        // min_hard_comp is written only when the threshold differs from 0.1 beyond float rounding;
        // a threshold of exactly 0.1 leaves the option out.
        if (std::abs(task.audio_drift_threshold - 0.1f) > 1e-6f) {
            sync_args += StringPrintf(":min_hard_comp=%f", task.audio_drift_threshold);
        }
        // first_pts=0 is added only while the graph has never been configured, so a reconfigured
        // graph does not get it.
        if (fg.reconfiguration == 0) {
            sync_args += ":first_pts=0";
        }
        result = insert_front("aresample", "-async", sync_args);
        if (result < 0) {
            return result;
        }
    }
    // 256 means unity gain. For example, 512 gives volume=2.000000 and 128 gives 0.500000.
    if (task.volume != 256) {
        Log(&task, llWarning, "-vol has been deprecated. Use the volume audio filter instead.\n");
        result = insert_front("volume", "-vol", StringPrintf("%f", task.volume / 256.0));
        if (result < 0) {
            return result;
        }
    }
    // Closes the chain by linking the abuffer source into whichever filter ended up first.
    return ff.avfilter_link(ifilter.filter, 0, first, first_pad);
}

// --- Output chains ------------------------------------------------------------------

int ConfigureOutputVideoFilter(TCustomFFmpegOpt& /*task*/, FilterGraph& fg, OutputFilter& ofilter,
                               AVFilterInOut* out) {
    OutputStream& ost = *ofilter.output_stream;
    AVFilterGraph* graph = fg.graph.get();
    // The sink is created with no options; format constraints come from the filters appended
    // before it.
    int result = CreateFilter(graph, "buffersink",
                              StringPrintf("output stream %d:%d", ost.file_index, ost.index), "",
                              &ofilter.filter);
    if (result < 0) {
        return result;
    }
    // Output chains start at the graph's open output pad and grow toward the sink.
    ChainEnd chain{graph, out->filter_ctx, static_cast<unsigned>(out->pad_idx)};

    const AVCodecContext* codec_ctx = ost.codec_ctx.get();
    // A scaler is appended when either dimension is set; an unset one is passed as 0. The stream's
    // scaler flags are written in hex.
    if (codec_ctx->width != 0 || codec_ctx->height != 0) {
        result = chain.Append(
            "scale", StringPrintf("scaler for output stream %d:%d", ost.file_index, ost.index),
            StringPrintf("%d:%d:flags=0x%X", codec_ctx->width, codec_ctx->height,
                         static_cast<unsigned>(ost.sws_flags)));
        if (result < 0) {
            return result;
        }
    }
    // A format filter is appended only when ChoosePixelFormats yields a list; nullopt leaves
    // format negotiation free.
    if (const std::optional<std::string> formats = ChoosePixelFormats(ost)) {
        result = chain.Append(
            "format",
            StringPrintf("pixel format for output stream %d:%d", ost.file_index, ost.index),
            *formats);
        if (result < 0) {
            return result;
        }
    }
    // The last helper, or the graph's own output pad when no helper was appended, feeds the sink.
    return ff.avfilter_link(chain.filter, chain.pad, ofilter.filter, 0);
}

int ConfigureOutputAudioFilter(TCustomFFmpegOpt& task, FilterGraph& fg, OutputFilter& ofilter,
                               AVFilterInOut* out) {
    OutputStream& ost = *ofilter.output_stream;
    AVFilterGraph* graph = fg.graph.get();
    AVCodecContext* codec_ctx = ost.codec_ctx.get();

    // The sink is allocated and initialised in two steps, unlike CreateFilter, so that
    // all_channel_counts can be set before avfilter_init_str runs.
    const AVFilter* sink_filter = ff.avfilter_get_by_name("abuffersink");
    const std::string sink_name =
        UniqueFilterName(graph, StringPrintf("output stream %d:%d", ost.file_index, ost.index));
    ofilter.filter = ff.avfilter_graph_alloc_filter(graph, sink_filter, sink_name.c_str());
    if (ofilter.filter == nullptr) {
        return AVERROR(ENOMEM);
    }
    // Setting the option and initialising share one result, so a failure of either returns here.
    int result = ff.av_opt_set_int(ofilter.filter, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
    if (result >= 0) {
        result = ff.avfilter_init_str(ofilter.filter, nullptr);
    }
    if (result < 0) {
        return result;
    }

    ChainEnd chain{graph, out->filter_ctx, static_cast<unsigned>(out->pad_idx)};

    // The pan args begin with the default layout for the mapped channel count. For example, a
    // count of 2 with map {1,0} gives "0x3|c0=c1|c1=c0". A default layout that is not native
    // yields "0x0".
    if (ost.channel_map_count > 0) {
        AVChannelLayout layout{};
        ff.av_channel_layout_default(&layout, ost.channel_map_count);
        std::string args =
            StringPrintf("0x%" PRIx64, layout.order == AV_CHANNEL_ORDER_NATIVE
                                           ? static_cast<std::uint64_t>(layout.u.mask)
                                           : std::uint64_t{0});
        ff.av_channel_layout_uninit(&layout);
        for (int i = 0; i < ost.channel_map_count; ++i) {
            const int source = ost.channel_map[static_cast<std::size_t>(i)];
            // A -1 entry adds no term, so that output channel receives no source channel.
            if (source != -1) {
                // The pan filter of this library generation separates its
                // terms with "|".
                args += StringPrintf("|c%d=c%d", i, source);
            }
        }
        LogFmt(&task, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", "-map_channel",
               "pan", args.c_str());
        result = chain.Append("pan", "pan", args);
        if (result < 0) {
            return result;
        }
    }

    // An unspecified-order layout is replaced by the default layout with the same channel count.
    // This must happen before ChooseChannelLayouts below, which only turns native layouts into a
    // fixed mask.
    if (codec_ctx->ch_layout.nb_channels > 0 &&
        codec_ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = codec_ctx->ch_layout.nb_channels;
        ff.av_channel_layout_uninit(&codec_ctx->ch_layout);
        ff.av_channel_layout_default(&codec_ctx->ch_layout, channels);
    }

    const std::optional<std::string> formats = ChooseSampleFormats(ost);
    const std::optional<std::string> rates = ChooseSampleRates(ost);
    const std::optional<std::string> layouts = ChooseChannelLayouts(ost);
    // aformat is appended only if at least one list exists; present lists are joined with ':',
    // e.g. "sample_fmts=fltp:sample_rates=48000".
    if (formats || rates || layouts) {
        std::string args;
        auto add = [&args](const char* key, const std::optional<std::string>& list) {
            if (list) {
                if (!args.empty()) {
                    args += ':';
                }
                args += std::string(key) + "=" + *list;
            }
        };
        add("sample_fmts", formats);
        add("sample_rates", rates);
        add("channel_layouts", layouts);
        result = chain.Append(
            "aformat",
            StringPrintf("audio format for output stream %d:%d", ost.file_index, ost.index), args);
        if (result < 0) {
            return result;
        }
    }
    return ff.avfilter_link(chain.filter, chain.pad, ofilter.filter, 0);
}

}  // namespace

// --- Graphs -------------------------------------------------------------------------

FilterGraph& InitSimpleFilterGraph(TCustomFFmpegOpt& task, InputStream& ist, OutputStream& ost) {
    // All allocations and the reserve happen before any pointer is wired. A push_back cannot throw
    // after ownership has started moving, and on bad_alloc nothing has been linked yet.
    std::unique_ptr<FilterGraph> fg;
    std::unique_ptr<InputFilter> ifilter;
    std::unique_ptr<OutputFilter> ofilter;
    try {
        fg = std::make_unique<FilterGraph>();
        ifilter = std::make_unique<InputFilter>();
        ofilter = std::make_unique<OutputFilter>();
        ist.filters.reserve(ist.filters.size() + 1);
    } catch (const std::bad_alloc&) {
        task.RaiseError("av_mallocz() failed");
    }
    // The graph's index is the position it is about to take in task.filtergraphs.
    fg->index = static_cast<std::int32_t>(task.filtergraphs.size());
    ofilter->output_stream = &ost;
    ofilter->graph = fg.get();
    // Streams and filters point at each other: ost.filter and ist.filters hold raw pointers, and
    // the graph owns the filter objects.
    ost.filter = ofilter.get();
    ifilter->input_stream = &ist;
    ifilter->graph = fg.get();
    ist.filters.push_back(ifilter.get());
    fg->outputs.push_back(std::move(ofilter));
    fg->inputs.push_back(std::move(ifilter));
    task.filtergraphs.push_back(std::move(fg));
    return *task.filtergraphs.back();
}

int ConfigureComplexFilters(TCustomFFmpegOpt& task) {
    // The size is re-read on each pass. Only graphs without an allocated libavfilter graph are
    // configured, and the first failure stops the loop.
    for (std::size_t i = 0; i < task.filtergraphs.size(); ++i) {
        FilterGraph& fg = *task.filtergraphs[i];
        if (!fg.graph) {
            const int result = ConfigureFilterGraph(task, fg);
            if (result < 0) {
                return result;
            }
        }
    }
    return 0;
}

int ConfigureFilterGraph(TCustomFFmpegOpt& task, FilterGraph& fg) {
    // An empty description marks a simple graph, whose text comes from its single output stream.
    const bool simple = fg.description.empty();
    if (simple && (fg.outputs.empty() || fg.outputs[0]->output_stream == nullptr)) {
        return AVERROR(EINVAL);
    }
    const std::string text = simple ? fg.outputs[0]->output_stream->filter_desc : fg.description;
    // True only on the very first configuration; ConfigureFilterGraph sets reconfiguration to 1 on
    // success, which ends it.
    const bool first_time = !fg.graph && fg.reconfiguration == 0;

    // Each configuration builds a fresh graph; reset releases the previous one.
    fg.graph.reset(ff.avfilter_graph_alloc());
    if (!fg.graph) {
        return AVERROR(ENOMEM);
    }
    AVFilterGraph* graph = fg.graph.get();

    if (simple) {
        const OutputStream& ost = *fg.outputs[0]->output_stream;
        const std::string sws = StringPrintf("flags=0x%X", static_cast<unsigned>(ost.sws_flags));
        // The graph keeps this string, so it is duplicated with av_strdup. A failed copy is
        // reported as out of memory.
        graph->scale_sws_opts = ff.av_strdup(sws.c_str());
        if (graph->scale_sws_opts == nullptr) {
            return AVERROR(ENOMEM);
        }
        // The resampler of this library generation is the one "aresample"
        // uses; the old resample options join its options.
        std::string swr = JoinOptions(ost.audio_resampler_options.Get());
        // Resampler options and the old resample options are joined with ':'. For example, "a=1"
        // and "b=2" give "a=1:b=2".
        const std::string resample = JoinOptions(ost.resample_options.Get());
        if (!resample.empty()) {
            swr += (swr.empty() ? "" : ":") + resample;
        }
        if (!swr.empty()) {
            const int result = ff.av_opt_set(graph, "aresample_swr_opts", swr.c_str(), 0);
            if (result < 0) {
                return result;
            }
        }
    }

    AVFilterInOut* raw_inputs = nullptr;
    AVFilterInOut* raw_outputs = nullptr;
    // The open ends are wrapped before the result is checked, so they are released on every return
    // path below.
    int result = ff.avfilter_graph_parse2(graph, text.c_str(), &raw_inputs, &raw_outputs);
    FilterInOutPtr inputs(raw_inputs);
    FilterInOutPtr outputs(raw_outputs);
    if (result < 0) {
        return result;
    }

    // A simple graph must leave exactly one open input and one open output unlinked.
    if (simple && (!inputs || inputs->next != nullptr || !outputs || outputs->next != nullptr)) {
        LogFmt(&task, llError,
               "Simple filtergraph \"%s\" does not have exactly one input and output.\n",
               text.c_str());
        return AVERROR(EINVAL);
    }

    // Only the first configuration of a complex graph binds each open input to an input stream.
    // Later passes reuse fg.inputs in the same order.
    if (!simple && first_time) {
        for (AVFilterInOut* cur = inputs.get(); cur != nullptr; cur = cur->next) {
            InitInputFilter(task, fg, cur);
        }
    }

    std::size_t i = 0;
    // Open inputs are matched to fg.inputs by position; more open inputs than input filters fails
    // with EINVAL.
    for (AVFilterInOut* cur = inputs.get(); cur != nullptr; cur = cur->next, ++i) {
        if (i >= fg.inputs.size()) {
            return AVERROR(EINVAL);
        }
        result = ConfigureInputFilter(task, fg, *fg.inputs[i], cur);
        if (result < 0) {
            return result;
        }
    }

    // Outputs are configured now for simple graphs and for reconfiguration. A first-time complex
    // graph instead parks its outputs below until their output streams exist.
    if (simple || !first_time) {
        i = 0;
        for (AVFilterInOut* cur = outputs.get(); cur != nullptr; cur = cur->next, ++i) {
            if (i >= fg.outputs.size() || fg.outputs[i]->output_stream == nullptr) {
                return AVERROR(EINVAL);
            }
            result = ConfigureOutputFilter(task, fg, *fg.outputs[i], cur);
            if (result < 0) {
                return result;
            }
        }
        // Links and format negotiation are checked only once every input and output has its source
        // or sink.
        result = ff.avfilter_graph_config(graph, nullptr);
        if (result < 0) {
            return result;
        }
    } else {
        while (outputs) {
            // Each open output is detached from the list and its next pointer cleared, so that
            // freeing one parked output frees only it.
            FilterInOutPtr detached(outputs.release());
            outputs.reset(detached->next);
            detached->next = nullptr;
            std::unique_ptr<OutputFilter> ofilter;
            try {
                ofilter = std::make_unique<OutputFilter>();
                fg.outputs.reserve(fg.outputs.size() + 1);
            } catch (const std::bad_alloc&) {
                task.RaiseError("av_mallocz() failed");
            }
            ofilter->graph = &fg;
            // InitOutputFilter later consumes this parked pad and creates the stream for it.
            ofilter->pending_output = std::move(detached);
            fg.outputs.push_back(std::move(ofilter));
        }
    }
    // Marks the graph as configured, so later calls take the reconfiguration path.
    fg.reconfiguration = 1;
    return 0;
}

void InitInputFilter(TCustomFFmpegOpt& task, FilterGraph& fg, AVFilterInOut* in) {
    const AVMediaType type = InputPadType(in);
    // Only video and audio pads can be bound; any other pad type goes to RaiseError.
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
        task.RaiseError("Only video and audio filters supported currently.");
    }

    InputStream* chosen = nullptr;
    if (in->name != nullptr) {
        char* rest = nullptr;
        // strtol reads the file index and leaves `rest` at the stream part. For example, "1:a:0"
        // gives file 1 and specifier "a:0". Base 0 also accepts hex and octal indexes.
        const long file_index = std::strtol(in->name, &rest, 0);
        if (file_index < 0 || file_index >= static_cast<long>(task.input_files.size())) {
            task.RaiseErrorFmt("Invalid file index %d in filtergraph description %s.",
                               static_cast<int>(file_index), fg.description.c_str());
        }
        const InputFile& file = *task.input_files[static_cast<std::size_t>(file_index)];
        AVFormatContext* s = file.ctx.get();
        const char* specifier = rest;
        if (*specifier == ':') {
            ++specifier;
        }
        for (int i = 0; i < file.stream_count && s != nullptr; ++i) {
            AVStream* st = s->streams[i];
            const AVMediaType stream_type = st->codecpar->codec_type;
            // A video pad may also take a subtitle stream, which is later drawn on a sub2video
            // canvas.
            if (stream_type != type &&
                !(type == AVMEDIA_TYPE_VIDEO && stream_type == AVMEDIA_TYPE_SUBTITLE)) {
                continue;
            }
            // The first stream of the file that matches the specifier wins.
            if (CheckStreamSpecifier(s, st, specifier) == 1) {
                chosen = task.input_streams[static_cast<std::size_t>(file.first_stream + i)].get();
                break;
            }
        }
        if (chosen == nullptr) {
            task.RaiseErrorFmt(
                "Stream specifier \"%s\" in filtergraph description %s matches no "
                "streams",
                specifier, fg.description.c_str());
        }
    } else {
        for (const std::unique_ptr<InputStream>& ist : task.input_streams) {
            // An unlabeled pad takes the first stream of the same type that still has discard set,
            // i.e. one that no filter has claimed yet.
            if (ist->stream->codecpar->codec_type == type && ist->discard != 0) {
                chosen = ist.get();
                break;
            }
        }
        if (chosen == nullptr) {
            task.RaiseErrorFmt(
                "Cannot find a matching stream for unlabeled input pad %d on "
                "filter %s",
                in->pad_idx, in->filter_ctx->name);
        }
    }

    // Claiming the stream clears its discard flag, so a second unlabeled pad of the same type
    // moves on to the next stream.
    MarkStreamUsed(*chosen);
    std::unique_ptr<InputFilter> ifilter;
    try {
        ifilter = std::make_unique<InputFilter>();
        // Both vectors are reserved before the raw pointer is stored, so the two push_backs below
        // do not throw.
        fg.inputs.reserve(fg.inputs.size() + 1);
        chosen->filters.reserve(chosen->filters.size() + 1);
    } catch (const std::bad_alloc&) {
        task.RaiseError("av_mallocz() failed");
    }
    ifilter->input_stream = chosen;
    ifilter->graph = &fg;
    chosen->filters.push_back(ifilter.get());
    fg.inputs.push_back(std::move(ifilter));
}

int InitOutputFilter(TCustomFFmpegOpt& task, OutputFilter& ofilter, OptionsContext& ctx,
                     AVFormatContext* oc) {
    // Only an output parked by ConfigureFilterGraph has a pending pad; any other call goes to
    // RaiseError.
    AVFilterInOut* out = ofilter.pending_output.get();
    if (out == nullptr) {
        task.RaiseError("Error configuring filter.");
    }
    OutputStream* ost = nullptr;
    // Creates a new output stream of the pad's type in `oc`; other pad types go to RaiseError.
    switch (OutputPadType(out)) {
        case AVMEDIA_TYPE_VIDEO:
            ost = &NewVideoStream(task, ctx, oc, -1);
            break;
        case AVMEDIA_TYPE_AUDIO:
            ost = &NewAudioStream(task, ctx, oc, -1);
            break;
        default:
            task.RaiseError("Only video and audio filters are supported currently.");
    }
    // -1 marks a stream fed by a filtergraph rather than by a single input stream.
    ost->source_index = -1;
    ost->filter = &ofilter;
    ofilter.output_stream = ost;
    // Stream copy cannot take filtered frames, so such a stream is rejected here.
    if (ost->stream_copy != 0) {
        task.RaiseErrorFmt(
            "Streamcopy requested for output stream %d:%d, which is fed from a complex "
            "filtergraph. Filtering and streamcopy cannot be used together.",
            ost->file_index, ost->index);
    }
    if (ConfigureOutputFilter(task, *ofilter.graph, ofilter, out) < 0) {
        task.RaiseError("Error configuring filter.");
    }
    // After configuration the parked pad is freed; the OutputFilter no longer counts as pending.
    ofilter.pending_output.reset();
    return 0;
}

std::string DescribeFilterLink(const AVFilterInOut* pad, bool is_input) {
    const AVFilterContext* filter = pad->filter_ctx;
    // The pad name is appended only when the filter has several pads on that side. For example, a
    // two-input overlay gives "overlay:main", while a one-input filter gives just its name.
    const unsigned pad_count = is_input ? filter->nb_inputs : filter->nb_outputs;
    std::string name = filter->name != nullptr ? filter->name : "";
    if (pad_count > 1) {
        const AVFilterPad* pads = is_input ? filter->input_pads : filter->output_pads;
        const char* pad_name = ff.avfilter_pad_get_name(pads, pad->pad_idx);
        name += ":";
        name += pad_name != nullptr ? pad_name : "";
    }
    return name;
}

int ConfigureInputFilter(TCustomFFmpegOpt& task, FilterGraph& fg, InputFilter& ifilter,
                         AVFilterInOut* in) {
    // The link name is recorded before dispatch, so it is set even if configuration fails.
    ifilter.name = DescribeFilterLink(in, true);
    // Dispatch by the pad's media type; other types go to RaiseError.
    switch (InputPadType(in)) {
        case AVMEDIA_TYPE_VIDEO:
            return ConfigureInputVideoFilter(task, fg, ifilter, in);
        case AVMEDIA_TYPE_AUDIO:
            return ConfigureInputAudioFilter(task, fg, ifilter, in);
        default:
            task.RaiseError("Never occur");
    }
}

int ConfigureOutputFilter(TCustomFFmpegOpt& task, FilterGraph& fg, OutputFilter& ofilter,
                          AVFilterInOut* out) {
    // The link name is recorded before dispatch, so it is set even if configuration fails.
    ofilter.name = DescribeFilterLink(out, false);
    // Dispatch by the pad's media type; other types go to RaiseError.
    switch (OutputPadType(out)) {
        case AVMEDIA_TYPE_VIDEO:
            return ConfigureOutputVideoFilter(task, fg, ofilter, out);
        case AVMEDIA_TYPE_AUDIO:
            return ConfigureOutputAudioFilter(task, fg, ofilter, out);
        default:
            task.RaiseError("Never occur");
    }
}

int PrepareSub2Video(TCustomFFmpegOpt& task, InputStream& ist) {
    AVCodecContext* codec_ctx = ist.codec_ctx.get();
    // Uses the subtitle's own size from the decoder, or from the stream parameters when there is
    // no decoder.
    int w = codec_ctx != nullptr ? codec_ctx->width : ist.stream->codecpar->width;
    int h = codec_ctx != nullptr ? codec_ctx->height : ist.stream->codecpar->height;
    if (w == 0 || h == 0) {
        w = 0;
        h = 0;
        const InputFile& file = *task.input_files[static_cast<std::size_t>(ist.file_index)];
        // Width and height are maximised separately over the file's video streams, so they may
        // come from different streams.
        for (int i = 0; i < file.stream_count; ++i) {
            const InputStream& other =
                *task.input_streams[static_cast<std::size_t>(file.first_stream + i)];
            const AVCodecParameters* par = other.stream->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
                w = std::max(w, par->width);
                h = std::max(h, par->height);
            }
        }
        // Each missing dimension gets a floor of 720 or 576. No video at all gives 720x576, while
        // 1920x0 gives 1920x576.
        if (w == 0 || h == 0) {
            w = std::max(w, 720);
            h = std::max(h, 576);
        }
        LogFmt(&task, llInfo, "sub2video: using %dx%d canvas\n", w, h);
    }
    ist.sub2video.w = w;
    ist.sub2video.h = h;
    // last_width, last_height and last_pix_fmt are what ConfigureInputVideoFilter writes into the
    // buffer source args.
    ist.last_width = w;
    ist.last_height = h;
    ist.last_pix_fmt = AV_PIX_FMT_RGB32;
    if (codec_ctx != nullptr) {
        codec_ctx->width = w;
        codec_ctx->height = h;
        codec_ctx->pix_fmt = AV_PIX_FMT_RGB32;
    }

    FramePtr canvas(ff.av_frame_alloc());
    if (!canvas) {
        return AVERROR(ENOMEM);
    }
    canvas->width = w;
    canvas->height = h;
    canvas->format = AV_PIX_FMT_RGB32;
    // The buffer is aligned to 32 bytes; any failure is reported as out of memory.
    if (ff.av_frame_get_buffer(canvas.get(), 32) < 0) {
        return AVERROR(ENOMEM);
    }
    // Each row is cleared separately because linesize can exceed w*4 (four bytes per RGB32 pixel).
    // Every byte, alpha included, becomes zero.
    for (int y = 0; y < h; ++y) {
        std::memset(canvas->data[0] + static_cast<std::ptrdiff_t>(y) * canvas->linesize[0], 0,
                    static_cast<std::size_t>(w) * 4);
    }
    ist.sub2video.frame = std::move(canvas);
    return 0;
}

// --- Format lists -------------------------------------------------------------------

AVPixelFormat ChoosePixelFormat(const AVCodecContext* codec_ctx, const AVCodec* encoder,
                                AVPixelFormat format) {
    // An encoder with no list imposes nothing, so the requested format is kept.
    const std::vector<AVPixelFormat> list = EncoderPixelFormats(codec_ctx, encoder);
    if (list.empty()) {
        return format;
    }
    const AVPixFmtDescriptor* descriptor = ff.av_pix_fmt_desc_get(format);
    // An even component count means an alpha channel, e.g. 4 for RGBA or 2 for gray with alpha.
    const int has_alpha = descriptor != nullptr ? (descriptor->nb_components % 2 == 0) : 0;
    AVPixelFormat best = AV_PIX_FMT_NONE;
    // The best candidate is folded pairwise over the list, and an exact match returns at once. So
    // `best` matters only when the requested format is missing from the list.
    for (const AVPixelFormat candidate : list) {
        best = ff.av_find_best_pix_fmt_of_2(best, candidate, format, has_alpha, nullptr);
        if (candidate == format) {
            return format;
        }
    }
    // The substitution warning is logged only when a real format was requested.
    if (format != AV_PIX_FMT_NONE) {
        const char* requested = ff.av_get_pix_fmt_name(format);
        const char* chosen = ff.av_get_pix_fmt_name(best);
        LogFmt(nullptr, llWarning,
               "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting format \"%s\"\n",
               requested != nullptr ? requested : "none", encoder->name,
               chosen != nullptr ? chosen : "none");
    }
    return best;
}

std::optional<std::string> ChoosePixelFormats(OutputStream& ost) {
    const AVCodecContext* codec_ctx = ost.codec_ctx.get();
    // A kept pixel format turns off the graph's automatic conversion and pins the codec's format,
    // or leaves it free when none is set.
    if (ost.keep_pixel_format != 0) {
        if (ost.filter != nullptr && ost.filter->graph != nullptr && ost.filter->graph->graph) {
            ff.avfilter_graph_set_auto_convert(ost.filter->graph->graph.get(),
                                               AVFILTER_AUTO_CONVERT_NONE);
        }
        if (codec_ctx->pix_fmt == AV_PIX_FMT_NONE) {
            return std::nullopt;
        }
        return std::string(ff.av_get_pix_fmt_name(codec_ctx->pix_fmt));
    }
    // A preset format is replaced by the nearest one the encoder supports, using
    // ChoosePixelFormat.
    if (codec_ctx->pix_fmt != AV_PIX_FMT_NONE) {
        const AVPixelFormat chosen = ChoosePixelFormat(codec_ctx, ost.encoder, codec_ctx->pix_fmt);
        const char* name = ff.av_get_pix_fmt_name(chosen);
        return name != nullptr ? std::optional<std::string>(name) : std::nullopt;
    }
    const std::vector<AVPixelFormat> list = EncoderPixelFormats(codec_ctx, ost.encoder);
    if (list.empty()) {
        return std::nullopt;
    }
    std::string names;
    // Otherwise every format the encoder accepts is joined with '|', e.g. "yuvj420p|yuvj422p".
    for (const AVPixelFormat format : list) {
        names += (names.empty() ? "" : "|") + std::string(ff.av_get_pix_fmt_name(format));
    }
    return names;
}

std::optional<std::string> ChooseSampleFormats(const OutputStream& ost) {
    const AVCodecContext* codec_ctx = ost.codec_ctx.get();
    // A sample format fixed on the codec context is used alone; otherwise the encoder's list is
    // joined with '|' up to its NONE terminator.
    if (codec_ctx->sample_fmt != AV_SAMPLE_FMT_NONE) {
        const char* name = ff.av_get_sample_fmt_name(codec_ctx->sample_fmt);
        return name != nullptr ? std::optional<std::string>(name) : std::nullopt;
    }
    if (ost.encoder == nullptr || ost.encoder->sample_fmts == nullptr) {
        return std::nullopt;
    }
    std::string names;
    for (const AVSampleFormat* p = ost.encoder->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p) {
        names += (names.empty() ? "" : "|") + std::string(ff.av_get_sample_fmt_name(*p));
    }
    return names;
}

std::optional<std::string> ChooseSampleRates(const OutputStream& ost) {
    const AVCodecContext* codec_ctx = ost.codec_ctx.get();
    // A nonzero codec rate is used alone; otherwise the encoder's zero-terminated rate list is
    // joined, e.g. "44100|48000".
    if (codec_ctx->sample_rate != 0) {
        return std::to_string(codec_ctx->sample_rate);
    }
    if (ost.encoder == nullptr || ost.encoder->supported_samplerates == nullptr) {
        return std::nullopt;
    }
    std::string rates;
    for (const int* p = ost.encoder->supported_samplerates; *p != 0; ++p) {
        rates += (rates.empty() ? "" : "|") + std::to_string(*p);
    }
    return rates;
}

std::optional<std::string> ChooseChannelLayouts(const OutputStream& ost) {
    const AVCodecContext* codec_ctx = ost.codec_ctx.get();
    const AVChannelLayout& layout = codec_ctx->ch_layout;
    // A native codec layout is pinned by its mask; any other layout falls through to the encoder's
    // capabilities.
    if (layout.nb_channels > 0 && layout.order == AV_CHANNEL_ORDER_NATIVE) {
        return StringPrintf("0x%" PRIx64, static_cast<std::uint64_t>(layout.u.mask));
    }
    if (ost.encoder == nullptr) {
        return std::nullopt;
    }
    if (ost.encoder->ch_layouts == nullptr) {
        // libopus lists no layouts but refuses any other than Vorbis's for its
        // channel count (a 2.1 or a 16-channel song), so the graph converts.
        if (std::strcmp(ost.encoder->name, "libopus") != 0) {
            return std::nullopt;
        }
        std::string layouts;
        // Masks for 1 to 8 channels in this order, so that the graph converts to one of these
        // layouts.
        for (const std::uint64_t mask :
             {AV_CH_LAYOUT_MONO, AV_CH_LAYOUT_STEREO, AV_CH_LAYOUT_SURROUND, AV_CH_LAYOUT_QUAD,
              AV_CH_LAYOUT_5POINT0_BACK, AV_CH_LAYOUT_5POINT1_BACK, AV_CH_LAYOUT_6POINT1,
              AV_CH_LAYOUT_7POINT1}) {
            layouts += (layouts.empty() ? "" : "|") + StringPrintf("0x%" PRIx64, mask);
        }
        return layouts;
    }
    std::string layouts;
    // The encoder's list ends at an entry with zero channels. Entries that are not native are
    // skipped, and a list left empty yields nullopt.
    for (const AVChannelLayout* p = ost.encoder->ch_layouts; p->nb_channels != 0; ++p) {
        if (p->order == AV_CHANNEL_ORDER_NATIVE) {
            layouts += (layouts.empty() ? "" : "|") +
                       StringPrintf("0x%" PRIx64, static_cast<std::uint64_t>(p->u.mask));
        }
    }
    return layouts.empty() ? std::nullopt : std::optional<std::string>(layouts);
}

void ChooseSampleFormat(AVCodecContext* codec_ctx, const AVCodec* encoder) {
    if (encoder == nullptr || encoder->sample_fmts == nullptr) {
        return;
    }
    // A requested format that the encoder lists is kept unchanged; otherwise the encoder's first
    // format replaces it.
    const AVSampleFormat requested = codec_ctx->sample_fmt;
    for (const AVSampleFormat* p = encoder->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p) {
        if (*p == requested) {
            return;
        }
    }
    const AVSampleFormat first = encoder->sample_fmts[0];
    // For a lossless encoder, falling back to a narrower sample is reported as an error. For
    // example, a 4-byte s32 request with a 2-byte s16 first entry.
    if ((encoder->capabilities & AV_CODEC_CAP_LOSSLESS) != 0 && requested != AV_SAMPLE_FMT_NONE &&
        ff.av_get_bytes_per_sample(first) < ff.av_get_bytes_per_sample(requested)) {
        Log(nullptr, llError, "Conversion will not be lossless.\n");
    }
    const char* requested_name = ff.av_get_sample_fmt_name(requested);
    // The substitution warning is logged only when the requested format has a name.
    if (requested_name != nullptr) {
        LogFmt(nullptr, llWarning,
               "Incompatible sample format \"%s\" for codec \"%s\", auto-selecting format \"%s\"\n",
               requested_name, encoder->name, ff.av_get_sample_fmt_name(first));
    }
    codec_ctx->sample_fmt = first;
}

}  // namespace tavrin
