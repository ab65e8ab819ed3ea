#include "engine/clip_kernels.h"

#include <algorithm>
#include <bit>
#include <cstring>

// The bodies below are written once, over the compiler's own vector types, and inlined
// into one entry point per instruction set. Every lane of a vector is one window start:
// it sums its taps in the same order as a lone window does, so the width of the vectors
// changes the speed and never a sum. The engine is compiled with -ffp-contract=off (see
// CMakeLists.txt): with contraction, the wide entry points would fuse the dot products
// into multiply-adds that the baseline does not have, and round differently.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
// Not on Windows: GCC there does not align the stack for 32-byte vectors it spills.
#define VANDREL_X86_64_WIDE 1
#endif

#define VANDREL_ALWAYS_INLINE inline __attribute__((always_inline))

// The vectors live only inside the inlined bodies, so the ABI notes about passing wide
// vectors to functions do not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vandrel::clip_kernels {
namespace {

constexpr std::uint32_t ABS_MASK = 0x7fffffffU;
// Windows per run of lane counts: each lane counts at most three per window in 32 bits.
constexpr std::size_t COUNT_RUN = std::size_t{1} << 24;

template <int N>
struct Lanes {
    typedef float F __attribute__((vector_size(N * sizeof(float))));
    typedef std::uint32_t B __attribute__((vector_size(N * sizeof(float))));
    typedef std::int32_t I __attribute__((vector_size(N * sizeof(float))));
};

template <typename V>
VANDREL_ALWAYS_INLINE V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Keeps a loaded vector in a register: left alone, the compiler folds the load into each
// of the three products that use it and the loop waits on loads rather than arithmetic.
template <typename V>
VANDREL_ALWAYS_INLINE void in_register(V& v) {
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    // Clang checks the constraint outside the wide entry points and refuses it there.
    asm("" : "+v"(v));
#else
    (void)v;
#endif
}

VANDREL_ALWAYS_INLINE std::uint32_t abs_bits(float v) {
    return std::bit_cast<std::uint32_t>(v) & ABS_MASK;
}

// The largest |x| and the count above the ceiling, per lane.
template <int N>
struct LanePeaks {
    using B = typename Lanes<N>::B;
    using I = typename Lanes<N>::I;
    std::uint32_t ceiling;
    B max{};
    I count{};

    explicit LanePeaks(std::uint32_t ceiling_bits) : ceiling(ceiling_bits) {}

