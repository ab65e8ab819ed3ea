#pragma once
// Programme loudness after EBU R128 (ITU-R BS.1770 K-weighting and gating): integrated
// loudness, loudness range, momentary and short-term maxima and the short-term curve,
// through libebur128; and an album's integrated loudness from its files' gating blocks.

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace vandrel {

struct Loudness {
    double integrated_lufs = 0.0;  // gated integrated loudness; -inf when nothing passes the gate
    double range_lu = 0.0;         // loudness range (LRA); 0 when too short or silent
    // The loudest 400 ms window (momentary) and 3 s window (short-term), read every
    // 100 ms once the window is full (a shorter signal: its whole length); -inf silent.
    double momentary_max_lufs = -HUGE_VAL;
    double short_term_max_lufs = -HUGE_VAL;
    // The short-term loudness at the end of every SHORT_TERM_CURVE_STEP_S seconds.
    std::vector<float> short_term_curve;
    // The 400 ms gating blocks at 100 ms steps, as the integrated loudness gates them:
    // what an album's loudness is gated from (see album_loudness).
    std::vector<float> block_lufs;

    static constexpr double SHORT_TERM_CURVE_STEP_S = 1.0;
};

// The same figures `db` louder, as a copy scaled by `db` measures (LRA unchanged).
Loudness shifted(const Loudness& l, double db);

// Integrated loudness of files played one after the other, gated as one programme from
// their gating blocks; -inf when nothing passes the gate.
double album_loudness(std::span<const Loudness* const> files);

// Streaming loudness meter: feed interleaved blocks of any length.
//
// Channels weigh as libebur128 has them by default: the first six as L R C LFE Ls Rs
// with the LFE left out (four channels are L R Ls Rs, five L R C Ls Rs), any further
// channel unused. Six channels are mapped explicitly as L R C LFE Ls Rs.
class LoudnessMeter {
public:
    // Throws std::invalid_argument for fewer than one channel or a rate below 1 Hz,
    // std::runtime_error when libebur128 refuses them or when their 3 s history would
    // take more than MAX_HISTORY_SAMPLES (a header's claim of ten channels at 2 MHz).
    LoudnessMeter(int channels, int sample_rate);

    // libebur128 keeps 3 s of every channel in doubles: at most that of eight channels
    // at 768 kHz, the most the encoders take (about 150 MB).
    static constexpr double MAX_HISTORY_SAMPLES = 3.0 * 8 * 768000;
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // `interleaved` holds whole frames of channels() samples each, full scale 1.0.
    void feed(std::span<const float> interleaved);

    int channels() const { return channels_; }

    // The figures of everything fed so far.
    Loudness result() const;

private:
    void feed_frames(const float* frames, std::size_t count);
    void read_windows();

    struct State;  // libebur128's state, whose type cannot be declared ahead
    int channels_;
    std::size_t hop_frames_;               // 100 ms
    std::size_t curve_frames_;             // one step of the short-term curve
    std::size_t fed_ = 0;                  // frames fed so far
    Loudness peaks_;                       // maxima, curve and blocks read so far
    std::array<double, 30> sub_blocks_{};  // the last 3 s as 100 ms energies, a ring
    std::size_t sub_block_count_ = 0;
    std::unique_ptr<State> state_;
};

// Measures a sound file block by block with a SampleReader. Throws SndfileError when it
// cannot be read.
Loudness measure_loudness(const std::filesystem::path& wav);

}  // namespace vandrel
