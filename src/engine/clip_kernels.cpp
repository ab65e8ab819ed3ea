#include "engine/clip_kernels.h"

#include <algorithm>
#include <bit>

// The bodies below are written once and inlined into one entry point per instruction set.
// The engine is compiled with -ffp-contract=off (see CMakeLists.txt): with contraction,
// the x86-64-v3 entry points would fuse the dot products into multiply-adds that the
// baseline does not have, and round differently.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
// Not on Windows: GCC there does not align the stack for 32-byte vectors it spills.
#define VANDREL_X86_64_V3 1
#endif

#define VANDREL_ALWAYS_INLINE inline __attribute__((always_inline))

namespace vandrel::clip_kernels {
namespace {

constexpr std::uint32_t ABS_MASK = 0x7fffffffU;

VANDREL_ALWAYS_INLINE std::uint32_t abs_bits(float v) {
    return std::bit_cast<std::uint32_t>(v) & ABS_MASK;
}

VANDREL_ALWAYS_INLINE void sample_peaks_body(const float* x, std::size_t n,
                                             std::uint32_t ceiling_bits, std::uint32_t& max_bits,
                                             std::int64_t& count) {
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

// Phases 1 to 3 of the window starting at x. One plain dot product per phase over
// contiguous floats, summed from the first tap to the last, so the loops that call it
// vectorise across window starts without changing any sum.
struct Interpolated {
    float y1, y2, y3;
};
VANDREL_ALWAYS_INLINE Interpolated interpolate(const float* x, const Phases& h) {
    Interpolated y{0.0f, 0.0f, 0.0f};
    for (int j = 0; j < ClipMeter::TAPS_PER_PHASE; ++j) {
        const float v = x[j];
        y.y1 += h[0][j] * v;
        y.y2 += h[1][j] * v;
        y.y3 += h[2][j] * v;
    }
    return y;
}

VANDREL_ALWAYS_INLINE void interpolated_peaks_body(const float* x, std::size_t windows,
                                                   const Phases& h, std::uint32_t ceiling_bits,
                                                   std::uint32_t& max_bits, std::int64_t& count) {
    std::uint32_t m = max_bits;
    std::int64_t c = 0;
    for (std::size_t s = 0; s < windows; ++s) {
        const Interpolated y = interpolate(x + s, h);
        const std::uint32_t a1 = abs_bits(y.y1);
        const std::uint32_t a2 = abs_bits(y.y2);
        const std::uint32_t a3 = abs_bits(y.y3);
        m = std::max(m, std::max(a1, std::max(a2, a3)));
        c += (a1 > ceiling_bits) + (a2 > ceiling_bits) + (a3 > ceiling_bits);
    }
    max_bits = m;
    count += c;
}

// The same arithmetic as interpolated_peaks_body, so the values clip exactly where that
// loop counts them.
VANDREL_ALWAYS_INLINE void oversampled_values_body(const float* x, std::size_t windows,
                                                   const Phases& h, float* out) {
    for (std::size_t s = 0; s < windows; ++s) {
        const Interpolated y = interpolate(x + s, h);
        out[ClipMeter::PHASES * s] = x[s + ClipMeter::TAPS_BEFORE];
        out[ClipMeter::PHASES * s + 1] = y.y1;
        out[ClipMeter::PHASES * s + 2] = y.y2;
        out[ClipMeter::PHASES * s + 3] = y.y3;
    }
}

// One set of entry points per instruction set: the attribute decides what the inlined
// bodies compile to.
#define VANDREL_KERNEL_SET(ns, attribute)                                                   \
    namespace ns {                                                                          \
    attribute void sample_peaks(const float* x, std::size_t n, std::uint32_t ceiling_bits,  \
                                std::uint32_t& max_bits, std::int64_t& count) {             \
        sample_peaks_body(x, n, ceiling_bits, max_bits, count);                             \
    }                                                                                       \
    attribute void interpolated_peaks(const float* x, std::size_t windows, const Phases& h, \
                                      std::uint32_t ceiling_bits, std::uint32_t& max_bits,  \
                                      std::int64_t& count) {                                \
        interpolated_peaks_body(x, windows, h, ceiling_bits, max_bits, count);              \
    }                                                                                       \
    attribute void oversampled_values(const float* x, std::size_t windows, const Phases& h, \
                                      float* out) {                                         \
        oversampled_values_body(x, windows, h, out);                                        \
    }                                                                                       \
    }

VANDREL_KERNEL_SET(baseline, )
bool baseline_runs() {
    return true;
}

#ifdef VANDREL_X86_64_V3
VANDREL_KERNEL_SET(x86_64_v3, __attribute__((target("arch=x86-64-v3"))))
bool x86_64_v3_runs() {
    __builtin_cpu_init();
#if defined(__clang__)
    // Clang names no instruction set level here: the level's defining features.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
           __builtin_cpu_supports("bmi2");
#else
    return __builtin_cpu_supports("x86-64-v3");
#endif
}
#endif

constexpr Kernels SETS[] = {
    {"baseline", baseline_runs, baseline::sample_peaks, baseline::interpolated_peaks,
     baseline::oversampled_values},
#ifdef VANDREL_X86_64_V3
    {"x86-64-v3", x86_64_v3_runs, x86_64_v3::sample_peaks, x86_64_v3::interpolated_peaks,
     x86_64_v3::oversampled_values},
#endif
};

const Kernels& widest_that_runs() {
    for (auto set = std::rbegin(SETS); set != std::rend(SETS); ++set)
        if (set->runs_here()) return *set;
    return SETS[0];
}

}  // namespace

std::span<const Kernels> all() {
    return SETS;
}

const Kernels& chosen() {
    static const Kernels& set = widest_that_runs();
    return set;
}

}  // namespace vandrel::clip_kernels
