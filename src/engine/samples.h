#pragma once
// WAV samples through libsndfile: whole-file reads as 32-bit float, and block-wise
// readers and writers so that long files need not be held twice.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct sf_private_tag;

namespace vandrel {

// Frames x channels of 32-bit float, interleaved, full scale 1.0. Always at least one
// column: a mono file has one channel.
struct SampleBlock {
    std::vector<float> samples;
    std::size_t frames = 0;
    int channels = 0;
    int sample_rate = 0;
};

// A libsndfile failure; what() carries libsndfile's own message and the file.
class SndfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a whole file as 32-bit float, integer formats normalised to full scale 1.0.
SampleBlock read_samples(const std::filesystem::path& path);

// The libsndfile format word of a file (container | sample format), e.g.
// SF_FORMAT_WAV | SF_FORMAT_PCM_24.
int read_format(const std::filesystem::path& path);

// Why a source in the libsndfile `format` cannot be delivered as it is: its samples are
// coded lossily (GSM 6.10, IMA or MS ADPCM, G.721, G.723, VOX), so its copy, coded the
// same way again, would carry new error the search never heard. Nothing for PCM and
// float.
std::optional<std::string> lossy_coding_problem(int format);

// Reads a file block by block as interleaved 32-bit float. Only regular files (after
// following links) are opened: a FIFO or a device named "*.wav" is refused with "not a
// regular file" instead of blocking the read.
class SampleReader {
public:
    explicit SampleReader(const std::filesystem::path& path);
    ~SampleReader();
    SampleReader(const SampleReader&) = delete;
    SampleReader& operator=(const SampleReader&) = delete;

    int channels() const { return channels_; }
    int sample_rate() const { return sample_rate_; }
    std::size_t frames() const { return frames_; }
    int format() const { return format_; }
    // The speaker of each channel as libsndfile names them (SF_CHANNEL_MAP_*), e.g. from
    // the channel mask of an extensible WAV; empty when the file states none.
    std::vector<int> channel_map() const;
    // The same as a WAV channel mask (bit 0 front left, bit 1 front right, ...); 0 when
    // the file states no speakers or names one twice or outside such a mask.
    std::uint32_t channel_mask() const;

    // Fills up to out.size() / channels() frames; returns the frames read, 0 at the end.
    std::size_t read(std::span<float> out);
    // As read(), as libsndfile's integers: each sample left-aligned in 32 bits (a 16-bit
    // sample v reads as v << 16), untouched by any float normalisation.
    std::size_t read(std::span<int> out);
    // As read(), in double precision.
    std::size_t read(std::span<double> out);

private:
    std::filesystem::path path_;
    sf_private_tag* file_ = nullptr;
    int channels_ = 0;
    int sample_rate_ = 0;
    std::size_t frames_ = 0;
    int format_ = 0;
    // Bytes per sample of little-endian 16- and 24-bit PCM, which read(float) unpacks
    // from the raw bytes itself; 0 when libsndfile converts.
    int pcm_bytes_ = 0;
    std::vector<unsigned char> raw_;  // one block's bytes for that unpacking

    std::size_t read_pcm(std::span<float> out);
};

// The rest of an open reader's file, as read_samples() reads a whole file.
SampleBlock read_samples(SampleReader& reader);

// Writes a WAV file block by block from interleaved 32-bit float samples, in the
// given libsndfile format (e.g. SF_FORMAT_WAV | SF_FORMAT_FLOAT).
class SampleWriter {
public:
    SampleWriter(const std::filesystem::path& path, int format, int channels, int sample_rate);
    ~SampleWriter();
    SampleWriter(const SampleWriter&) = delete;
    SampleWriter& operator=(const SampleWriter&) = delete;

    void write(std::span<const float> interleaved);
    // Left-aligned 32-bit integers, as SampleReader::read(std::span<int>) gives them; the
    // bits below the target's sample width are dropped.
    void write(std::span<const int> interleaved);
    void write(std::span<const double> interleaved);
    // Writes RF64 (the format word must say SF_FORMAT_RF64) that turns into plain
    // RIFF/WAVE when the file ends under 4 GiB, so any length is read whole by every
    // reader. Only before the first write.
    void downgrade_small_rf64();
    // Leaves out the PEAK chunk that libsndfile adds to float files: it costs a scan of
    // every sample, and a work file's reader does not look at it.
    void omit_peak_chunk();
    // Names the speaker of each channel (SF_CHANNEL_MAP_*, one per channel), which an
    // extensible WAV stores as its channel mask. A map that the format cannot express,
    // or that leaves a channel unnamed (SF_CHANNEL_MAP_INVALID), leaves libsndfile's
    // default layout. Only before the first write.
    void set_channel_map(std::span<const int> map);
    // Closes, reporting a failure that a silent close would hide. A deliverable is
    // synced to disk before it replaces anything; a work file need not be.
    enum class Durability { cached, synced };
    void close(Durability durability = Durability::cached);

private:
    std::filesystem::path path_;
    sf_private_tag* file_ = nullptr;
    int channels_ = 0;
};

// The format of a search's work files: 32-bit float, RF64 when past 4 GiB (see
// SampleWriter::downgrade_small_rf64), plain RIFF/WAVE otherwise.
inline constexpr int WORK_FILE_FORMAT = 0x220000 | 0x0006;  // SF_FORMAT_RF64 | SF_FORMAT_FLOAT

// Opens a work file of WORK_FILE_FORMAT for writing, without the PEAK chunk.
std::unique_ptr<SampleWriter> open_work_file(const std::filesystem::path& path, int channels,
                                             int sample_rate);

// Writes `block` to `path` as a work file, each sample multiplied by `factor` (rounded
// to float once; products stay 32-bit float), without a scaled copy of the whole
// block. A factor of exactly 1 writes the samples untouched.
void write_float_wav(const std::filesystem::path& path, const SampleBlock& block, double factor);

}  // namespace vandrel
