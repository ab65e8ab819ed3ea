#pragma once
// The samples of an attenuated copy: the source's, multiplied by the gain's factor in
// the source's own encoding, and rounded to its steps with or without dither.

#include <atomic>
#include <cstdint>

namespace vandrel {

class SampleReader;
class SampleWriter;

// How an attenuated copy in an integer encoding is rounded to the encoding's steps.
enum class Dither {
    off,   // to the nearest step
    tpdf,  // triangular dither added first (8- and 16-bit PCM only; see write_attenuated)
};

// Whether a copy at `factor` of a source whose largest |sample| is `peak` (full scale 1,
// as libsndfile's doubles give it) holds no sample above zero in the source's encoding
// `format`, rounded as copy_scaled rounds without dither: the gain silences what was
// there. A source with no sample above zero is never silenced.
bool copy_would_be_silent(double peak, int format, double factor);

// Writes every sample of `reader` to `writer` multiplied by `factor`, block by block.
// Float encodings are scaled as doubles; integer encodings as libsndfile's left-aligned
// integers, in units of the encoding's step, rounded and kept within its range (a
// factor of 1 copies them as they are). `dither` applies below 1 to 8- and 16-bit PCM
// only. When `abandon` turns true the copy stops between two blocks with RunError
// "write stopped".
// Returns the AudioHash of the samples read (see source_identity.h) and their largest
// |sample| at full scale 1, for copy_would_be_silent.
struct CopyRead {
    std::uint64_t audio_hash = 0;
    double peak = 0.0;
};
CopyRead copy_scaled(SampleReader& reader, SampleWriter& writer, double factor, Dither dither,
                     const std::atomic<bool>* abandon);

}  // namespace vandrel
