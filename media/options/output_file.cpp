/*
 * Builds one output file from parsed per-file options: it allocates the muxer context, creates its
 * output streams, loads attachments, applies time limits, metadata and chapters, and opens the
 * target for writing. OpenOutputFile drives the whole sequence, and the helpers in the unnamed
 * namespace each handle one step on the shared TCustomFFmpegOpt and OptionsContext. Streams are
 * created in a fixed order: unlabelled filter-graph outputs first, then a feed, explicit maps or
 * automatic choices, then attachments. An OutputOpening guard records the stream and file counts
 * on entry. Unless it is committed, it removes everything appended after those counts and discards
 * the muxer context, deleting an empty file it had created. The result is the index of the new
 * entry in task.output_files, or a negative value after LastError is set.
 */
#include "media/options/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "media/common/error_text.h"
#include "media/common/time_base.h"
#include "media/options/ff_options.h"
#include "media/options/file_options.h"
#include "media/options/filtergraph_setup.h"
#include "media/options/join.h"
#include "media/options/output_over_input.h"
#include "media/options/output_stream.h"
#include "media/options/stream_options.h"
#include "media/runtime/ffmpeg_exception.h"
#include "media/runtime/media_file_name.h"
#include "media/runtime/string_format.h"

namespace tavrin {

namespace {

// Passes -1 as the error code with the message; callers only test the result for < 0.
int Fail(TCustomFFmpegOpt& task, const std::string& message) {
    return task.ReturnError(-1, message);
}

// Dispatches to the per-type stream constructor. Types without a constructor give null, which
// CreateMappedStreams reports as an unsupported type.
OutputStream* NewStreamOfType(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc,
                              AVMediaType type, int source_index) {
    switch (type) {
        case AVMEDIA_TYPE_VIDEO:
            return &NewVideoStream(task, ctx, oc, source_index);
        case AVMEDIA_TYPE_AUDIO:
            return &NewAudioStream(task, ctx, oc, source_index);
        case AVMEDIA_TYPE_SUBTITLE:
            return &NewSubtitleStream(task, ctx, oc, source_index);
        case AVMEDIA_TYPE_DATA:
            return &NewDataStream(task, ctx, oc, source_index);
        case AVMEDIA_TYPE_ATTACHMENT:
            return &NewAttachmentStream(task, ctx, oc, source_index);
        default:
            return nullptr;
    }
}

std::string WithoutBrackets(const std::string& label) {
    // Strips one pair of surrounding brackets, so "[out]" gives "out" while "out" and a lone "["
    // come back unchanged.
    if (label.size() >= 2 && label.front() == '[' && label.back() == ']') {
        return label.substr(1, label.size() - 2);
    }
    return label;
}

// Step 6: unlabelled outputs of complex graphs get their streams first.
void CreateUnlabelledFilterOutputs(TCustomFFmpegOpt& task, OptionsContext& ctx,
                                   AVFormatContext* oc) {
    // Only outputs with no stream yet and no pad name qualify. Named outputs wait for a matching
    // -map label in CreateMappedStreams.
    for (const std::unique_ptr<FilterGraph>& fg : task.filtergraphs) {
        for (const std::unique_ptr<OutputFilter>& ofilter : fg->outputs) {
            const AVFilterInOut* pending = ofilter->pending_output.get();
            if (ofilter->output_stream != nullptr || pending == nullptr ||
                pending->name != nullptr) {
                continue;
            }
            // Disabling the pad's media type in ctx keeps the later map and automatic selection
            // from adding a second stream of that type, because the graph already supplies it.
            // This mutates the caller's OptionsContext.
            switch (ff.avfilter_pad_get_type(pending->filter_ctx->output_pads, pending->pad_idx)) {
                case AVMEDIA_TYPE_VIDEO:
                    ctx.video_disable = 1;
                    break;
                case AVMEDIA_TYPE_AUDIO:
                    ctx.audio_disable = 1;
                    break;
                case AVMEDIA_TYPE_SUBTITLE:
                    ctx.subtitle_disable = 1;
                    break;
                default:
                    break;
            }
            // InitOutputFilter gives the filter its output stream, so a second pass over the
            // graphs skips it.
            InitOutputFilter(task, *ofilter, ctx, oc);
        }
    }
}

int CreateMappedStreams(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc,
                        bool join_mode) {
    // Disabled maps (negative -map entries) are skipped entirely.
    for (const StreamMap& map : ctx.stream_maps) {
        if (map.disabled != 0) {
            continue;
        }
        if (!map.link_label.empty()) {
            // The label is matched without brackets against the first graph output that still has
            // no stream. An output already bound, including one bound by an earlier map in this
            // loop, is never reused.
            const std::string label = WithoutBrackets(map.link_label);
            OutputFilter* found = nullptr;
            for (const std::unique_ptr<FilterGraph>& fg : task.filtergraphs) {
                for (const std::unique_ptr<OutputFilter>& ofilter : fg->outputs) {
                    const AVFilterInOut* pending = ofilter->pending_output.get();
                    if (found == nullptr && ofilter->output_stream == nullptr &&
                        pending != nullptr && pending->name != nullptr && label == pending->name) {
                        found = ofilter.get();
                    }
                }
            }
            if (found == nullptr) {
                return Fail(task, "Output with label \"" + label +
                                      "\" does not exist in any defined filter graph, or was "
                                      "already used elsewhere.");
            }
            InitOutputFilter(task, *found, ctx, oc);
            continue;
        }
        // Both indices are range-checked before indexing. An out-of-range file or stream fails
        // with the same message as an unsupported type.
        if (map.file_index < 0 || map.file_index >= static_cast<int>(task.input_files.size())) {
            return Fail(task, StringPrintf("Cannot map stream #%d:%d - unsupported type.",
                                           map.file_index, map.stream_index));
        }
        const InputFile& file = *task.input_files[static_cast<std::size_t>(map.file_index)];
        if (map.stream_index < 0 || map.stream_index >= file.stream_count) {
            return Fail(task, StringPrintf("Cannot map stream #%d:%d - unsupported type.",
                                           map.file_index, map.stream_index));
        }
        // Converts a per-file stream number into a global input_streams index. For example, a file
        // with first_stream 4 mapped as 1:2 reads input_streams[6].
        const int source = file.first_stream + map.stream_index;
        const InputStream& ist = *task.input_streams[static_cast<std::size_t>(source)];
        // In join mode only the first input file's streams become outputs. SetupJoin deals with
        // the other files.
        if (join_mode && ist.file_index != 0) {
            continue;
        }
        const AVMediaType type = ist.stream->codecpar->codec_type;
        // Maps of a type already disabled, for example by an unlabelled filter output, are
        // silently dropped instead of failing.
        if (TypeDisabled(ctx, type)) {
            continue;
        }
        if (NewStreamOfType(task, ctx, oc, type, source) == nullptr) {
            return Fail(task, StringPrintf("Cannot map stream #%d:%d - unsupported type.",
                                           map.file_index, map.stream_index));
        }
    }
    return 0;
}

void CreateAutomaticStreams(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc,
                            bool join_mode) {
    int first = 0;
    int last = static_cast<int>(task.input_streams.size());
    // Join mode limits the search window to the first input file's streams. For example,
    // first_stream 0 with stream_count 3 searches [0, 3).
    if (join_mode) {
        first = task.input_files[0]->first_stream;
        last = first + task.input_files[0]->stream_count;
    }
    // A subtitle codec named with a per-type "s" option allows a subtitle stream even when the
    // format has no default subtitle codec.
    const bool subtitle_named = MatchPerTypeOption(ctx.codec_names, "s") != nullptr;
    const AutomaticStreams chosen =
        ChooseAutomaticStreams(task, ctx, oc, first, last, subtitle_named);
    // Each choice is -1 when nothing qualified, so at most one stream per type is added.
    if (chosen.video >= 0) {
        NewVideoStream(task, ctx, oc, chosen.video);
    }
    if (chosen.audio >= 0) {
        NewAudioStream(task, ctx, oc, chosen.audio);
    }
    if (chosen.subtitle >= 0) {
        NewSubtitleStream(task, ctx, oc, chosen.subtitle);
    }
}

// The part of the path after its last "/", else after its last "\", else the path.
std::string AttachmentName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        slash = path.rfind('\\');
    }
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int AddAttachments(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc) {
    for (const std::string& path : ctx.attachments) {
        // The read timer is armed before the open and again before the read at the second call.
        task.ArmReadTimer();
        AVIOContext* raw = nullptr;
        const AVIOInterruptCB interrupt = task.InputInterrupt();
        const std::string media_name = ToMediaFileName(path);
        if (ff.avio_open2(&raw, media_name.c_str(), AVIO_FLAG_READ, &interrupt, nullptr) < 0) {
            return Fail(task, StringPrintf("Could not open attachment file %s.", path.c_str()));
        }
        const IOContextPtr io(raw);
        // Zero or negative sizes are rejected, which includes sizes the I/O layer cannot
        // determine.
        const std::int64_t size = ff.avio_size(io.get());
        if (size <= 0) {
            return Fail(task,
                        StringPrintf("Could not get size of the attachment %s.", path.c_str()));
        }
        std::uint8_t* data = nullptr;
        // Bounding the size below INT_MAX minus the padding keeps size plus padding, and the int
        // casts at the read and at extradata_size, within int range. Larger files leave data null
        // and fail as too large.
        if (size < INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
            data = static_cast<std::uint8_t*>(
                ff.av_mallocz(static_cast<std::size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
        }
        if (data == nullptr) {
            return Fail(task,
                        StringPrintf("Attachment %s too large to fit into memory.", path.c_str()));
        }
        task.ArmReadTimer();
        // A short read fails, and the buffer is freed here because nothing has taken it yet.
        const int read = ff.avio_read(io.get(), data, static_cast<int>(size));
        if (read != static_cast<int>(size)) {
            ff.av_free(data);
            return Fail(task, StringPrintf("Could not read the attachment %s.", path.c_str()));
        }

        // Attachments have no source stream, hence index -1. The stream is marked as finished and
        // not copied, because its whole payload is the file contents placed into extradata.
        OutputStream& ost = NewAttachmentStream(task, ctx, oc, -1);
        ost.stream_copy = 0;
        ost.attachment_filename = path;
        ost.finished = 1;
        // From here the zeroed, padded buffer belongs to the codec context as its extradata.
        ost.codec_ctx->extradata = data;
        ost.codec_ctx->extradata_size = static_cast<int>(size);
        // AV_DICT_DONT_OVERWRITE keeps any filename already present in the stream metadata. For
        // "dir/font.ttf" the stored value is "font.ttf".
        ff.av_dict_set(&ost.stream->metadata, "filename", AttachmentName(path).c_str(),
                       AV_DICT_DONT_OVERWRITE);
    }
    return 0;
}

// Step 9: the "flags" codec option also reaches copied streams and attachments.
int ApplyCopyFlags(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc,
                   std::size_t first_stream) {
    // AV_DICT_IGNORE_SUFFIX returns the first codec option whose key starts with "flags", so
    // "flags" and "flags:v" both match, and only that one entry is considered.
    const AVDictionaryEntry* flags =
        ctx.group != nullptr
            ? ff.av_dict_get(ctx.group->codec_opts.Get(), "flags", nullptr, AV_DICT_IGNORE_SUFFIX)
            : nullptr;
    if (flags == nullptr) {
        return 0;
    }
    const std::string key = flags->key;
    // Only streams created by this output (from first_stream on) are touched, and of those only
    // copied streams and attachments.
    for (std::size_t i = first_stream; i < task.output_streams.size(); ++i) {
        OutputStream& ost = *task.output_streams[i];
        if (ost.stream_copy == 0 && ost.stream->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) {
            continue;
        }
        // A plain "flags" key applies to every such stream. "flags:SPEC" applies where SPEC, the
        // text after the colon at index 5, matches the stream. A key like "flagsX" applies to
        // none.
        const bool applies =
            key == "flags" || (key.size() > 5 && key[5] == ':' &&
                               CheckStreamSpecifier(oc, ost.stream, key.c_str() + 6) != 0);
        if (applies && ff.av_opt_set(ost.codec_ctx.get(), "flags", flags->value, 0) < 0) {
            return Fail(task, "failed to set flags");
        }
    }
    return 0;
}

void ApplyTimeLimits(TCustomFFmpegOpt& task, OptionsContext& ctx) {
    // INT64_MAX marks an unset value. With both -t and -to given, -to is dropped.
    if (ctx.stop_time != INT64_MAX && ctx.recording_time != INT64_MAX) {
        ctx.stop_time = INT64_MAX;
        Log(&task, llWarning, "-t and -to cannot be used together; using -t.");
    } else if (ctx.stop_time != INT64_MAX) {
        // -to becomes a duration measured from -ss. For example, -ss 5 s with -to 20 s yields a
        // recording time of 15 s.
        if (ctx.stop_time > ctx.start_time) {
            ctx.recording_time = ctx.stop_time - ctx.start_time;
        } else {
            ctx.stop_time = INT64_MAX;
            Log(&task, llWarning, "-to value smaller than -ss; ignoring -to.");
        }
    }
}

int ApplyMetadataMaps(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc) {
    for (const SpecifierValue& occurrence : ctx.metadata_map) {
        char* rest = nullptr;
        // Each value has the form "index[:input-spec]". For "0:s:a", strtol reads 0 and leaves
        // rest at ":s:a", so in_spec becomes "s:a". Without a colon, in_spec stays empty.
        const long index = std::strtol(occurrence.str.c_str(), &rest, 0);
        const std::string in_spec = *rest != '\0' ? std::string(rest + 1) : std::string();
        if (index >= static_cast<long>(task.input_files.size())) {
            return Fail(task,
                        StringPrintf("Invalid input file index %d while processing metadata maps",
                                     static_cast<int>(index)));
        }
        // A negative index such as -1 passes a null input context. CopyMetadata then only marks
        // the addressed output metadata as manual, which suppresses automatic copying.
        AVFormatContext* ic =
            index >= 0 ? task.input_files[static_cast<std::size_t>(index)]->ctx.get() : nullptr;
        if (CopyMetadata(task, occurrence.specifier, in_spec, ctx, oc, ic) < 0) {
            return -1;
        }
    }
    return 0;
}

void CopyAutomaticMetadata(TCustomFFmpegOpt& task, const OptionsContext& ctx, AVFormatContext* oc,
                           std::size_t first_stream) {
    // Global metadata comes from the first input file only when no -map_metadata addressed global
    // metadata, and existing keys are kept.
    if (ctx.manual_global_metadata == 0 && !task.input_files.empty()) {
        ff.av_dict_copy(&oc->metadata, task.input_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
        // An inherited duration would be stale once -t trims the output. creation_time is always
        // dropped.
        if (ctx.recording_time != INT64_MAX) {
            ff.av_dict_set(&oc->metadata, "duration", nullptr, 0);
        }
        ff.av_dict_set(&oc->metadata, "creation_time", nullptr, 0);
    }
    if (ctx.manual_stream_metadata == 0) {
        for (std::size_t i = first_stream; i < task.output_streams.size(); ++i) {
            OutputStream& ost = *task.output_streams[i];
            // Streams without a source input stream, such as attachments with index -1, get no
            // inherited metadata.
            if (ost.source_index >= 0) {
                const InputStream& ist =
                    *task.input_streams[static_cast<std::size_t>(ost.source_index)];
                ff.av_dict_copy(&ost.stream->metadata, ist.stream->metadata,
                                AV_DICT_DONT_OVERWRITE);
            }
        }
    }
}

int ApplyMetadataOptions(TCustomFFmpegOpt& task, OptionsContext& ctx, AVFormatContext* oc) {
    for (const SpecifierValue& occurrence : ctx.metadata) {
        // Entries have the form "key=value". Only the first "=" splits, so "a=b=c" stores key "a"
        // with value "b=c".
        const std::size_t equals = occurrence.str.find('=');
        if (equals == std::string::npos) {
            return Fail(task, StringPrintf("No \"=\" character in metadata string %s.",
                                           occurrence.str.c_str()));
        }
        const std::string key = occurrence.str.substr(0, equals);
        const std::string value = occurrence.str.substr(equals + 1);
        // An empty value is passed as null, and av_dict_set then deletes the key.
        const char* stored = value.empty() ? nullptr : value.c_str();
        MetaSpecifier spec;
        if (ParseMetaType(task, occurrence.specifier, spec) < 0) {
            return -1;
        }
        switch (spec.type) {
            case 's':
                // Every output stream matching the specifier gets the key. A negative match result
                // is an error and stops the loop.
                for (unsigned i = 0; i < oc->nb_streams; ++i) {
                    const int match =
                        CheckStreamSpecifier(oc, oc->streams[i], spec.stream_spec.c_str());
                    if (match > 0) {
                        ff.av_dict_set(&oc->streams[i]->metadata, key.c_str(), stored, 0);
                    } else if (match < 0) {
                        return Fail(task, ErrorText("check_stream_specifier", match));
                    }
                }
                break;
            case 'g':
                ff.av_dict_set(&oc->metadata, key.c_str(), stored, 0);
                break;
            case 'c':
                // Chapter indices are checked against the chapters already copied into oc, which
                // is why chapters are copied before this step runs.
                if (spec.index < 0 || spec.index >= static_cast<int>(oc->nb_chapters)) {
                    return Fail(task,
                                StringPrintf("Invalid chapter index %d in metadata specifier.",
                                             spec.index));
                }
                ff.av_dict_set(&oc->chapters[spec.index]->metadata, key.c_str(), stored, 0);
                break;
            default:
                return Fail(task, StringPrintf("Invalid metadata specifier %s.",
                                               occurrence.specifier.c_str()));
        }
    }
    return 0;
}

// Source or target dictionary of a metadata copy; null with LastError set
// when the index is out of range.
AVDictionary** MetadataOf(TCustomFFmpegOpt& task, AVFormatContext* s, const MetaSpecifier& spec) {
    // Streams ('s') are not handled here. CopyMetadata matches them itself.
    switch (spec.type) {
        case 'g':
            return &s->metadata;
        case 'c':
            if (spec.index < 0 || spec.index >= static_cast<int>(s->nb_chapters)) {
                Fail(task, StringPrintf("Invalid %s index %d while processing metadata maps.",
                                        "chapter", spec.index));
                return nullptr;
            }
            return &s->chapters[spec.index]->metadata;
        case 'p':
            if (spec.index < 0 || spec.index >= static_cast<int>(s->nb_programs)) {
                Fail(task, StringPrintf("Invalid %s index %d while processing metadata maps.",
                                        "program", spec.index));
                return nullptr;
            }
            return &s->programs[spec.index]->metadata;
        default:
            return nullptr;
    }
}

}  // namespace

// Attachments and any other type are never disabled by these flags.
bool TypeDisabled(const OptionsContext& ctx, AVMediaType type) {
    switch (type) {
        case AVMEDIA_TYPE_VIDEO:
            return ctx.video_disable != 0;
        case AVMEDIA_TYPE_AUDIO:
            return ctx.audio_disable != 0;
        case AVMEDIA_TYPE_SUBTITLE:
            return ctx.subtitle_disable != 0;
        case AVMEDIA_TYPE_DATA:
            return ctx.data_disable != 0;
        default:
            return false;
    }
}

// --- Metadata and chapters ----------------------------------------------------------

int ParseMetaType(TCustomFFmpegOpt& task, const std::string& spec, MetaSpecifier& result) {
    // Resets result first, so an empty spec returns the default MetaSpecifier with success.
    result = MetaSpecifier{};
    if (spec.empty()) {
        return 0;
    }
    result.type = spec[0];
    switch (spec[0]) {
        case 'g':
            return 0;
        case 'c':
        case 'p':
            // "c:2" or "p:2" sets index 2, parsed with base 0. Without ":" the index keeps its
            // default.
            if (spec.size() > 1 && spec[1] == ':') {
                result.index = static_cast<int>(std::strtol(spec.c_str() + 2, nullptr, 0));
            }
            return 0;
        case 's':
            // "s" alone means an empty stream specifier, and "s:a:0" gives "a:0". Anything else
            // after "s", like "sx", is rejected.
            if (spec.size() > 1 && spec[1] != ':') {
                const std::string message = "Invalid metadata specifier " + spec.substr(1) + ".";
                task.ReturnError(-1, message);
                return -1;
            }
            result.stream_spec = spec.size() > 1 ? spec.substr(2) : std::string();
            return 0;
        default:
            task.ReturnError(-1, "Invalid metadata type " + spec.substr(0, 1) + ".");
            return -1;
    }
}

int CopyMetadata(TCustomFFmpegOpt& task, const std::string& out_spec, const std::string& in_spec,
                 OptionsContext& ctx, AVFormatContext* oc, AVFormatContext* ic) {
    MetaSpecifier out;
    MetaSpecifier in;
    if (ParseMetaType(task, out_spec, out) < 0 || ParseMetaType(task, in_spec, in) < 0) {
        return -1;
    }
    // With no input context, an empty out_spec marks all three kinds manual, and otherwise only
    // the addressed kind is marked.
    if (ic == nullptr) {
        if (out.type == 'g' || out_spec.empty()) {
            ctx.manual_global_metadata = 1;
        }
        if (out.type == 's' || out_spec.empty()) {
            ctx.manual_stream_metadata = 1;
        }
        if (out.type == 'c' || out_spec.empty()) {
            ctx.manual_chapter_metadata = 1;
        }
        return 0;
    }
    // A kind counts as manual when either side names it, so "-map_metadata:s 0:g" disables
    // automatic copying of both stream and global metadata.
    if (in.type == 'g' || out.type == 'g') {
        ctx.manual_global_metadata = 1;
    }
    if (in.type == 's' || out.type == 's') {
        ctx.manual_stream_metadata = 1;
    }
    if (in.type == 'c' || out.type == 'c') {
        ctx.manual_chapter_metadata = 1;
    }

    AVDictionary** source = nullptr;
    if (in.type == 's') {
        // The source is the first input stream matching the specifier, and later matches are
        // ignored.
        for (unsigned i = 0; i < ic->nb_streams && source == nullptr; ++i) {
            const int match = CheckStreamSpecifier(ic, ic->streams[i], in.stream_spec.c_str());
            if (match > 0) {
                source = &ic->streams[i]->metadata;
            } else if (match < 0) {
                return task.ReturnError(match, ErrorText("check_stream_specifier", match));
            }
        }
        if (source == nullptr) {
            return Fail(task, StringPrintf("Stream specifier %s does not match  any streams.",
                                           in.stream_spec.c_str()));
        }
    } else {
        source = MetadataOf(task, ic, in);
        if (source == nullptr) {
            return -1;
        }
    }

    // The target is every matching output stream. With AV_DICT_DONT_OVERWRITE, a key set by an
    // earlier mapping wins over later ones.
    if (out.type == 's') {
        for (unsigned i = 0; i < oc->nb_streams; ++i) {
            const int match = CheckStreamSpecifier(oc, oc->streams[i], out.stream_spec.c_str());
            if (match > 0) {
                ff.av_dict_copy(&oc->streams[i]->metadata, *source, AV_DICT_DONT_OVERWRITE);
            } else if (match < 0) {
                return task.ReturnError(match, ErrorText("check_stream_specifier", match));
            }
        }
        return 0;
    }
    AVDictionary** target = MetadataOf(task, oc, out);
    if (target == nullptr) {
        return -1;
    }
    ff.av_dict_copy(target, *source, AV_DICT_DONT_OVERWRITE);
    return 0;
}

int CopyChapters(const InputFile& input, OutputFile& output, AVFormatContext* oc,
                 bool copy_metadata) {
    // A missing context or an input without chapters copies nothing and succeeds.
    const AVFormatContext* is = input.ctx.get();
    if (is == nullptr || is->nb_chapters == 0) {
        return 0;
    }
    // The array is grown once to hold every input chapter, so the append at the loop's end never
    // overflows. nb_chapters is only raised after a chapter is fully built, so an allocation
    // failure midway leaves oc consistent.
    const std::size_t capacity = static_cast<std::size_t>(oc->nb_chapters) + is->nb_chapters;
    void* grown = ff.av_realloc(oc->chapters, capacity * sizeof(AVChapter*));
    if (grown == nullptr) {
        return AVERROR(ENOMEM);
    }
    oc->chapters = static_cast<AVChapter**>(grown);

    // The output's start shifted by the input offset, converted per chapter into that chapter's
    // time base. For example, start 10 s, offset 0 and time base 1/1000 give start 10000.
    const std::int64_t ts_off = output.start_time - input.ts_offset;
    for (unsigned i = 0; i < is->nb_chapters; ++i) {
        const AVChapter* in_ch = is->chapters[i];
        const std::int64_t start = ff.av_rescale_q(ts_off, kMicroseconds, in_ch->time_base);
        const std::int64_t rt =
            output.recording_time == INT64_MAX
                ? INT64_MAX
                : ff.av_rescale_q(output.recording_time, kMicroseconds, in_ch->time_base);
        // Chapters ending before the output starts are skipped. The first chapter starting after
        // the recording window stops the loop, so later chapters are never examined.
        if (in_ch->end < start) {
            continue;
        }
        if (rt != INT64_MAX && in_ch->start > rt + start) {
            break;
        }
        auto* out_ch = static_cast<AVChapter*>(ff.av_mallocz(sizeof(AVChapter)));
        if (out_ch == nullptr) {
            return AVERROR(ENOMEM);
        }
        out_ch->id = in_ch->id;
        out_ch->time_base = in_ch->time_base;
        // Times are shifted to the output start and clamped. With start 10000, rt 3000 and an
        // input chapter [5000, 15000], the copy becomes [0, 3000].
        out_ch->start = std::max<std::int64_t>(0, in_ch->start - start);
        out_ch->end = std::min(rt, in_ch->end - start);
        if (copy_metadata) {
            ff.av_dict_copy(&out_ch->metadata, in_ch->metadata, 0);
        }
        oc->chapters[oc->nb_chapters++] = out_ch;
    }
    return 0;
}

// --- Stream selection ---------------------------------------------------------------

AutomaticStreams ChooseAutomaticStreams(const TCustomFFmpegOpt& task, const OptionsContext& ctx,
                                        const AVFormatContext* oc, int first, int last,
                                        bool subtitle_codec_given) {
    AutomaticStreams chosen;
    const AVOutputFormat* format = oc->oformat;
    // The APIC tag from avformat_query_codec marks a format whose default video codec only carries
    // attached pictures.
    if (ctx.video_disable == 0 && format->video_codec != AV_CODEC_ID_NONE) {
        const bool takes_attached_pictures =
            ff.avformat_query_codec(format, format->video_codec, 0) ==
            static_cast<int>(MKTAG('A', 'P', 'I', 'C'));
        std::int64_t best_area = 0;
        for (int i = first; i < last; ++i) {
            const AVStream* st = task.input_streams[static_cast<std::size_t>(i)]->stream;
            if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
                continue;
            }
            const bool attached = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
            // The largest frame area wins, and ties keep the earlier stream. Attached pictures
            // score 1, so any real video beats them. When the format takes attached pictures, real
            // video scores 0 and only an attached picture can win.
            std::int64_t area =
                static_cast<std::int64_t>(st->codecpar->width) * st->codecpar->height;
            if (attached) {
                area = 1;
            }
            if (takes_attached_pictures && !attached) {
                area = 0;
            }
            if (area > best_area) {
                best_area = area;
                chosen.video = i;
            }
        }
    }
    if (ctx.audio_disable == 0 && format->audio_codec != AV_CODEC_ID_NONE) {
        int most_channels = 0;
        // The stream with the most channels wins, ties keep the earlier one, and streams reporting
        // 0 channels are never chosen.
        for (int i = first; i < last; ++i) {
            const AVStream* st = task.input_streams[static_cast<std::size_t>(i)]->stream;
            if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                st->codecpar->ch_layout.nb_channels > most_channels) {
                most_channels = st->codecpar->ch_layout.nb_channels;
                chosen.audio = i;
            }
        }
    }
    if (ctx.subtitle_disable == 0 &&
        (format->subtitle_codec != AV_CODEC_ID_NONE || subtitle_codec_given)) {
        for (int i = first; i < last; ++i) {
            const AVStream* st = task.input_streams[static_cast<std::size_t>(i)]->stream;
            // The first subtitle stream in the window is taken.
            if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
                chosen.subtitle = i;
                break;
            }
        }
    }
    return chosen;
}

