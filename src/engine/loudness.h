#pragma once
// Programme loudness after EBU R128 (ITU-R BS.1770 K-weighting and gating): integrated
// loudness and loudness range, through libebur128.

#include <filesystem>
#include <memory>
#include <span>

namespace vandrel {

struct Loudness {
    double integrated_lufs = 0.0;  // gated integrated loudness; -inf when nothing passes the gate
    double range_lu = 0.0;         // loudness range (LRA); 0 when too short or silent
};

// Streaming loudness meter: feed interleaved blocks of any length.
//
// Channels weigh as libebur128 has them by default: the first six as L R C LFE Ls Rs
// with the LFE left out (four channels are L R Ls Rs, five L R C Ls Rs), any further
// channel unused. Six channels are mapped explicitly as L R C LFE Ls Rs.
class LoudnessMeter {
public:
    // Throws std::invalid_argument for fewer than one channel or a rate below 1 Hz,
    // std::runtime_error when libebur128 refuses them.
    LoudnessMeter(int channels, int sample_rate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // `interleaved` holds whole frames of channels() samples each, full scale 1.0.
    void feed(std::span<const float> interleaved);

    int channels() const { return channels_; }

    // The figures of everything fed so far.
    Loudness result() const;

private:
    struct State;  // libebur128's state, whose type cannot be declared ahead
    int channels_;
    std::unique_ptr<State> state_;
};

// Measures a sound file block by block with a SampleReader. Throws SndfileError when it
// cannot be read.
Loudness measure_loudness(const std::filesystem::path& wav);

}  // namespace vandrel
