#pragma once

// The clip meter's hot loops, and the unpacking of the 24-bit samples it reads most, one
// set per instruction set the program carries, chosen at run time. Every set gives bit-identical
// results on the same data: each output sums its taps in the same order, one rounding per product
// and per sum (no multiply-add contraction), so a file measures the same on every processor.
// Internal to the engine; the tests run each set that the processor runs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vandrel::clip_kernels {

// The 4x oversampler: phase 0 is the sample itself, phases 1 to 3 are 12-tap dot
// products over the samples around the output instant.
inline constexpr int PHASES = 4;
inline constexpr int TAPS_PER_PHASE = 12;
inline constexpr int TAPS_BEFORE = 5;  // samples before the output instant a phase uses

using Phase = std::array<float, TAPS_PER_PHASE>;
using Phases = std::array<Phase, PHASES - 1>;

struct Kernels {
    const char* name;  // the instruction set, "baseline" for the build's own
    bool (*runs_here)();
    // Copies channel `channel` of `frames` interleaved frames of `channels` samples to
    // out, and raises max_bits to the largest |x| (as bits) and adds to count the samples
    // whose |x| lies above the ceiling.
    void (*channel_peaks)(const float* interleaved, std::size_t frames, int channels, int channel,
                          float* out, std::uint32_t ceiling_bits, std::uint32_t& max_bits,
                          std::int64_t& count);
    // The same over n plain samples.
    void (*sample_peaks)(const float* x, std::size_t n, std::uint32_t ceiling_bits,
                         std::uint32_t& max_bits, std::int64_t& count);
    // The same over phases 1 to 3 of every window start of x: window s covers
    // x[s .. s + 11], its output instants lie between x[s + 5] and x[s + 6]. Each phase
    // is h[0] x[s] + h[1] x[s + 1] + ... + h[11] x[s + 11], summed from the first tap.
    void (*interpolated_peaks)(const float* x, std::size_t windows, const Phases& h,
                               std::uint32_t ceiling_bits, std::uint32_t& max_bits,
                               std::int64_t& count);
    // The oversampled values of every window start, in order: per window x[s + 5], then
    // phases 1 to 3 (4 x windows values), by the same arithmetic as interpolated_peaks.
    void (*oversampled_values)(const float* x, std::size_t windows, const Phases& h, float* out);
    // n little-endian 24-bit samples of `raw` as libsndfile's floats: each moved to the
    // top of 32 bits and multiplied by 2^-31, exactly. `raw` holds one byte past the last
    // sample (3 n + 1 bytes), which is read and ignored.
    void (*pcm24_to_float)(const unsigned char* raw, std::size_t n, float* out);
};

// Every set built into the program, the baseline first.
std::span<const Kernels> all();

// The widest set the processor runs; chosen once.
const Kernels& chosen();

}  // namespace vandrel::clip_kernels
