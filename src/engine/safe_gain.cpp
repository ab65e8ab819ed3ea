#include "engine/safe_gain.h"

#include <QDir>
#include <QTemporaryDir>

#include "engine/clip_metrics.h"
#include "engine/gain.h"
#include "engine/samples.h"
#include "host/log.h"
#include "host/text.h"
#include "toolchain/commands.h"

namespace vandrel {
namespace {

// The encoder's complaint: standard error, else standard output, chosen before
// stripping so that an error stream of blanks wins and strips to nothing.
std::string encoder_message(const ToolResult& r) {
    return strip(!r.stderr_text.empty() ? r.stderr_text : r.stdout_text);
}

// Steps of one iteration that touch the disk: write, encode, decode, measure the
// decoded file. The work folder lives exactly as long as this call.
ClipMetrics encode_decode_measure(const SampleBlock& source, double gain, int k,
                                  const std::string& encoder_kind, const std::string& encoder_exe,
                                  const std::string& ffmpeg_exe, ProcessSlot* slot) {
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/vandrel-XXXXXX"));
    if (!work.isValid()) {
        throw RunError("cannot create work folder: " + work.errorString().toStdString());
    }
    const std::filesystem::path dir = work.path().toStdString();
    const std::string in_wav = (dir / "in.wav").string();
    const std::string out_m4a = (dir / "out.m4a").string();
    const std::string decoded_wav = (dir / "decoded.wav").string();

    write_float_wav(in_wav, source, gain < 0.0 ? linear_factor(gain) : 1.0);

    const ToolResult enc = encode(encoder_kind, encoder_exe, in_wav, out_m4a, slot);
    if (enc.exit_status != 0) {
        const std::string text = encoder_message(enc);
        VANDREL_ERROR("encoder %s failed at iter %d gain=%+.2f: %s", encoder_kind, k, gain, text);
        throw RunError("encoder failed: " + text);
    }

    const ToolResult dec = decode_aac(ffmpeg_exe, out_m4a, decoded_wav, slot);
    if (dec.exit_status != 0) {
        const std::string text = strip(dec.stderr_text);
        VANDREL_ERROR("decoder failed at iter %d: %s", k, text);
        throw RunError("decoder failed: " + text);
    }

    // Block by block at the decoder's rate: no decoded copy of the whole file is held.
    return measure_file(decoded_wav);
}

}  // namespace

ToolResult encode(const std::string& kind, const std::string& exe, const std::string& in_wav,
                  const std::string& out_m4a, ProcessSlot* slot) {
    if (kind == ENCODER_AFCONVERT)
        return encode_aac_afconvert(in_wav, out_m4a, current_platform(), slot);
    if (kind == ENCODER_QAAC) return encode_aac_qaac(exe, in_wav, out_m4a, slot);
    if (kind == ENCODER_LIBFDK) return encode_aac_libfdk(exe, in_wav, out_m4a, slot);
    throw RunError("unknown encoder: " + kind);
}

std::optional<double> find_safe_gain(const std::filesystem::path& wav_path, double max_sp_per_min,
                                     double max_isp_per_min, double step,
                                     const std::string& encoder_kind,
                                     const std::string& encoder_exe, const std::string& ffmpeg_exe,
                                     std::size_t file_idx, const RunContext& ctx) {
    VANDREL_DEBUG("loading %s (sr-target=44100)", wav_path);
    const SampleBlock source = read_samples(wav_path);
    VANDREL_DEBUG("loaded n=%d sr=%d ch=%d", source.frames, source.sample_rate, source.channels);

    double gain = 0.0;
    for (int k = 0; k < MAX_ITER; ++k) {
        if (ctx.cancel_requested.load()) {
            VANDREL_INFO("cancelled during iteration %d (gain=%+.2f)", k, gain);
            return std::nullopt;
        }

        ClipMetrics m;
        try {
            m = encode_decode_measure(source, gain, k, encoder_kind, encoder_exe, ffmpeg_exe,
                                      ctx.current_proc);
        } catch (const ToolCancelled&) {
            // Cancel ended the running tool; the work folder is gone with the call.
            VANDREL_INFO("cancelled during iteration %d (gain=%+.2f)", k, gain);
            return std::nullopt;
        }

        VANDREL_DEBUG(
            "iter %3d gain=%+.2f  SP=%6.1f/min (%+.3f dB, %d cl)  ISP=%6.1f/min (%+.3f dB, %d cl)",
            k, gain, m.sp_per_min, m.sp_max_db, m.sp_count, m.isp_per_min, m.isp_max_db,
            m.isp_count);
        ctx.events.iteration_measured(file_idx, k, gain, m);
        ctx.events.mark_file(file_idx, metrics_status_text(m), gain_text(gain));

        if (m.sp_per_min <= max_sp_per_min && m.isp_per_min <= max_isp_per_min) {
            VANDREL_INFO("converged after %d iter(s) at gain=%+.2f", k + 1, gain);
            return gain;
        }
        gain -= step;
    }
    VANDREL_ERROR("did not converge within %d iterations (final gain=%+.2f)", MAX_ITER, gain);
    throw RunError("could not find safe gain within " + std::to_string(MAX_ITER) + " iterations");
}

}  // namespace vandrel
