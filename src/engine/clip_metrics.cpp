#include "engine/clip_metrics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "engine/samples.h"

// Wider vectors where the processor has them, chosen at run time; the build itself
// stays portable.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
#define VANDREL_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VANDREL_VECTOR_CLONES
#endif

namespace vandrel {
namespace {

constexpr std::uint32_t ABS_MASK = 0x7fffffffU;
constexpr int HISTORY = ClipMeter::TAPS_PER_PHASE - 1;
constexpr std::size_t CHUNK_FRAMES = 4096;
constexpr double KAISER_BETA = 5.0;
constexpr std::size_t FILE_BLOCK_FRAMES = 65536;

double bessel_i0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

std::array<ClipMeter::Phase, ClipMeter::PHASES - 1> make_phases() {
    std::array<ClipMeter::Phase, ClipMeter::PHASES - 1> phases{};
    constexpr double half_span = ClipMeter::TAPS_PER_PHASE / 2.0;
    for (int p = 1; p < ClipMeter::PHASES; ++p) {
        const double offset = static_cast<double>(p) / ClipMeter::PHASES;
        std::array<double, ClipMeter::TAPS_PER_PHASE> h{};
        double sum = 0.0;
        for (int j = 0; j < ClipMeter::TAPS_PER_PHASE; ++j) {
            // Distance of tap j from the output instant, in input samples.
            const double t = (j - ClipMeter::TAPS_BEFORE) - offset;
            const double sinc = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            const double r = t / half_span;
            const double window =
                bessel_i0(KAISER_BETA * std::sqrt(1.0 - r * r)) / bessel_i0(KAISER_BETA);
            h[j] = sinc * window;
            sum += h[j];
        }
        for (int j = 0; j < ClipMeter::TAPS_PER_PHASE; ++j) {
            phases[p - 1][j] = static_cast<float>(h[j] / sum);  // unity gain at DC
        }
    }
    return phases;
}

inline std::uint32_t abs_bits(float v) {
    return std::bit_cast<std::uint32_t>(v) & ABS_MASK;
}

// Largest |x| (as bits) and count of |x| above the ceiling (as bits) over plain samples.
VANDREL_VECTOR_CLONES
void sample_peaks(const float* x, std::size_t n, std::uint32_t ceiling_bits,
                  std::uint32_t& max_bits, std::int64_t& count) {
    std::uint32_t m = max_bits;
    std::int64_t c = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t a = abs_bits(x[i]);
        m = std::max(m, a);
        c += a > ceiling_bits;
    }
    max_bits = m;
    count += c;
}

// Phases 1 to 3 at every window start of x: window s covers x[s .. s + 11] and its
// output instants lie between x[s + 5] and x[s + 6]. A plain dot product per phase
// over contiguous floats, so the loop vectorises across window starts.
VANDREL_VECTOR_CLONES
void interpolated_peaks(const float* x, std::size_t windows,
                        const std::array<ClipMeter::Phase, ClipMeter::PHASES - 1>& h,
                        std::uint32_t ceiling_bits, std::uint32_t& max_bits, std::int64_t& count) {
    std::uint32_t m = max_bits;
    std::int64_t c = 0;
    for (std::size_t s = 0; s < windows; ++s) {
        float y1 = 0.0f;
        float y2 = 0.0f;
        float y3 = 0.0f;
        for (int j = 0; j < ClipMeter::TAPS_PER_PHASE; ++j) {
            const float v = x[s + j];
            y1 += h[0][j] * v;
            y2 += h[1][j] * v;
            y3 += h[2][j] * v;
        }
        const std::uint32_t a1 = abs_bits(y1);
        const std::uint32_t a2 = abs_bits(y2);
        const std::uint32_t a3 = abs_bits(y3);
        m = std::max(m, std::max(a1, std::max(a2, a3)));
        c += (a1 > ceiling_bits) + (a2 > ceiling_bits) + (a3 > ceiling_bits);
    }
    max_bits = m;
    count += c;
}

double peak_db(std::uint32_t max_bits) {
    const double peak = std::bit_cast<float>(max_bits);
    if (peak > 1e-12) return 20.0 * std::log10(peak);
    return -std::numeric_limits<double>::infinity();
}

// The bit pattern of the ceiling's linear value as a float: 1.0f for 0 dB.
std::uint32_t ceiling_bits_of(double ceiling_db) {
    if (!std::isfinite(ceiling_db) || ceiling_db > 0.0) {
        throw std::invalid_argument("a clip ceiling must be a finite number <= 0 dB");
    }
    const auto linear = static_cast<float>(std::pow(10.0, ceiling_db / 20.0));
    return std::bit_cast<std::uint32_t>(linear);
}

}  // namespace

