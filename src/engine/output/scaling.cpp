#include "engine/output/scaling.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "engine/run_error.h"
#include "engine/samples.h"
#include "engine/source_identity.h"

namespace vandrel {
namespace {

constexpr std::size_t BLOCK_FRAMES = 16384;

bool is_float_encoding(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

// How far libsndfile left-aligns one step of the encoding in its 32-bit integers; its
// companding and ADPCM codecs all run on 16-bit samples.
int lsb_shift(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 24;
        case SF_FORMAT_PCM_24:
            return 8;
        case SF_FORMAT_PCM_32:
            return 0;
        default:
            return 16;
    }
}

// One sample scaled in units of the encoding's step, rounded and kept within its range.
int scale_int(int sample, double factor, int shift) {
    const double step = std::ldexp(1.0, shift);
    const double top = std::ldexp(1.0, 31 - shift);
    const double units = std::clamp(std::round(sample / step * factor), -top, top - 1.0);
    return static_cast<int>(units * step);
}

// Integer encodings with at most 16 bits per sample, where a step is large enough for
// dither to matter.
bool takes_dither(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16;
}

// Triangular (TPDF) dither values in steps: the sum of two independent uniform values in
// [-0.5, 0.5), taken from the two 32-bit halves of one splitmix64 output. Fixed seed:
// the same source and gain always give the same copy.
class TpdfDither {
public:
    double next() {
        state_ += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        constexpr double UNIT = 1.0 / 4294967296.0;  // 2^-32
        const double a = static_cast<double>(z >> 32) * UNIT;
        const double b = static_cast<double>(z & 0xffffffffULL) * UNIT;
        return (a - 0.5) + (b - 0.5);
    }

private:
    std::uint64_t state_ = 0x5eed0f0d17e4ULL;
};

// scale_int with `dither` (in steps) added before rounding.
int scale_int_dithered(int sample, double factor, int shift, double dither) {
    const double step = std::ldexp(1.0, shift);
    const double top = std::ldexp(1.0, 31 - shift);
    const double units = std::clamp(std::round(sample / step * factor + dither), -top, top - 1.0);
    return static_cast<int>(units * step);
}

// Copies every block through `scale` and returns the source's audio hash, with its
// largest |sample| at full scale 1 in `peak`.
template <typename T, typename Scale>
std::uint64_t copy_blocks(SampleReader& reader, SampleWriter& writer, Scale scale,
                          const std::atomic<bool>* abandon, double& peak) {
    std::vector<T> block(BLOCK_FRAMES * static_cast<std::size_t>(reader.channels()));
    AudioHash hash;
    double largest = 0.0;
    while (const std::size_t got = reader.read(std::span<T>(block))) {
        if (abandon != nullptr && abandon->load()) throw RunError("write stopped");
        const std::span<T> part(block.data(), got * static_cast<std::size_t>(reader.channels()));
        hash.add(std::span<const T>(part));
        for (T& s : part) {
            largest = std::max(largest, std::abs(static_cast<double>(s)));
            s = scale(s);
        }
        writer.write(std::span<const T>(part));
    }
    // Integers arrive left-aligned in 32 bits.
    peak = std::is_integral_v<T> ? std::ldexp(largest, -31) : largest;
    return hash.value();
}

}  // namespace

bool copy_would_be_silent(double peak, int format, double factor) {
    if (!(peak > 0.0)) return false;
    const double scaled = peak * factor;
    if (is_float_encoding(format)) {
        if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE) return scaled == 0.0;
        return static_cast<float>(scaled) == 0.0f;
    }
    // The largest sample in the encoding's steps, multiplied as scale_int does.
    const double units = peak * std::ldexp(1.0, 31 - lsb_shift(format));
    return std::round(units * factor) == 0.0;
}

// Integers both ways: libsndfile's float read (/2^15) and write (x 2^15-1) are not inverses.
CopyRead copy_scaled(SampleReader& reader, SampleWriter& writer, double factor, Dither dither,
                     const std::atomic<bool>* abandon) {
    const int format = reader.format();
    double peak = 0.0;
    std::uint64_t hash = 0;
    if (is_float_encoding(format)) {
        // s * 1.0 is s exactly, so 0 dB needs no branch of its own.
        hash = copy_blocks<double>(
            reader, writer, [factor](double s) { return s * factor; }, abandon, peak);
    } else if (factor == 1.0) {
        hash = copy_blocks<int>(
            reader, writer, [](int s) { return s; }, abandon, peak);
    } else if (dither == Dither::tpdf && takes_dither(format)) {
        const int shift = lsb_shift(format);
        TpdfDither noise;
        hash = copy_blocks<int>(
            reader, writer,
            [factor, shift, &noise](int s) {
                return scale_int_dithered(s, factor, shift, noise.next());
            },
            abandon, peak);
    } else {
        const int shift = lsb_shift(format);
        hash = copy_blocks<int>(
            reader, writer, [factor, shift](int s) { return scale_int(s, factor, shift); }, abandon,
            peak);
    }
    return CopyRead{hash, peak};
}

}  // namespace vandrel
