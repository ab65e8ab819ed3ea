/*
 * Measures integrated loudness and loudness range by feeding interleaved floats to a libebur128
 * state. The meter owns that state from construction to destruction, and each feed adds to it, so
 * a result covers all audio fed until then. Library error codes become exceptions in check().
 * measure_loudness runs the same meter over a whole file, block by block.
 */
#include "engine/loudness.h"

#include <ebur128.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/samples.h"

namespace vandrel {
namespace {

constexpr std::size_t FILE_BLOCK_FRAMES = 65536;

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
    : channels_(channels), state_(std::make_unique<State>()) {
    // state_ already exists when these checks throw, so State's destructor then runs with st still
    // null.
    if (channels < 1) throw std::invalid_argument("a signal needs at least one channel");
    if (sample_rate < 1) throw std::invalid_argument("a sample rate must be at least 1 Hz");
    // Both modes must be requested here: libebur128 refuses a loudness or range query whose mode
    // was not set at init.
    state_->st =
        ebur128_init(static_cast<unsigned int>(channels), static_cast<unsigned long>(sample_rate),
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
    // Whole division: 7 stereo samples count as 3 frames and the last sample is dropped.
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels_);
    if (frames == 0) return;
    check(ebur128_add_frames_float(state_->st, interleaved.data(), frames), "adding frames");
}

Loudness LoudnessMeter::result() const {
    Loudness out;
    // libebur128 reads -HUGE_VAL when no block passes the gate, i.e. -inf.
    check(ebur128_loudness_global(state_->st, &out.integrated_lufs), "integrated loudness");
    check(ebur128_loudness_range(state_->st, &out.range_lu), "loudness range");
    return out;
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
