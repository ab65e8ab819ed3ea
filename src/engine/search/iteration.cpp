#include "engine/search/iteration.h"

#include <fmt/format.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/clip_metrics.h"
#include "engine/gain.h"
#include "engine/output/scaling.h"
#include "engine/samples.h"
#include "engine/search/encode_size_guess.h"
#include "engine/search/gain_grid.h"
#include "engine/source_identity.h"
#include "engine/thread_start.h"
#include "host/log.h"
#include "host/scratch_names.h"
#include "host/text.h"
#include "toolchain/commands.h"

namespace fs = std::filesystem;

namespace vandrel {
namespace {

// The search's records name the function the log's reader knows them by.
constexpr const char* SEARCH_FN = "find_safe_gain";

constexpr std::size_t WORK_BLOCK_FRAMES = 65536;

// How an iteration's time divides among its stages, roughly, for its progress: the work
// file (with the first iteration's look at the source) takes from an eighth to a third
// of it, the measurement a few percent.
constexpr double WRITE_SHARE = 0.25;
constexpr double ENCODE_SHARE = 0.55;
constexpr double DECODE_SHARE = 0.15;
constexpr double MEASURE_SHARE = 0.05;
// An encode's size per second and channel before any encode has ended, for the share of
// it that is written; a guess (the encodes are VBR) that only moves a progress figure.
constexpr double AAC_BYTES_PER_CHANNEL_SECOND_GUESS = 16000.0;
constexpr auto GROWTH_POLL = std::chrono::milliseconds(250);

double share_of(std::size_t done, std::size_t total) {
    return total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
}

// One iteration's progress: stages in order, each a share of the whole, reported when
// it has risen by a percent.
class IterationProgress {
public:
    explicit IterationProgress(const std::function<void(double)>& report) : report_(report) {}

    // Within the stage that starts at `start` and takes `share`, `done` of it is done.
    void at(double start, double share, double done) {
        if (!report_) return;
        const double f = start + share * std::clamp(done, 0.0, 1.0);
        if (f < reported_ + 0.01 && f < 1.0) return;
        reported_ = f;
        report_(f);
    }

