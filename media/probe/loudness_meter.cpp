#include "media/probe/loudness_meter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "media/common/error_text.h"
#include "media/common/ff_handles.h"
#include "media/probe/decoder_component.h"
#include "media/runtime/ff_api.h"

namespace tavrin {

namespace {

// The ebur128 filter's results, as it attaches them to the frames it passes.
constexpr char kIntegratedKey[] = "lavfi.r128.I";
constexpr char kTruePeakKey[] = "lavfi.r128.true_peak";  // linear, the largest of every channel
// The filter writes its readings with three decimals. A peak is taken at the
// top of that rounding, so that a gain never takes a song past a ceiling for
// it (0.050 could be -26.1 or -25.9 dBTP).
constexpr double kPeakRounding = 0.0005;
// The filter then logs a line for every 100 ms at verbose level; FFmpeg 5.1
// offers no quieter level for it.
constexpr char kMeterOptions[] = "peak=true:metadata=1";

// The decoder's wanted audio output and its file, as they were before the
// measurement: restored when it ends, however it ends.
class DecoderRestore {
public:
    explicit DecoderRestore(TVEVarazez& decoder)
        : decoder_(decoder),
          channels_(decoder.AudioChannels()),
          sample_rate_(decoder.AudioSampleRate()),
          sample_format_(decoder.AudioSampleFormat()) {}
    ~DecoderRestore() {
        decoder_.CloseFile();
        decoder_.SetAudioChannels(channels_);
        decoder_.SetAudioSampleRate(sample_rate_);
        decoder_.SetAudioSampleFormat(sample_format_);
    }
    DecoderRestore(const DecoderRestore&) = delete;
    DecoderRestore& operator=(const DecoderRestore&) = delete;

private:
    TVEVarazez& decoder_;
    const int channels_;
    const int sample_rate_;
    const int sample_format_;
};

// What the meter has said so far; the last frame it marked holds the whole.
struct MeterReadings {
    bool Integrated = false;
    double IntegratedLufs = kAbsoluteGateLufs;
    double TruePeak = 0;  // linear
};

// A number the filter wrote with "%.3f", which follows the process's
// locale: "-23.000", or "-23,000" under a locale with a decimal comma.
bool ParseReading(const char* text, double& value) {
    std::string digits(text);
    std::replace(digits.begin(), digits.end(), ',', '.');
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end != digits.data();
}

void TakeReadings(const AVFrame* frame, MeterReadings& readings) {
    double value = 0;
    if (const AVDictionaryEntry* entry =
            ff.av_dict_get(frame->metadata, kIntegratedKey, nullptr, 0);
        entry != nullptr && ParseReading(entry->value, value)) {
        readings.Integrated = true;
        readings.IntegratedLufs = value;
    }
    if (const AVDictionaryEntry* entry = ff.av_dict_get(frame->metadata, kTruePeakKey, nullptr, 0);
        entry != nullptr && ParseReading(entry->value, value)) {
        readings.TruePeak = std::max(readings.TruePeak, value);
    }
}

// abuffer -> ebur128 -> abuffersink for interleaved float samples; the graph
// converts them to the 48 kHz the filter measures at.
struct MeterGraph {
    FilterGraphPtr Graph;
    AVFilterContext* Source = nullptr;
    AVFilterContext* Sink = nullptr;
};

int BuildMeterGraph(MeterGraph& meter, const AVChannelLayout& layout, int sampleRate) {
    meter.Graph.reset(ff.avfilter_graph_alloc());
    if (!meter.Graph) {
        return AVERROR(ENOMEM);
    }
    char layoutName[128] = {};
    int ret = ff.av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    if (ret < 0) {
        return ret;
    }
    const std::string sourceArgs = "time_base=1/" + std::to_string(sampleRate) +
                                   ":sample_rate=" + std::to_string(sampleRate) +
                                   ":sample_fmt=flt:channel_layout=" + layoutName;
    AVFilterContext* meterFilter = nullptr;
    if ((ret = ff.avfilter_graph_create_filter(&meter.Source, ff.avfilter_get_by_name("abuffer"),
                                               "loudness_in", sourceArgs.c_str(), nullptr,
                                               meter.Graph.get())) < 0 ||
        (ret = ff.avfilter_graph_create_filter(&meterFilter, ff.avfilter_get_by_name("ebur128"),
                                               "loudness_meter", kMeterOptions, nullptr,
                                               meter.Graph.get())) < 0 ||
        (ret = ff.avfilter_graph_create_filter(&meter.Sink, ff.avfilter_get_by_name("abuffersink"),
                                               "loudness_out", nullptr, nullptr,
                                               meter.Graph.get())) < 0 ||
        (ret = ff.avfilter_link(meter.Source, 0, meterFilter, 0)) < 0 ||
        (ret = ff.avfilter_link(meterFilter, 0, meter.Sink, 0)) < 0) {
        return ret;
    }
    return ff.avfilter_graph_config(meter.Graph.get(), nullptr);
}

// Takes every frame the sink holds; 0 when it wants more input or has ended.
int DrainMeter(const MeterGraph& meter, AVFrame* frame, MeterReadings& readings) {
    for (;;) {
        const int ret = ff.av_buffersink_get_frame(meter.Sink, frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            return 0;
        }
        if (ret < 0) {
            return ret;
        }
        TakeReadings(frame, readings);
        ff.av_frame_unref(frame);
    }
}

// `count` interleaved float samples of every channel as a frame for the meter.
FramePtr SamplesFrame(const std::uint8_t* samples, int count, const AVChannelLayout& layout,
                      int sampleRate, std::int64_t pts) {
    FramePtr frame(ff.av_frame_alloc());
    if (!frame) {
        return nullptr;
    }
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->sample_rate = sampleRate;
    frame->nb_samples = count;
    frame->pts = pts;
    if (ff.av_channel_layout_copy(&frame->ch_layout, &layout) < 0 ||
        ff.av_frame_get_buffer(frame.get(), 0) < 0) {
        return nullptr;
    }
    std::memcpy(frame->data[0], samples,
                static_cast<std::size_t>(count) * layout.nb_channels * sizeof(float));
    return frame;
}

TLoudnessMeasurement Failure(std::string text) {
    TLoudnessMeasurement failed;
    failed.Result = TLoudnessResult::Failed;
    failed.ErrorText = std::move(text);
    return failed;
}

// The channel layout the decoder delivers for `channels` (its default one).
struct DefaultLayout {
    explicit DefaultLayout(int channels) { ff.av_channel_layout_default(&Layout, channels); }
    ~DefaultLayout() { ff.av_channel_layout_uninit(&Layout); }
    DefaultLayout(const DefaultLayout&) = delete;
    DefaultLayout& operator=(const DefaultLayout&) = delete;
    AVChannelLayout Layout{};
};

}  // namespace

TLoudnessMeasurement MeasureLoudness(TVEVarazez& decoder, const std::string& file,
                                     int streamIndex) {
    if (ff.avfilter_graph_alloc == nullptr) {
        return Failure("the filter library is not loaded");
    }
    const DecoderRestore restore(decoder);
    const auto canceled = [&] {
        TLoudnessMeasurement result;
        result.Result = TLoudnessResult::Canceled;
        return result;
    };
    if (!decoder.LoadFile(file)) {
        return decoder.Canceled() ? canceled() : Failure(decoder.LastErrorText());
    }
    const int stream = streamIndex >= 0 ? streamIndex : decoder.FirstAudioStreamIndex();
    TAudioStreamInfo info;
    decoder.GetAudioStreamInfo(stream, info);
    if (info.Channels <= 0 || info.SampleRate <= 0) {
        return Failure("the sound's channels or sample rate are unknown");
    }
    // Measured as it is: no channel is mixed into another and no rate changed.
    decoder.SetAudioChannels(info.Channels);
    decoder.SetAudioSampleRate(info.SampleRate);
    decoder.SetAudioSampleFormat(AV_SAMPLE_FMT_FLT);
    if (!decoder.OpenAudioStream(stream)) {
        return Failure(decoder.LastErrorText());
    }
    const DefaultLayout layout(info.Channels);
    MeterGraph meter;
    if (const int ret = BuildMeterGraph(meter, layout.Layout, info.SampleRate); ret < 0) {
        return Failure(ErrorText("cannot set up the loudness meter", ret));
    }
    FramePtr out(ff.av_frame_alloc());
    if (!out) {
        return Failure(ErrorText(AVERROR(ENOMEM)));
    }
    MeterReadings readings;
    std::vector<std::uint8_t> samples;
    const std::size_t bytesPerSample = sizeof(float) * static_cast<std::size_t>(info.Channels);
    std::int64_t decoded = 0;
    for (;;) {
        if (decoder.Canceled()) {
            return canceled();
        }
        samples.clear();
        const int bytes = decoder.DecodeNextAudio(samples);
        if (bytes < 0) {
            return decoder.Canceled() ? canceled() : Failure(decoder.LastErrorText());
        }
        if (bytes == 0) {
            break;  // the stream's end
        }
        const int count = static_cast<int>(static_cast<std::size_t>(bytes) / bytesPerSample);
        FramePtr frame =
            SamplesFrame(samples.data(), count, layout.Layout, info.SampleRate, decoded);
        if (!frame) {
            return Failure(ErrorText(AVERROR(ENOMEM)));
        }
        decoded += count;
        int ret = ff.av_buffersrc_add_frame_flags(meter.Source, frame.get(), 0);
        if (ret >= 0) {
            ret = DrainMeter(meter, out.get(), readings);
        }
        if (ret < 0) {
            return Failure(ErrorText("the loudness meter failed", ret));
        }
    }
    int ret = ff.av_buffersrc_add_frame_flags(meter.Source, nullptr, 0);
    if (ret >= 0) {
        ret = DrainMeter(meter, out.get(), readings);
    }
    if (ret < 0) {
        return Failure(ErrorText("the loudness meter failed", ret));
    }

    TLoudnessMeasurement result;
    result.Seconds = static_cast<double>(decoded) / info.SampleRate;
    if (result.Seconds < kShortestMeasurableSeconds) {
        result.Result = TLoudnessResult::TooShort;
    } else if (!readings.Integrated || readings.IntegratedLufs <= kAbsoluteGateLufs ||
               readings.TruePeak <= 0) {
        result.Result = TLoudnessResult::TooQuiet;
    } else {
        result.Result = TLoudnessResult::Measured;
        result.IntegratedLufs = readings.IntegratedLufs;
        result.TruePeakDbtp = 20 * std::log10(readings.TruePeak + kPeakRounding);
    }
    return result;
}

}  // namespace tavrin