    VANDREL_ALWAYS_INLINE void add(typename Lanes<N>::F y) {
        const B a = (B)y & ABS_MASK;
        max = a > max ? a : max;
        count -= (a > ceiling);  // -1 in each lane above the ceiling
    }
    VANDREL_ALWAYS_INLINE void into(std::uint32_t& max_bits, std::int64_t& total) const {
        for (int l = 0; l < N; ++l) {
            max_bits = std::max(max_bits, static_cast<std::uint32_t>(max[l]));
            total += count[l];
        }
    }
};

template <int N, int U>
VANDREL_ALWAYS_INLINE void sample_peaks_body(const float* x, std::size_t n,
                                             std::uint32_t ceiling_bits, std::uint32_t& max_bits,
                                             std::int64_t& count) {
    using F = typename Lanes<N>::F;
    constexpr std::size_t STEP = std::size_t{N} * U;
    std::size_t i = 0;
    while (n - i >= STEP) {
        LanePeaks<N> lanes(ceiling_bits);
        const std::size_t end = i + std::min(n - i, COUNT_RUN) / STEP * STEP;
        for (; i < end; i += STEP)
            for (int u = 0; u < U; ++u)
                lanes.add(load<F>(x + i + u * N));
        lanes.into(max_bits, count);
    }
    for (; i < n; ++i) {
        const std::uint32_t a = abs_bits(x[i]);
        max_bits = std::max(max_bits, a);
        count += a > ceiling_bits;
    }
}

// Channel `channel` of interleaved frames into out: plain copies for one and two channels,
// which the compiler turns into vector moves and shuffles.
VANDREL_ALWAYS_INLINE void split_channel(const float* interleaved, std::size_t frames, int channels,
                                         int channel, float* out) {
    const float* in = interleaved + channel;
    if (channels == 1) {
        std::copy_n(in, frames, out);
    } else if (channels == 2) {
        for (std::size_t i = 0; i < frames; ++i)
            out[i] = in[2 * i];
    } else {
        const auto stride = static_cast<std::size_t>(channels);
        for (std::size_t i = 0; i < frames; ++i)
            out[i] = in[i * stride];
    }
}

template <int N, int U>
VANDREL_ALWAYS_INLINE void channel_peaks_body(const float* interleaved, std::size_t frames,
                                              int channels, int channel, float* out,
                                              std::uint32_t ceiling_bits, std::uint32_t& max_bits,
                                              std::int64_t& count) {
    split_channel(interleaved, frames, channels, channel, out);
    sample_peaks_body<N, U>(out, frames, ceiling_bits, max_bits, count);
}

// Phases 1 to 3 of one window: h[p][0] x[0], then each later tap added in order.
struct Interpolated {
    float y1, y2, y3;
};
VANDREL_ALWAYS_INLINE Interpolated interpolate(const float* x, const Phases& h) {
    Interpolated y{h[0][0] * x[0], h[1][0] * x[0], h[2][0] * x[0]};
    for (int j = 1; j < TAPS_PER_PHASE; ++j) {
        const float v = x[j];
        y.y1 = y.y1 + h[0][j] * v;
        y.y2 = y.y2 + h[1][j] * v;
        y.y3 = y.y3 + h[2][j] * v;
    }
    return y;
}

// The same for N x U consecutive windows at once: lane l of vector u is window u N + l.
// Each loaded vector of samples serves all three phases.
template <int N, int U>
VANDREL_ALWAYS_INLINE void interpolate_block(const float* x, const Phases& h,
                                             typename Lanes<N>::F (&y)[3][U]) {
    using F = typename Lanes<N>::F;
    for (int u = 0; u < U; ++u) {
        const F v = load<F>(x + u * N);
        for (int p = 0; p < 3; ++p)
            y[p][u] = h[p][0] * v;
    }
    for (int j = 1; j < TAPS_PER_PHASE; ++j) {
        for (int u = 0; u < U; ++u) {
            F v = load<F>(x + j + u * N);
            in_register(v);
            for (int p = 0; p < 3; ++p)
                y[p][u] = y[p][u] + h[p][j] * v;
        }
    }
}

// Windows [s, end) in blocks of N x U, returning where the blocks stopped.
template <int N, int U>
VANDREL_ALWAYS_INLINE std::size_t interpolated_peaks_blocks(const float* x, std::size_t s,
                                                            std::size_t end, const Phases& h,
                                                            std::uint32_t ceiling_bits,
                                                            std::uint32_t& max_bits,
                                                            std::int64_t& count) {
    constexpr std::size_t STEP = std::size_t{N} * U;
    while (end - s >= STEP) {
        LanePeaks<N> lanes(ceiling_bits);
        const std::size_t stop = s + std::min(end - s, COUNT_RUN) / STEP * STEP;
        for (; s < stop; s += STEP) {
            typename Lanes<N>::F y[3][U];
            interpolate_block<N, U>(x + s, h, y);
            for (int p = 0; p < 3; ++p)
                for (int u = 0; u < U; ++u)
                    lanes.add(y[p][u]);
        }
        lanes.into(max_bits, count);
    }
    return s;
}

template <int N, int U>
VANDREL_ALWAYS_INLINE void interpolated_peaks_body(const float* x, std::size_t windows,
                                                   const Phases& h, std::uint32_t ceiling_bits,
                                                   std::uint32_t& max_bits, std::int64_t& count) {
    std::size_t s =
        interpolated_peaks_blocks<N, U>(x, 0, windows, h, ceiling_bits, max_bits, count);
    s = interpolated_peaks_blocks<N, 1>(x, s, windows, h, ceiling_bits, max_bits, count);
    for (; s < windows; ++s) {
        const Interpolated y = interpolate(x + s, h);
        for (const float v : {y.y1, y.y2, y.y3}) {
            const std::uint32_t a = abs_bits(v);
            max_bits = std::max(max_bits, a);
            count += a > ceiling_bits;
        }
    }
}

template <int N>
VANDREL_ALWAYS_INLINE void oversampled_values_body(const float* x, std::size_t windows,
                                                   const Phases& h, float* out) {
    std::size_t s = 0;
    for (; windows - s >= N; s += N) {
        typename Lanes<N>::F y[3][1];
        interpolate_block<N, 1>(x + s, h, y);
        for (int l = 0; l < N; ++l) {
            float* o = out + PHASES * (s + l);
            o[0] = x[s + l + TAPS_BEFORE];
            o[1] = y[0][0][l];
            o[2] = y[1][0][l];
            o[3] = y[2][0][l];
        }
    }
    for (; s < windows; ++s) {
        const Interpolated y = interpolate(x + s, h);
        float* o = out + PHASES * s;
        o[0] = x[s + TAPS_BEFORE];
        o[1] = y.y1;
        o[2] = y.y2;
        o[3] = y.y3;
    }
}

VANDREL_ALWAYS_INLINE float pcm24_sample(const unsigned char* raw) {
    std::uint32_t v = 0;
    std::memcpy(&v, raw, 4);
    return static_cast<float>(static_cast<std::int32_t>(v << 8)) * 0x1p-31f;
}

// With a byte shuffle (SSSE3 and up), four samples per 16-byte load: lane k takes bytes
// 3k to 3k + 2 into its upper three bytes and a zero below them.
template <bool SHUFFLE>
VANDREL_ALWAYS_INLINE void pcm24_to_float_body(const unsigned char* raw, std::size_t n,
                                               float* out) {
    std::size_t i = 0;
    if constexpr (SHUFFLE) {
        typedef std::uint8_t Bytes __attribute__((vector_size(16)));
        typedef std::int32_t Ints __attribute__((vector_size(16)));
        typedef float Floats __attribute__((vector_size(16)));
        const Bytes zero{};
        for (; i + 6 <= n; i += 4) {  // the load reads 16 of the 18 bytes of six samples
            Bytes b;
            std::memcpy(&b, raw + 3 * i, sizeof b);
#if defined(__clang__)
            const Bytes s = __builtin_shufflevector(b, zero, 16, 0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8,
                                                    16, 9, 10, 11);
#else
            const Bytes s = __builtin_shuffle(
                b, zero, Bytes{16, 0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8, 16, 9, 10, 11});
#endif
            const Floats f = __builtin_convertvector((Ints)s, Floats) * 0x1p-31f;
            std::memcpy(out + i, &f, sizeof f);
        }
    }
    for (; i < n; ++i)
        out[i] = pcm24_sample(raw + 3 * i);
}

// One set of entry points per instruction set: the attribute decides what the inlined
// bodies compile to, N the floats per vector and U the vectors of windows per step.
#define VANDREL_KERNEL_SET(ns, attribute, N, U, SHUFFLE)                                     \
    namespace ns {                                                                           \
    attribute void pcm24_to_float(const unsigned char* raw, std::size_t n, float* out) {     \
        pcm24_to_float_body<SHUFFLE>(raw, n, out);                                           \
    }                                                                                        \
    attribute void channel_peaks(const float* interleaved, std::size_t frames, int channels, \
                                 int channel, float* out, std::uint32_t ceiling_bits,        \
                                 std::uint32_t& max_bits, std::int64_t& count) {             \
        channel_peaks_body<N, U>(interleaved, frames, channels, channel, out, ceiling_bits,  \
                                 max_bits, count);                                           \
    }                                                                                        \
    attribute void sample_peaks(const float* x, std::size_t n, std::uint32_t ceiling_bits,   \
                                std::uint32_t& max_bits, std::int64_t& count) {              \
        sample_peaks_body<N, U>(x, n, ceiling_bits, max_bits, count);                        \
    }                                                                                        \
    attribute void interpolated_peaks(const float* x, std::size_t windows, const Phases& h,  \
                                      std::uint32_t ceiling_bits, std::uint32_t& max_bits,   \
                                      std::int64_t& count) {                                 \
        interpolated_peaks_body<N, U>(x, windows, h, ceiling_bits, max_bits, count);         \
    }                                                                                        \
    attribute void oversampled_values(const float* x, std::size_t windows, const Phases& h,  \
                                      float* out) {                                          \
        oversampled_values_body<N>(x, windows, h, out);                                      \
    }                                                                                        \
    }

// Four vectors of windows per step: twelve sums in flight hide the adds' latency and
// leave registers for the samples and a coefficient (16 registers on x86-64 and its
// AVX2 level, 32 with AVX-512).
VANDREL_KERNEL_SET(baseline, , 4, 4, false)
bool baseline_runs() {
    return true;
}

#ifdef VANDREL_X86_64_WIDE
VANDREL_KERNEL_SET(x86_64_v3, __attribute__((target("arch=x86-64-v3"))), 8, 4, true)
VANDREL_KERNEL_SET(x86_64_v4, __attribute__((target("arch=x86-64-v4"))), 16, 4, true)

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

bool x86_64_v4_runs() {
    __builtin_cpu_init();
#if defined(__clang__)
    return x86_64_v3_runs() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512cd") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
    return __builtin_cpu_supports("x86-64-v4");
#endif
}
#endif

#define VANDREL_KERNELS_OF(ns, name)                                                  \
    {                                                                                 \
        name, ns##_runs, ns::channel_peaks, ns::sample_peaks, ns::interpolated_peaks, \
            ns::oversampled_values, ns::pcm24_to_float                                \
    }

constexpr Kernels SETS[] = {
    VANDREL_KERNELS_OF(baseline, "baseline"),
#ifdef VANDREL_X86_64_WIDE
    VANDREL_KERNELS_OF(x86_64_v3, "x86-64-v3"),
    VANDREL_KERNELS_OF(x86_64_v4, "x86-64-v4"),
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
