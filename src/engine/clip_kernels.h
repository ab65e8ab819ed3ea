#pragma once

// The clip meter's hot loops, one set per instruction set the program carries, chosen at
// run time. Every set gives bit-identical results on the same data: the same order of
// summation and no multiply-add contraction, so a file measures the same on every
// processor. Internal to the engine; the tests run each set that the processor runs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/clip_metrics.h"

namespace vandrel::clip_kernels {

using Phases = std::array<ClipMeter::Phase, ClipMeter::PHASES - 1>;

struct Kernels {
    const char* name;  // the instruction set, "baseline" for the build's own
    bool (*runs_here)();
    // Largest |x| (as bits, raised from max_bits) and count of |x| above the ceiling
    // (added to count) over n plain samples.
    void (*sample_peaks)(const float* x, std::size_t n, std::uint32_t ceiling_bits,
                         std::uint32_t& max_bits, std::int64_t& count);
    // The same over phases 1 to 3 of every window start of x: window s covers
    // x[s .. s + 11], its output instants lie between x[s + 5] and x[s + 6].
    void (*interpolated_peaks)(const float* x, std::size_t windows, const Phases& h,
                               std::uint32_t ceiling_bits, std::uint32_t& max_bits,
                               std::int64_t& count);
    // The oversampled values of every window start, in order: per window x[s + 5], then
    // phases 1 to 3 (4 x windows values).
    void (*oversampled_values)(const float* x, std::size_t windows, const Phases& h, float* out);
};

// Every set built into the program, the baseline first.
std::span<const Kernels> all();

// The widest set the processor runs; chosen once.
const Kernels& chosen();

}  // namespace vandrel::clip_kernels