    // While `run` runs a tool, the growth of `file` towards `expected()` bytes (asked at
    // every look: it may learn from other encodes as they end) is taken as the stage's
    // progress, to at most 95 % of it (the expectation is an estimate).
    template <typename Expected, typename Run>
    auto watching(const fs::path& file, Expected expected, double start, double share, Run run) {
        if (!report_) return run();
        std::mutex mutex;
        std::condition_variable wake;
        bool over = false;
        std::thread watcher = start_thread([&] {
            std::unique_lock lock(mutex);
            while (!wake.wait_for(lock, GROWTH_POLL, [&] { return over; })) {
                std::error_code ec;
                const auto size = fs::file_size(file, ec);
                if (!ec) at(start, share, std::min(0.95, static_cast<double>(size) / expected()));
            }
        });
        struct Stop {
            std::mutex& mutex;
            std::condition_variable& wake;
            bool& over;
            std::thread& watcher;
            ~Stop() {
                {
                    const std::lock_guard lock(mutex);
                    over = true;
                }
                wake.notify_all();
                watcher.join();
            }
        } stop{mutex, wake, over, watcher};
        return run();
    }

private:
    const std::function<void(double)>& report_;
    double reported_ = 0.0;
};

// What a failed tool said and how it ended, in one line: the tail of `text` (the
// stream the caller chose), then the exit status or the signal.
std::string failure_text(const ToolResult& r, const std::string& text) {
    const std::string tail = output_tail(text);
    const std::string end = describe_tool_end(r);
    return tail.empty() ? end + ", no error output" : tail + " (" + end + ")";
}

// The encoder's complaint: standard error, else standard output, chosen before
// stripping so that an error stream of blanks wins and strips to nothing.
std::string encoder_message(const ToolResult& r) {
    return failure_text(r, !r.stderr_text.empty() ? r.stderr_text : r.stdout_text);
}

bool has_content(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

// Reads the source a second time, on a thread of its own, for the caller's inspect_source
// hook: block by block as the work file's write would hand them on (read as doubles, then
// as floats), so that the work file is written, and its encode begins, at the pace of the
// read rather than of the hook's meters.
class SideInspection {
public:
    using Hook = std::function<void(const SourceAudio&, std::span<const float>)>;

    SideInspection(const SourceAudio& source, const Hook& hook) : source_(source), hook_(hook) {
        if (hook_) thread_ = start_thread([this] { run(); });
    }
    ~SideInspection() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    SideInspection(const SideInspection&) = delete;
    SideInspection& operator=(const SideInspection&) = delete;

    bool active() const { return thread_.joinable(); }
    // Waits until the hook has seen the whole source; throws what the read or the hook threw.
    void finish() {
        if (thread_.joinable()) thread_.join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    void run() {
        try {
            SampleReader reader(source_.path);
            const std::size_t samples =
                WORK_BLOCK_FRAMES * static_cast<std::size_t>(reader.channels());
            std::vector<double> read_block(samples);
            std::vector<float> block(samples);
            while (!stop_) {
                const std::size_t got = reader.read(std::span<double>(read_block));
                if (got == 0) break;
                const auto n = got * static_cast<std::size_t>(reader.channels());
                std::transform(read_block.begin(),
                               read_block.begin() + static_cast<std::ptrdiff_t>(n), block.begin(),
                               [](double v) { return static_cast<float>(v); });
                hook_(source_, std::span<const float>(block).first(n));
            }
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    const SourceAudio& source_;
    const Hook& hook_;
    std::atomic<bool> stop_{false};
    std::exception_ptr error_;
    std::thread thread_;
};

// Streams `source` into the work file `in_wav`, each sample multiplied by the factor of
// `gain` (0 dB and above leave the samples untouched), checking on the way that the
// samples are finite and that the file still has the frames it had when opened. The
// work file keeps the source's speakers (its channel mask), as the copies do, so that
// the encoders see the layout the copies will have. The hooks' inspect_source sees each
// block before it is scaled, unless `inspect` is false (a SideInspection shows it the
// source). The source is read as doubles, which every encoding it can have fits exactly,
// so that its hash sees every bit; as floats they are what libsndfile's float read gives.
// A gain at which the copy would hold nothing of the source is GainWouldSilence: its
// encode would pass whatever the source holds.
void write_work_file(const SourceAudio& source, double gain, const fs::path& in_wav,
                     IterationProgress& progress, const IterationHooks& hooks,
                     bool inspect = true) {
    const double factor = gain < 0.0 ? linear_factor(gain) : 1.0;
    SampleReader reader(source.path);
    if (reader.channels() != source.channels || reader.sample_rate() != source.sample_rate ||
        reader.frames() != source.frames) {
        throw RunError(changed_source_message(source.path));
    }
    const auto writer = open_work_file(in_wav, source.channels, source.sample_rate);
    if (const auto map = reader.channel_map(); !map.empty()) writer->set_channel_map(map);
    double peak = 0.0;
    const std::size_t block_samples = WORK_BLOCK_FRAMES * static_cast<std::size_t>(source.channels);
    std::vector<double> read_block(block_samples);
    std::vector<float> block(block_samples);
    const auto f = static_cast<float>(factor);
    AudioHash hash;
    std::size_t frames = 0;
    while (const std::size_t got = reader.read(std::span<double>(read_block))) {
        const auto read = std::span<const double>(read_block).first(got * source.channels);
        if (hooks.audio_hash) hash.add(read);
        const auto samples = std::span<float>(block).first(read.size());
        std::transform(read.begin(), read.end(), samples.begin(), [&peak](double v) {
            peak = std::max(peak, std::abs(v));
            return static_cast<float>(v);
        });
        if (inspect && hooks.inspect_source) hooks.inspect_source(source, samples);
        bool finite = true;
        for (float& v : samples) {
            finite &= std::isfinite(v);
            if (factor != 1.0) v *= f;
        }
        if (!finite) {
            throw RunError(utf8_text(source.path) + ": holds non-finite samples (NaN or Inf)");
        }
        writer->write(std::span<const float>(samples));
        frames += got;
        progress.at(0.0, WRITE_SHARE, share_of(frames, source.frames));
    }
    if (frames != source.frames) throw RunError(changed_source_message(source.path));
    writer->close();
    if (hooks.audio_hash) hooks.audio_hash(hash.value());
    if (copy_would_be_silent(peak, reader.format(), factor)) throw would_silence_error(gain);
}

// Measures the decode block by block, refusing one whose length is not the source's:
// an encoder or decoder that stopped early would otherwise pass what it never heard.
ClipMetrics measure_decode(const fs::path& decoded_wav, const std::string& codec,
                           const SourceAudio& source, int k, double ceiling_db,
                           IterationProgress& progress, const IterationHooks& hooks) {
    SampleReader reader(decoded_wav);
    ClipMeter meter(reader.channels(), ceiling_db);
    if (hooks.clip_map || hooks.codec_clip_map)
        meter.collect_map(static_cast<std::int64_t>(reader.frames()), reader.sample_rate());
    std::vector<float> block(WORK_BLOCK_FRAMES * static_cast<std::size_t>(reader.channels()));
    const double start = WRITE_SHARE + ENCODE_SHARE + DECODE_SHARE;
    while (const std::size_t got = reader.read(block)) {
        meter.feed(std::span<const float>(block).first(got * reader.channels()));
        progress.at(start, MEASURE_SHARE, share_of(meter.frames(), reader.frames()));
    }
    const double seconds =
        reader.sample_rate() > 0 ? static_cast<double>(meter.frames()) / reader.sample_rate() : 0.0;
    if (std::abs(seconds - source.seconds()) > DECODE_LENGTH_TOLERANCE_S) {
        VANDREL_ERROR_IN(SEARCH_FN, "decode at iter %d holds %.3f s of %.3f s", k, seconds,
                         source.seconds());
        throw RunError(fmt::format(
            "the decode holds {:.1f} s of the source's {:.1f} s: the encode did not take the "
            "whole file",
            seconds, source.seconds()));
    }
    if (hooks.clip_map) hooks.clip_map(meter.clip_map());
    if (hooks.codec_clip_map) hooks.codec_clip_map(codec, meter.clip_map());
    return meter.result(reader.sample_rate());
}

// One codec's part of an iteration: the work file encoded, decoded and measured, its
// files named after the codec in the work folder. "aac" keeps the names it always had.
struct CodecPass {
    const Codec& codec;
    std::string encoded;
    std::string decoded;

    CodecPass(const Codec& c, const fs::path& dir)
        : codec(c),
          encoded(
              utf8_text(dir / path_from_utf8(c.name == CODEC_AAC ? "out.m4a"
                                                                 : "out-" + c.name + c.extension))),
          decoded(utf8_text(dir / path_from_utf8(c.name == CODEC_AAC
                                                     ? "decoded.wav"
                                                     : "decoded-" + c.name + ".wav"))) {}

    // What the encode's failure is called: "encoder failed" for the platform's AAC, as
    // it always was; the codec's name for the others.
    std::string encoder_name() const {
        return codec.name == CODEC_AAC ? "encoder" : codec.name + " encoder";
    }
    std::string decoder_name() const {
        return codec.name == CODEC_AAC ? "decoder" : codec.name + " decoder";
    }

    ClipMetrics run(const SourceAudio& source, const std::string& in_wav, double gain, int k,
                    const EncodeChain& chain, ProcessSlot* slot, double ceiling_db,
                    IterationProgress& progress, const IterationHooks& hooks) const {
        const double seconds = source.seconds();
        const double channel_seconds = seconds * source.channels;
        const std::string kind = codec.name == CODEC_AAC ? chain.encoder.kind : codec.encoder;
        EncodeSizeGuess& sizes = encode_size_guess();
        const auto expected_size = [&] {
            return sizes.expected(source.path, codec.name, channel_seconds,
                                  AAC_BYTES_PER_CHANNEL_SECOND_GUESS);
        };
        const ToolResult enc = progress.watching(
            path_from_utf8(encoded), expected_size, WRITE_SHARE, ENCODE_SHARE, [&] {
                if (codec.name == CODEC_AAC)
                    return encode(chain.encoder.kind, chain.encoder.executable, in_wav, encoded,
                                  slot);
                return encode_with_ffmpeg(codec, chain.ffmpeg, in_wav, encoded, slot);
            });
        if (enc.exit_status != 0) {
            const std::string text = encoder_message(enc);
            VANDREL_ERROR_IN(SEARCH_FN, "encoder %s failed at iter %d gain=%+.2f: %s", kind, k,
                             gain, text);
            throw RunError(encoder_name() + " failed: " + text);
        }
        if (!has_content(path_from_utf8(encoded))) {
            VANDREL_ERROR_IN(SEARCH_FN, "encoder %s failed at iter %d gain=%+.2f: %s", kind, k,
                             gain, "produced no output");
            throw RunError(encoder_name() + " failed: produced no output (" +
                           describe_tool_end(enc) + ")");
        }
        std::error_code size_ec;
        const auto encoded_size = fs::file_size(path_from_utf8(encoded), size_ec);
        if (!size_ec)
            sizes.finished(source.path, codec.name, channel_seconds,
                           static_cast<double>(encoded_size));

        const ToolResult dec = progress.watching(
            path_from_utf8(decoded),
            [&] { return seconds * codec.decode_rate * source.channels * 4.0; },
            WRITE_SHARE + ENCODE_SHARE, DECODE_SHARE,
            [&] { return decode_with_ffmpeg(codec, chain.ffmpeg, encoded, decoded, slot); });
        if (dec.exit_status != 0) {
            const std::string text = failure_text(dec, dec.stderr_text);
            VANDREL_ERROR_IN(SEARCH_FN, "decoder failed at iter %d: %s", k, text);
            throw RunError(decoder_name() + " failed: " + text);
        }
        if (!has_content(path_from_utf8(decoded))) {
            VANDREL_ERROR_IN(SEARCH_FN, "decoder failed at iter %d: %s", k, "produced no output");
            throw RunError(decoder_name() + " failed: produced no output (" +
                           describe_tool_end(dec) + ")");
        }
        return measure_decode(path_from_utf8(decoded), codec.name, source, k, ceiling_db, progress,
                              hooks);
    }
};

// Each codec's figures, by the chain's order, one after the other on the caller's slot
// (the search and the checks run each codec on a pipeline of its own: GainWorkFile).
std::vector<ClipMetrics> measure_codecs(const std::vector<CodecPass>& passes,
                                        const SourceAudio& source, const std::string& in_wav,
                                        double gain, int k, const EncodeChain& chain,
                                        ProcessSlot* slot, double ceiling_db,
                                        IterationProgress& progress, const IterationHooks& hooks) {
    std::vector<ClipMetrics> metrics;
    static const std::function<void(double)> silent;
    for (std::size_t c = 0; c < passes.size(); ++c) {
        // Only the first codec's decode feeds the caller's decode hooks and the progress.
        IterationHooks own;
        if (c == 0) own.clip_map = hooks.clip_map;
        own.codec_clip_map = hooks.codec_clip_map;
        IterationProgress quiet(silent);
        metrics.push_back(passes[c].run(source, in_wav, gain, k, chain, slot, ceiling_db,
                                        c == 0 ? progress : quiet,
                                        passes.size() == 1 ? hooks : own));
    }
    return metrics;
}

}  // namespace

ClipMetrics worst_of(const ClipMetrics& a, const ClipMetrics& b) {
    ClipMetrics w;
    w.sp_max_db = std::max(a.sp_max_db, b.sp_max_db);
    w.isp_max_db = std::max(a.isp_max_db, b.isp_max_db);
    w.sp_per_min = std::max(a.sp_per_min, b.sp_per_min);
    w.isp_per_min = std::max(a.isp_per_min, b.isp_per_min);
    w.sp_count = std::max(a.sp_count, b.sp_count);
    w.isp_count = std::max(a.isp_count, b.isp_count);
    w.non_finite = a.non_finite || b.non_finite;
    return w;
}

// Steps of one iteration that touch the disk: write, then per codec encode, decode and
// measure the decoded file. The work folder lives exactly as long as this call.
ClipMetrics encode_decode_measure(const SourceAudio& source, double gain, int k,
                                  const EncodeChain& chain, ProcessSlot* slot, double ceiling_db,
                                  const IterationHooks& hooks) {
    if (chain.codecs.empty()) throw RunError("no codec to encode with");
    const fs::path root = work_folder_root();
    const auto work = make_work_folder(root);
    const fs::path dir = fs::path(work->path().toStdU16String());
    const std::string in_wav = utf8_text(dir / "in.wav");
    std::vector<CodecPass> passes;
    for (const auto& name : chain.codecs)
        passes.emplace_back(codec_named(name), dir);

    IterationProgress progress(hooks.progress);
    // The source's look (the first iteration's meters) goes on beside the encodes.
    SideInspection side(source, hooks.inspect_source);
    write_work_file(source, gain, path_from_utf8(in_wav), progress, hooks, !side.active());

    const std::vector<ClipMetrics> metrics =
        measure_codecs(passes, source, in_wav, gain, k, chain, slot, ceiling_db, progress, hooks);
    side.finish();
    ClipMetrics worst = metrics[0];
    std::vector<CodecMetrics> by_codec;
    for (std::size_t c = 0; c < passes.size(); ++c) {
        worst = worst_of(worst, metrics[c]);
        by_codec.push_back({passes[c].codec.name, metrics[c]});
    }
    if (hooks.inspect_decoded) hooks.inspect_decoded(path_from_utf8(passes[0].decoded));
    if (hooks.codec_metrics) hooks.codec_metrics(by_codec);
    return worst;
}

GainWorkFile::GainWorkFile(SourceAudio source, double gain, IterationHooks source_hooks)
    : source_(std::move(source)), gain_(gain), source_hooks_(std::move(source_hooks)) {}

GainWorkFile::~GainWorkFile() = default;

ClipMetrics GainWorkFile::measure(const std::string& codec, int k, const EncodeChain& chain,
                                  ProcessSlot* slot, double ceiling_db,
                                  const IterationHooks& hooks) {
    IterationProgress progress(hooks.progress);
    {
        // The first codec to come writes the work file; the others wait for it.
        const std::lock_guard lock(mutex_);
        if (!tried_) {
            tried_ = true;
            try {
                folder_ = make_work_folder(work_folder_root());
                in_wav_ = utf8_text(fs::path(folder_->path().toStdU16String()) / "in.wav");
                write_work_file(source_, gain_, path_from_utf8(in_wav_), progress, source_hooks_);
            } catch (...) {
                error_ = std::current_exception();
            }
        }
        if (error_) std::rethrow_exception(error_);
    }
    const CodecPass pass(codec_named(codec), fs::path(folder_->path().toStdU16String()));
    const ClipMetrics m =
        pass.run(source_, in_wav_, gain_, k, chain, slot, ceiling_db, progress, hooks);
    if (hooks.inspect_decoded) hooks.inspect_decoded(path_from_utf8(pass.decoded));
    return m;
}

SourceAudio open_source(const fs::path& wav_path, const std::vector<std::string>& codecs) {
    SampleReader reader(wav_path);
    auto problem = lossy_coding_problem(reader.format());
    if (!problem) problem = aac_input_problem(reader.channels(), reader.sample_rate());
    for (const auto& name : codecs) {
        if (!problem)
            problem =
                codec_input_problem(codec_named(name), reader.channels(), reader.channel_mask());
    }
    if (problem) throw RunError(utf8_text(wav_path) + ": " + *problem);
    return SourceAudio{wav_path, reader.frames(), reader.channels(), reader.sample_rate()};
}

std::optional<ClipMetrics> look_at_source(const SourceAudio& source, ProcessSlot* slot) {
    try {
        SampleReader reader(source.path);
        if (reader.channels() != source.channels || reader.frames() != source.frames)
            return std::nullopt;
        ClipMeter meter(source.channels);
        std::vector<float> block(WORK_BLOCK_FRAMES * static_cast<std::size_t>(source.channels));
        while (const std::size_t got = reader.read(block)) {
            if (slot != nullptr && slot->terminate_requested()) return std::nullopt;
            meter.feed(std::span<const float>(block).first(got * source.channels));
        }
        if (meter.frames() == 0) return std::nullopt;
        return meter.result(source.sample_rate);
    } catch (const std::exception&) {
        return std::nullopt;  // the file's own iteration says what is wrong with it
    }
}

std::uintmax_t work_space_needed(const SourceAudio& source,
                                 const std::vector<std::string>& codecs) {
    constexpr double FLOAT_BYTES = 4.0;
    constexpr double DECODE_RATE = 44100.0;
    // Generously above the highest VBR quality's bit rate, per channel.
    constexpr double AAC_BYTES_PER_CHANNEL_SECOND = 32000.0;
    constexpr double HEADERS = 3 * 4096.0;
    const double ch = source.channels;
    const double seconds = source.seconds() + DECODE_LENGTH_TOLERANCE_S;
    const double in_wav = static_cast<double>(source.frames) * ch * FLOAT_BYTES;
    double per_codec = 0.0;
    for (const auto& name : codecs) {
        const double rate = std::max<double>(DECODE_RATE, codec_named(name).decode_rate);
        per_codec +=
            seconds * rate * ch * FLOAT_BYTES + seconds * ch * AAC_BYTES_PER_CHANNEL_SECOND;
    }
    return static_cast<std::uintmax_t>(in_wav + per_codec + HEADERS);
}

void check_work_space(const fs::path& root, std::uintmax_t needed, const SourceAudio& source) {
    std::error_code ec;
    const auto space = fs::space(root, ec);
    if (ec || space.available >= needed) return;  // unknown: the writes will say
    throw RunError(fmt::format(
        "the temporary folder {} has {} free, too little for the work files of {} ({}); set "
        "TMPDIR to a folder with more space",
        utf8_text(root), size_text(space.available), utf8_text(source.path.filename()),
        size_text(needed)));
}

std::unique_ptr<QTemporaryDir> make_work_folder(const fs::path& root) {
    auto work = std::make_unique<QTemporaryDir>(QString::fromStdU16String(
        (root / path_from_utf8(scratch_prefix() + "XXXXXX")).u16string()));
    if (!work->isValid()) {
        throw RunError("cannot create a work folder in the temporary folder " + utf8_text(root) +
                       ": " + work->errorString().toStdString());
    }
    return work;
}

fs::path work_folder_root() {
    // Qt gives an empty path when TMPDIR names a folder that does not exist; the message
    // names what was asked for.
    QString where = QDir::tempPath();
    if (where.isEmpty()) where = qEnvironmentVariable("TMPDIR");
    const fs::path root = fs::path(where.toStdU16String());
    std::error_code ec;
    if (where.isEmpty() || !fs::is_directory(root, ec)) {
        throw RunError("the temporary folder " + utf8_text(root) +
                       " does not exist (set TMPDIR to a folder that does)");
    }
    return root;
}

void check_work_folder_root() {
    const fs::path root = work_folder_root();
    make_work_folder(root);  // made and removed again
}

void remove_stale_work_folders() {
    try {
        remove_stale_scratch(work_folder_root(), Scratch::work_folder);
    } catch (const RunError&) {
        // No temporary folder: nothing to tidy; the first iteration will say why.
    }
}

ToolResult encode(const std::string& kind, const std::string& exe, const std::string& in_wav,
                  const std::string& out_m4a, ProcessSlot* slot) {
    if (kind == ENCODER_AFCONVERT)
        return encode_aac_afconvert(in_wav, out_m4a, current_platform(), slot);
    if (kind == ENCODER_QAAC) return encode_aac_qaac(exe, in_wav, out_m4a, slot);
    if (kind == ENCODER_LIBFDK) return encode_aac_libfdk(exe, in_wav, out_m4a, slot);
    throw RunError("unknown encoder: " + kind);
}

}  // namespace vandrel
