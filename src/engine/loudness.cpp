#include "engine/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/decibels.h"
#include "engine/samples.h"

namespace vandrel {
namespace {

constexpr std::size_t FILE_BLOCK_FRAMES = 65536;

// BS.1770's mean square and its loudness: L = -0.691 + 10 log10(energy).
double energy_of(double lufs) {
    return std::isfinite(lufs) ? std::pow(10.0, (lufs + 0.691) / 10.0) : 0.0;
}
// 10 log10 by decibels_of, which gives the same last digit on every platform's C library.
double lufs_of(double energy) {
    return energy > 0.0 ? -0.691 + 0.5 * decibels_of(energy) : -HUGE_VAL;
}

void check(int status, const char* what) {
    if (status != EBUR128_SUCCESS) {
        throw std::runtime_error(std::string("loudness: ") + what + " failed (libebur128 error " +
                                 std::to_string(status) + ")");
    }
}

// 5.1 in the WAV channel order, the LFE left out of the measurement.
void map_five_one(ebur128_state* state) {
    // The position in the array is the channel index, so entry 3, the LFE, is the one marked
    // unused.
    const int map[] = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                       EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
    for (unsigned int ch = 0; ch < 6; ++ch)
        check(ebur128_set_channel(state, ch, map[ch]), "setting the channel map");
}

}  // namespace

struct LoudnessMeter::State {
    ebur128_state* st = nullptr;
    ~State() {
        if (st != nullptr) ebur128_destroy(&st);  // it does not take a null state
    }
};

LoudnessMeter::LoudnessMeter(int channels, int sample_rate)
    : channels_(channels),
      // libebur128's own 100 ms, so that the reads fall where it closes its gating blocks
      hop_frames_((static_cast<std::size_t>(std::max(sample_rate, 1)) + 5) / 10),
      curve_frames_(hop_frames_ *
                    static_cast<std::size_t>(Loudness::SHORT_TERM_CURVE_STEP_S * 10.0)),
      state_(std::make_unique<State>()) {
    if (channels < 1) throw std::invalid_argument("a signal needs at least one channel");
    if (sample_rate < 1) throw std::invalid_argument("a sample rate must be at least 1 Hz");
    const bool too_large = 3.0 * channels * sample_rate > MAX_HISTORY_SAMPLES;
    state_->st = too_large ? nullptr
                           : ebur128_init(static_cast<unsigned int>(channels),
                                          static_cast<unsigned long>(sample_rate),
                                          EBUR128_MODE_I | EBUR128_MODE_LRA);
    if (state_->st == nullptr) {
        throw std::runtime_error("loudness: cannot measure " + std::to_string(channels) +
                                 " channels at " + std::to_string(sample_rate) + " Hz");
    }
    if (channels == 6) map_five_one(state_->st);
}

// Defined here because unique_ptr needs the complete State to delete it.
LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::feed(std::span<const float> interleaved) {
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels_);
    // Cut at every 100 ms of the signal, where the windows are read.
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t n = std::min(frames - done, hop_frames_ - fed_ % hop_frames_);
        feed_frames(interleaved.data() + done * static_cast<std::size_t>(channels_), n);
        done += n;
    }
}

void LoudnessMeter::feed_frames(const float* frames, std::size_t count) {
    check(ebur128_add_frames_float(state_->st, frames, count), "adding frames");
    fed_ += count;
    if (fed_ % hop_frames_ == 0) read_windows();
}

void LoudnessMeter::read_windows() {
    // The last 100 ms alone, read once: the 400 ms and 3 s windows are the means of the
    // last 4 and 30 of these, so the audio is summed once rather than 34 times.
    double last = -HUGE_VAL;
    check(ebur128_loudness_window(state_->st, 100, &last), "100 ms loudness");
    sub_blocks_[sub_block_count_ % sub_blocks_.size()] = energy_of(last);
    ++sub_block_count_;
    const auto window = [this](std::size_t n) {
        double sum = 0.0;
        for (std::size_t k = 0; k < n && k < sub_block_count_; ++k)
            sum += sub_blocks_[(sub_block_count_ - 1 - k) % sub_blocks_.size()];
        return lufs_of(sum / static_cast<double>(n));
    };
    if (fed_ >= 4 * hop_frames_) {
        const double momentary = window(4);
        peaks_.momentary_max_lufs = std::max(peaks_.momentary_max_lufs, momentary);
        peaks_.block_lufs.push_back(static_cast<float>(momentary));
    }
    const double short_term = window(sub_blocks_.size());
    if (fed_ >= 30 * hop_frames_)
        peaks_.short_term_max_lufs = std::max(peaks_.short_term_max_lufs, short_term);
    if (fed_ % curve_frames_ == 0)
        peaks_.short_term_curve.push_back(static_cast<float>(short_term));
}

Loudness LoudnessMeter::result() const {
    Loudness out = peaks_;
    // A signal shorter than a window: the window over all of it.
    if (fed_ > 0 && fed_ < 4 * hop_frames_)
        check(ebur128_loudness_momentary(state_->st, &out.momentary_max_lufs),
              "momentary loudness");
    if (fed_ > 0 && fed_ < 30 * hop_frames_)
        check(ebur128_loudness_shortterm(state_->st, &out.short_term_max_lufs),
              "short-term loudness");
    // libebur128 reads -HUGE_VAL when no block passes the gate, i.e. -inf.
    check(ebur128_loudness_global(state_->st, &out.integrated_lufs), "integrated loudness");
    check(ebur128_loudness_range(state_->st, &out.range_lu), "loudness range");
    return out;
}

Loudness shifted(const Loudness& l, double db) {
    Loudness out = l;
    const auto by = static_cast<float>(db);
    out.integrated_lufs += db;
    out.momentary_max_lufs += db;
    out.short_term_max_lufs += db;
    for (float& v : out.short_term_curve)
        v += by;
    for (float& v : out.block_lufs)
        v += by;
    return out;
}

double album_loudness(std::span<const Loudness* const> files) {
    // BS.1770's two gates over every file's blocks: -70 LUFS, then 10 LU below the mean
    // of the blocks that passed the first.
    const auto energy = [](double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); };
    const double absolute = energy(-70.0);
    double sum = 0.0;
    std::size_t count = 0;
    for (const Loudness* f : files) {
        for (const float b : f->block_lufs) {
            if (const double e = energy(b); e >= absolute) {
                sum += e;
                ++count;
            }
        }
    }
    if (count == 0) return -HUGE_VAL;
    const double relative = sum / static_cast<double>(count) * 0.1;
    sum = 0.0;
    count = 0;
    for (const Loudness* f : files) {
        for (const float b : f->block_lufs) {
            if (const double e = energy(b); e >= absolute && e >= relative) {
                sum += e;
                ++count;
            }
        }
    }
    return lufs_of(sum / static_cast<double>(count));
}

Loudness measure_loudness(const std::filesystem::path& wav) {
    SampleReader reader(wav);
    LoudnessMeter meter(reader.channels(), reader.sample_rate());
    std::vector<float> block(FILE_BLOCK_FRAMES * static_cast<std::size_t>(reader.channels()));
    while (const std::size_t got = reader.read(block)) {
        meter.feed(std::span<const float>(block).first(got * reader.channels()));
    }
    return meter.result();
}

}  // namespace vandrel
