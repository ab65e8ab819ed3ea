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

// Writes every sample of `reader` to `writer` multiplied by `factor`, block by block.
// Float encodings are scaled as doubles; integer encodings as libsndfile's left-aligned
// integers, in units of the encoding's step, rounded and kept within its range (a
// factor of 1 copies them as they are). `dither` applies below 1 to 8- and 16-bit PCM
// only. When `abandon` turns true the copy stops between two blocks with RunError
// "write stopped".
// Returns the AudioHash of the samples read (see source_identity.h).
std::uint64_t copy_scaled(SampleReader& reader, SampleWriter& writer, double factor, Dither dither,
                          const std::atomic<bool>* abandon);

}  // namespace vandrel