// --- Cleanup ----------------------------------------------------------------------

void DiscardOutputContext(OutputFormatContextPtr oc, const std::string& file_name,
                          bool file_opened) {
    if (!oc) {
        return;
    }
    // The I/O context is closed only if it was opened and the format writes to a file.
    if (file_opened && oc->oformat != nullptr && (oc->oformat->flags & AVFMT_NOFILE) == 0) {
        ff.avio_closep(&oc->pb);
        struct stat info {};
        // Only a regular file left at size 0 is deleted, so a failed open does not leave an empty
        // file behind while existing content is kept.
        if (::stat(file_name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
            ::unlink(file_name.c_str());
        }
    }
    // Releases the muxer context through the smart pointer's deleter.
    oc.reset();
}

void RemoveOutputStreams(TCustomFFmpegOpt& task, std::size_t first) {
    // Nothing was added beyond first, so there is nothing to remove.
    if (first >= task.output_streams.size()) {
        return;
    }
    // Graph outputs pointing at the streams about to be erased are unbound first. Otherwise they
    // would refer to destroyed streams, and CreateMappedStreams could never reuse them because it
    // requires a null output_stream.
    for (const std::unique_ptr<FilterGraph>& fg : task.filtergraphs) {
        for (const std::unique_ptr<OutputFilter>& ofilter : fg->outputs) {
            for (std::size_t i = first; i < task.output_streams.size(); ++i) {
                if (ofilter->output_stream == task.output_streams[i].get()) {
                    ofilter->output_stream = nullptr;
                }
            }
        }
    }
    task.output_streams.erase(task.output_streams.begin() + static_cast<std::ptrdiff_t>(first),
                              task.output_streams.end());
}

// --- Opening ------------------------------------------------------------------------

namespace {

// A name of the local file system: neither a URL nor standard output.
bool IsLocalFileName(const std::string& file_name, const std::string& media_name) {
    if (file_name == "-") {
        return false;
    }
    // An unknown protocol counts as not local, so the overwrite prompt is skipped for it.
    const char* protocol = ff.avio_find_protocol_name(media_name.c_str());
    return protocol != nullptr &&
           (std::string_view(protocol) == "file" || std::string_view(protocol) == "unicode");
}

// What one OpenOutputFile call has made so far, undone unless committed.
class OutputOpening {
public:
    OutputOpening(TCustomFFmpegOpt& task, std::string file_name)
        : task_(task),
          file_name_(std::move(file_name)),
          first_stream_(task.output_streams.size()),
          file_count_(task.output_files.size()) {}
    // Undo runs on every early return from OpenOutputFile made before Commit.
    ~OutputOpening() {
        if (!committed_) {
            Undo();
        }
    }
    OutputOpening(const OutputOpening&) = delete;
    OutputOpening& operator=(const OutputOpening&) = delete;

    // Owns the muxer context until OpenOutputFile moves it into the OutputFile record.
    OutputFormatContextPtr context;
    // Set only after avio_open2 succeeds. It decides whether Undo closes the I/O context and may
    // delete an empty file.
    bool file_opened = false;

    void Commit() { committed_ = true; }
    std::size_t FirstStream() const { return first_stream_; }

private:
    // The file record is popped first so that its context returns to this guard. Streams are then
    // removed before the context is discarded, leaving no stream entry that refers to a freed
    // context.
    void Undo() {
        if (task_.output_files.size() > file_count_) {
            context = std::move(task_.output_files.back()->ctx);
            task_.output_files.resize(file_count_);
        }
        RemoveOutputStreams(task_, first_stream_);
        DiscardOutputContext(std::move(context), file_name_, file_opened);
    }

    TCustomFFmpegOpt& task_;
    std::string file_name_;
    std::size_t first_stream_;
    std::size_t file_count_;
    bool committed_ = false;
};

}  // namespace

int OpenOutputFile(TCustomFFmpegOpt& task, OptionsContext& ctx, const std::string& options_text,
                   bool join, const std::string& file_name, const std::string& presets_text) {
    // Option parsing fills ctx. A negative result is passed on unchanged.
    const int parsed = ParseFileOptions(task, ctx, options_text, "output file", presets_text);
    if (parsed < 0) {
        return parsed;
    }
    // After a successful join no other output is accepted. A join with several inputs is also
    // refused when an output already exists.
    if (task.Joined || (join && task.input_files.size() > 1 && !task.output_files.empty())) {
        return Fail(task, "Cannot join more than one output file.");
    }
    const bool join_mode = join && task.input_files.size() > 1;
    if (const auto clash = OutputOverInputError(task, file_name)) {
        return Fail(task, *clash);
    }

    // Complex graphs must be configured before their output pads can be inspected and bound below.
    if (ConfigureComplexFilters(task) < 0) {
        return Fail(task, "Error configuring filters.");
    }

    // From here on, every early return undoes the streams and context this call created.
    OutputOpening opening(task, file_name);
    const std::string media_name = ToMediaFileName(file_name);
    {
        AVFormatContext* raw = nullptr;
        const int code = ff.avformat_alloc_output_context2(
            &raw, nullptr, ctx.format.empty() ? nullptr : ctx.format.c_str(), media_name.c_str());
        opening.context.reset(raw);
        if (code < 0 || raw == nullptr) {
            return Fail(task, ErrorText(file_name, code < 0 ? code : AVERROR(ENOMEM)));
        }
    }
    AVFormatContext* oc = opening.context.get();
    oc->interrupt_callback = task.OutputInterrupt();

    // TotalDuration keeps the largest -t among all outputs.
    if (ctx.recording_time != INT64_MAX && ctx.recording_time > task.TotalDuration) {
        task.TotalDuration = ctx.recording_time;
    }

    CreateUnlabelledFilterOutputs(task, ctx, oc);

    // An "ffm" output on an "http:" URL takes its streams from the feed, and maps and automatic
    // selection are skipped.
    if (std::string(oc->oformat->name) == "ffm" && file_name.rfind("http:", 0) == 0) {
        const int code = ReadFeedStreams(task, ctx, oc, file_name);
        if (code < 0) {
            return Fail(task, ErrorText(file_name, code));
        }
    } else if (!ctx.stream_maps.empty()) {
        if (CreateMappedStreams(task, ctx, oc, join_mode) < 0) {
            return -1;
        }
    } else {
        CreateAutomaticStreams(task, ctx, oc, join_mode);
    }

    if (AddAttachments(task, ctx, oc) < 0 ||
        ApplyCopyFlags(task, ctx, oc, opening.FirstStream()) < 0) {
        return -1;
    }
    ApplyTimeLimits(task, ctx);

    std::unique_ptr<OutputFile> record;
    try {
        record = std::make_unique<OutputFile>();
        // Reserving up front means the push_back at the end cannot fail after the context has
        // moved into the record.
        task.output_files.reserve(task.output_files.size() + 1);
    } catch (const std::bad_alloc&) {
        task.RaiseError("av_mallocz() failed");
    }
    OutputFile& of = *record;
    // The new context's streams are the last ones in task.output_streams. For example, 3 earlier
    // streams plus 2 new ones give a total of 5 and first_stream 3.
    of.first_stream = static_cast<std::int32_t>(task.output_streams.size() - oc->nb_streams);
    of.recording_time = ctx.recording_time;
    if (of.recording_time != INT64_MAX) {
        oc->duration = of.recording_time;
    }
    of.start_time = ctx.start_time;
    of.size_limit = ctx.size_limit;
    of.shortest = ctx.shortest;
    if (ctx.group != nullptr && ctx.group->format_opts.Get() != nullptr) {
        ff.av_dict_copy(of.muxer_options.Address(), ctx.group->format_opts.Get(), 0);
    }
    // Ownership of the context moves to the record here, and from then on Undo takes it back from
    // output_files.
    of.ctx = std::move(opening.context);
    task.output_files.push_back(std::move(record));

    // Formats flagged AVFMT_NEEDNUMBER need a number pattern in the file name. A name without one
    // fails with EINVAL.
    if ((oc->oformat->flags & AVFMT_NEEDNUMBER) != 0 && ff.av_filename_number_test(oc->url) == 0) {
        return Fail(task, ErrorText(file_name, AVERROR(EINVAL)));
    }
    if ((oc->oformat->flags & AVFMT_NOFILE) == 0) {
        // The replace callback is consulted only for an existing local file. A false answer
        // aborts, and without a callback the file is overwritten.
        if (task.OnReplaceExistingOutput && IsLocalFileName(file_name, media_name) &&
            ff.avio_check(media_name.c_str(), 0) >= 0 &&
            !task.OnReplaceExistingOutput(task, file_name)) {
            return Fail(task, "File '" + file_name + "' already exists. Exiting.");
        }
        task.ArmWriteTimer();
        const int code = ff.avio_open2(&oc->pb, oc->url, AVIO_FLAG_WRITE, &oc->interrupt_callback,
                                       of.muxer_options.Address());
        if (code < 0) {
            return Fail(task, ErrorText(file_name, code));
        }
        opening.file_opened = true;
    }

    // Computed in single precision like the option values, so that the
    // default 0.7 s gives exactly 700000.
    if (ctx.mux_preload != 0) {
        const float preload = ctx.mux_preload * static_cast<float>(AV_TIME_BASE);
        ff.av_dict_set(of.muxer_options.Address(), "preload",
                       std::to_string(static_cast<int>(preload)).c_str(), 0);
    }
    // mux_delay in seconds is scaled the same way and truncated toward zero by the cast.
    oc->max_delay = static_cast<int>(ctx.mux_delay * static_cast<float>(AV_TIME_BASE));

    // Metadata maps run before chapters and automatic metadata, because they set the manual_*
    // flags those steps read.
    if (ApplyMetadataMaps(task, ctx, oc) < 0) {
        return -1;
    }

    // INT_MAX means no chapter source was given, and the first input file with chapters is chosen.
    // -1 means none. An explicit negative value also skips copying.
    if (ctx.chapters_source == INT_MAX) {
        ctx.chapters_source = -1;
        for (std::size_t i = 0; i < task.input_files.size(); ++i) {
            if (task.input_files[i]->ctx->nb_chapters > 0) {
                ctx.chapters_source = static_cast<std::int32_t>(i);
                break;
            }
        }
    } else if (ctx.chapters_source >= static_cast<int>(task.input_files.size())) {
        return Fail(task, StringPrintf("Invalid input file index %d in chapter mapping.",
                                       ctx.chapters_source));
    }
    if (ctx.chapters_source >= 0) {
        const int code =
            CopyChapters(*task.input_files[static_cast<std::size_t>(ctx.chapters_source)], of, oc,
                         ctx.manual_chapter_metadata == 0);
        if (code < 0) {
            return Fail(task, ErrorText(code));
        }
    }

    // Automatic metadata never overwrites keys, so mapped values win. -metadata options run
    // afterwards and override both.
    CopyAutomaticMetadata(task, ctx, oc, opening.FirstStream());
    if (ApplyMetadataOptions(task, ctx, oc) < 0) {
        return -1;
    }

    // The new file is the last entry of output_files, so its index is the returned result.
    const int index = static_cast<int>(task.output_files.size()) - 1;
    if (join_mode) {
        // SetupJoin undoes the whole output itself when it fails.
        opening.Commit();
        if (SetupJoin(task, ctx) < 0) {
            return -1;
        }
        // Set only after a successful join, and from then on it blocks any further output file.
        task.Joined = true;
        return index;
    }
    opening.Commit();
    return index;
}

}  // namespace tavrin