const std::array<ClipMeter::Phase, ClipMeter::PHASES - 1>& ClipMeter::interpolating_phases() {
    static const auto phases = make_phases();
    return phases;
}

ClipMeter::ClipMeter(int channels, double ceiling_db)
    : channels_(channels),
      ceiling_bits_(ceiling_bits_of(ceiling_db)),
      carried_(TAPS_BEFORE),
      history_(static_cast<std::size_t>(channels) * HISTORY, 0.0f),
      window_(HISTORY + CHUNK_FRAMES) {
    if (channels < 1) throw std::invalid_argument("a signal needs at least one channel");
}

void ClipMeter::feed(std::span<const float> interleaved) {
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels_);
    interleaved = interleaved.first(frames * static_cast<std::size_t>(channels_));
    for (std::size_t first = 0; first < frames; first += CHUNK_FRAMES) {
        const std::size_t count = std::min(CHUNK_FRAMES, frames - first);
        const auto chunk = interleaved.subspan(first * channels_, count * channels_);
        sample_peaks(chunk.data(), chunk.size(), ceiling_bits_, sp_.max_bits, sp_.count);
        for (int ch = 0; ch < channels_; ++ch)
            interpolate_channel(chunk, ch);
        carried_ = std::min<std::size_t>(HISTORY, carried_ + count);
    }
    frames_ += frames;
}

void ClipMeter::interpolate_channel(std::span<const float> chunk, int channel) {
    const std::size_t count = chunk.size() / static_cast<std::size_t>(channels_);
    float* history = history_.data() + static_cast<std::size_t>(channel) * HISTORY;

    std::copy_n(history, carried_, window_.data());
    for (std::size_t i = 0; i < count; ++i) {
        window_[carried_ + i] = chunk[i * channels_ + channel];
    }
    const std::size_t filled = carried_ + count;
    if (filled > static_cast<std::size_t>(HISTORY)) {
        interpolated_peaks(window_.data(), filled - HISTORY, interpolating_phases(), ceiling_bits_,
                           phase_.max_bits, phase_.count);
    }
    const std::size_t keep = std::min<std::size_t>(HISTORY, filled);
    std::copy_n(window_.data() + (filled - keep), keep, history);
}

ClipMetrics ClipMeter::result(int sample_rate) const {
    if (frames_ == 0) throw std::invalid_argument("cannot measure a signal without frames");

    // The last TAPS_AFTER frames of each channel still await their outputs: finish
    // them against zeros past the end, on a copy so that feeding may go on.
    Peaks tail = phase_;
    std::array<float, HISTORY + TAPS_AFTER> padded{};
    for (int ch = 0; ch < channels_; ++ch) {
        padded.fill(0.0f);
        std::copy_n(history_.data() + static_cast<std::size_t>(ch) * HISTORY, carried_,
                    padded.data());
        interpolated_peaks(padded.data(), carried_ + TAPS_AFTER - HISTORY, interpolating_phases(),
                           ceiling_bits_, tail.max_bits, tail.count);
    }

    double minutes = static_cast<double>(frames_) / sample_rate / 60.0;
    if (minutes < 1e-9) minutes = 1e-9;

    ClipMetrics m;
    m.sp_count = sp_.count;
    m.isp_count = sp_.count + tail.count;
    m.sp_max_db = peak_db(sp_.max_bits);
    // |x| as bits: infinity is the largest finite pattern plus one, NaN lies above it.
    m.non_finite =
        sp_.max_bits >= std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
    m.isp_max_db = peak_db(std::max(sp_.max_bits, tail.max_bits));
    m.sp_per_min = static_cast<double>(m.sp_count) / minutes;
    m.isp_per_min = static_cast<double>(m.isp_count) / minutes;
    return m;
}

ClipMetrics measure_metrics(std::span<const float> interleaved, int channels, int sample_rate,
                            double ceiling_db) {
    ClipMeter meter(channels, ceiling_db);
    meter.feed(interleaved);
    return meter.result(sample_rate);
}

ClipMetrics measure_metrics(const SampleBlock& block, double ceiling_db) {
    return measure_metrics(block.samples, block.channels, block.sample_rate, ceiling_db);
}

ClipMetrics measure_metrics(std::span<const float> mono, int sample_rate, double ceiling_db) {
    return measure_metrics(mono, 1, sample_rate, ceiling_db);
}

ClipMetrics measure_file(const std::filesystem::path& path, double ceiling_db) {
    SampleReader reader(path);
    ClipMeter meter(reader.channels(), ceiling_db);
    std::vector<float> block(FILE_BLOCK_FRAMES * static_cast<std::size_t>(reader.channels()));
    while (const std::size_t got = reader.read(block)) {
        meter.feed(std::span<const float>(block).first(got * reader.channels()));
    }
    return meter.result(reader.sample_rate());
}

}  // namespace vandrel
