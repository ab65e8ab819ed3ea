#include "engine/samples.h"

#if defined(_WIN32)
#include <windows.h>
#endif
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "engine/clip_kernels.h"
#include "host/system_files.h"
#include "host/text.h"
#include "host/windows_names.h"

namespace vandrel {
namespace {

constexpr std::size_t BLOCK_FRAMES = 65536;

// libsndfile's message, whose own full stop would come before the file's name.
std::string describe(const std::filesystem::path& path, SNDFILE* file) {
    std::string message = sf_strerror(file);
    while (!message.empty() && (message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message + ": " + utf8_text(path);
}

#if defined(_WIN32)
// As below, by descriptor: libsndfile's own copy of a path is 1024 characters at most.
// The path goes in the form the system opens at any length, and the descriptor is not
// inherited by the tools the run starts.
SNDFILE* open_sndfile(const std::filesystem::path& path, int mode, SF_INFO& info) {
    const int flags =
        _O_BINARY | _O_NOINHERIT | (mode == SFM_READ ? _O_RDONLY : _O_WRONLY | _O_CREAT | _O_TRUNC);
    const int fd = _wopen(system_path(path).c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        throw SndfileError(std::string("System error : ") + std::strerror(errno) + ": " +
                           utf8_text(path));
    }
    if (mode == SFM_READ &&
        GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK) {
        _close(fd);
        throw SndfileError("not a regular file: " + utf8_text(path));
    }
    return sf_open_fd(fd, mode, &info, SF_TRUE);
}
#else
// The file is opened here and handed to libsndfile as a descriptor: libsndfile keeps a
// copy of a path it opens in a buffer of its own, and refuses a path longer than that
// ("Supplied filename too long") although the system opens it. A source is opened
// without waiting (a FIFO would block) and taken only when it is a regular file.
SNDFILE* open_sndfile(const std::filesystem::path& path, int mode, SF_INFO& info) {
    const int flags = mode == SFM_READ ? O_RDONLY | O_NONBLOCK : O_WRONLY | O_CREAT | O_TRUNC;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw SndfileError(std::string("System error : ") + std::strerror(errno) + ": " +
                           utf8_text(path));
    }
    struct stat st {};
    if (mode == SFM_READ && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                             ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        ::close(fd);
        throw SndfileError("not a regular file: " + utf8_text(path));
    }
    // libsndfile owns the descriptor from here, and closes it also when it fails.
    return sf_open_fd(fd, mode, &info, SF_TRUE);
}
#endif

SNDFILE* open_for_read(const std::filesystem::path& path, SF_INFO& info) {
    info = {};
    // A name Windows keeps for a device would open the device, which may never answer.
    if (auto problem = name_problem_here(path))
        throw SndfileError(utf8_text(path) + ": " + *problem);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        throw SndfileError("not a regular file: " + utf8_text(path));
    }
    SNDFILE* file = open_sndfile(path, SFM_READ, info);
    if (file == nullptr) throw SndfileError(describe(path, nullptr));
    return file;
}

// libsndfile's read contract for any sample type: a short read is an error only when
// libsndfile says so.
template <typename T, typename ReadFn>
std::size_t read_frames(SNDFILE* file, const std::filesystem::path& path, int channels,
                        std::span<T> out, ReadFn read_fn) {
    const auto want = static_cast<sf_count_t>(out.size() / static_cast<std::size_t>(channels));
    if (want == 0) return 0;
    const sf_count_t got = read_fn(file, out.data(), want);
    if (got < 0 || (got < want && sf_error(file) != SF_ERR_NO_ERROR)) {
        throw SndfileError(describe(path, file));
    }
    return static_cast<std::size_t>(got);
}

template <typename T, typename WriteFn>
void write_frames(SNDFILE* file, const std::filesystem::path& path, int channels,
                  std::span<const T> interleaved, WriteFn write_fn) {
    const auto frames = static_cast<sf_count_t>(interleaved.size() / channels);
    if (write_fn(file, interleaved.data(), frames) != frames) {
        throw SndfileError(describe(path, file));
    }
}

// Bytes per sample of the formats whose float samples read(float) makes from the raw
// bytes: little-endian 16- and 24-bit PCM in the WAV family, where libsndfile's float is
// the integer times 2^-15 or 2^-23, exact, so the figures are its own.
int raw_pcm_bytes(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int endian = format & SF_FORMAT_ENDMASK;
    const bool wav_family = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX ||
                            major == SF_FORMAT_RF64 || major == SF_FORMAT_W64;
    if (!wav_family || (endian != SF_ENDIAN_FILE && endian != SF_ENDIAN_LITTLE)) return 0;
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        default:
            return 0;
    }
}

// Each sample moved to the top of 32 bits, then scaled by 2^-31: the value libsndfile
// gives. 24-bit samples go through the widest kernel set, which reads one byte past the
// last sample of `raw`.
void unpack_pcm(const unsigned char* raw, std::size_t samples, int bytes, float* out) {
    constexpr float SCALE = 1.0f / 2147483648.0f;
    if (bytes == 2) {
        for (std::size_t i = 0; i < samples; ++i) {
            std::uint16_t v = 0;
            std::memcpy(&v, raw + 2 * i, 2);
            out[i] = static_cast<float>(static_cast<std::int32_t>(std::uint32_t{v} << 16)) * SCALE;
        }
        return;
    }
    clip_kernels::chosen().pcm24_to_float(raw, samples, out);
}

}  // namespace

SampleReader::SampleReader(const std::filesystem::path& path) : path_(path) {
    SF_INFO info;
    file_ = open_for_read(path, info);
    channels_ = info.channels;
    sample_rate_ = info.samplerate;
    frames_ = info.frames > 0 ? static_cast<std::size_t>(info.frames) : 0;
    format_ = info.format;
    if constexpr (std::endian::native == std::endian::little) pcm_bytes_ = raw_pcm_bytes(format_);
}

std::vector<int> SampleReader::channel_map() const {
    std::vector<int> map(static_cast<std::size_t>(channels_));
    const auto bytes = static_cast<int>(map.size() * sizeof(int));
    if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(), bytes) != SF_TRUE) return {};
    return map;
}

std::uint32_t SampleReader::channel_mask() const {
    // libsndfile's speakers by bit of the mask, with its aliases of the front three.
    static constexpr int BITS[] = {SF_CHANNEL_MAP_LEFT,
                                   SF_CHANNEL_MAP_RIGHT,
                                   SF_CHANNEL_MAP_CENTER,
                                   SF_CHANNEL_MAP_LFE,
                                   SF_CHANNEL_MAP_REAR_LEFT,
                                   SF_CHANNEL_MAP_REAR_RIGHT,
                                   SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
                                   SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
                                   SF_CHANNEL_MAP_REAR_CENTER,
                                   SF_CHANNEL_MAP_SIDE_LEFT,
                                   SF_CHANNEL_MAP_SIDE_RIGHT,
                                   SF_CHANNEL_MAP_TOP_CENTER,
                                   SF_CHANNEL_MAP_TOP_FRONT_LEFT,
                                   SF_CHANNEL_MAP_TOP_FRONT_CENTER,
                                   SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
                                   SF_CHANNEL_MAP_TOP_REAR_LEFT,
                                   SF_CHANNEL_MAP_TOP_REAR_CENTER,
                                   SF_CHANNEL_MAP_TOP_REAR_RIGHT};
    std::uint32_t mask = 0;
    for (int speaker : channel_map()) {
        if (speaker == SF_CHANNEL_MAP_MONO || speaker == SF_CHANNEL_MAP_FRONT_CENTER)
            speaker = SF_CHANNEL_MAP_CENTER;
        if (speaker == SF_CHANNEL_MAP_FRONT_LEFT) speaker = SF_CHANNEL_MAP_LEFT;
        if (speaker == SF_CHANNEL_MAP_FRONT_RIGHT) speaker = SF_CHANNEL_MAP_RIGHT;
        const int* bit = std::find(std::begin(BITS), std::end(BITS), speaker);
        if (bit == std::end(BITS)) return 0;
        const std::uint32_t b = 1U << (bit - std::begin(BITS));
        if ((mask & b) != 0) return 0;
        mask |= b;
    }
    return mask;
}

SampleReader::~SampleReader() {
    if (file_ != nullptr) sf_close(file_);
}

std::size_t SampleReader::read(std::span<float> out) {
    if (pcm_bytes_ != 0) return read_pcm(out);
    return read_frames(file_, path_, channels_, out, sf_readf_float);
}

std::size_t SampleReader::read_pcm(std::span<float> out) {
    const auto frame_bytes = static_cast<std::size_t>(pcm_bytes_) * channels_;
    const std::size_t want = out.size() / static_cast<std::size_t>(channels_);
    if (want == 0) return 0;
    if (raw_.size() < want * frame_bytes + 1) raw_.resize(want * frame_bytes + 1);
    const auto asked = static_cast<sf_count_t>(want * frame_bytes);
    const sf_count_t got = sf_read_raw(file_, raw_.data(), asked);
    if (got < 0 || (got < asked && sf_error(file_) != SF_ERR_NO_ERROR)) {
        throw SndfileError(describe(path_, file_));
    }
    const std::size_t frames = static_cast<std::size_t>(got) / frame_bytes;
    unpack_pcm(raw_.data(), frames * channels_, pcm_bytes_, out.data());
    return frames;
}

std::size_t SampleReader::read(std::span<int> out) {
    return read_frames(file_, path_, channels_, out, sf_readf_int);
}

std::size_t SampleReader::read(std::span<double> out) {
    return read_frames(file_, path_, channels_, out, sf_readf_double);
}

SampleBlock read_samples(const std::filesystem::path& path) {
    SampleReader reader(path);
    return read_samples(reader);
}

SampleBlock read_samples(SampleReader& reader) {
    SampleBlock block;
    block.channels = reader.channels();
    block.sample_rate = reader.sample_rate();
    block.samples.resize(reader.frames() * static_cast<std::size_t>(block.channels));
    std::size_t done = 0;
    while (done < reader.frames()) {
        const std::size_t got =
            reader.read(std::span<float>(block.samples).subspan(done * block.channels));
        if (got == 0) break;
        done += got;
    }
    // A header that promised more frames than the data holds: keep what was there.
    block.frames = done;
    block.samples.resize(done * static_cast<std::size_t>(block.channels));
    return block;
}

std::optional<std::string> lossy_coding_problem(int format) {
    const char* name = nullptr;
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_GSM610:
            name = "GSM 6.10";
            break;
        case SF_FORMAT_IMA_ADPCM:
            name = "IMA ADPCM";
            break;
        case SF_FORMAT_MS_ADPCM:
            name = "MS ADPCM";
            break;
        case SF_FORMAT_G721_32:
            name = "G.721 ADPCM";
            break;
        case SF_FORMAT_G723_24:
        case SF_FORMAT_G723_40:
            name = "G.723 ADPCM";
            break;
        case SF_FORMAT_VOX_ADPCM:
            name = "VOX ADPCM";
            break;
        default:
            return std::nullopt;
    }
    return std::string("its audio is coded as ") + name +
           ", a lossy coding that its copy would add new error to; convert it to PCM first";
}

int read_format(const std::filesystem::path& path) {
    return SampleReader(path).format();
}

SampleWriter::SampleWriter(const std::filesystem::path& path, int format, int channels,
                           int sample_rate)
    : path_(path), channels_(channels) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sample_rate;
    info.format = format;
    if (sf_format_check(&info) == 0) {
        throw SndfileError("format not supported for writing: " + utf8_text(path));
    }
    file_ = open_sndfile(path, SFM_WRITE, info);
    if (file_ == nullptr) throw SndfileError(describe(path, nullptr));
}

SampleWriter::~SampleWriter() {
    if (file_ != nullptr) sf_close(file_);
}

void SampleWriter::write(std::span<const float> interleaved) {
    write_frames(file_, path_, channels_, interleaved, sf_writef_float);
}

void SampleWriter::write(std::span<const int> interleaved) {
    write_frames(file_, path_, channels_, interleaved, sf_writef_int);
}

void SampleWriter::write(std::span<const double> interleaved) {
    write_frames(file_, path_, channels_, interleaved, sf_writef_double);
}

void SampleWriter::close(Durability durability) {
    if (file_ == nullptr) return;
    SNDFILE* file = std::exchange(file_, nullptr);
    if (durability == Durability::synced) sf_write_sync(file);
    const int err = sf_error(file);
    const std::string message = describe(path_, file);
    if (sf_close(file) != 0 || err != SF_ERR_NO_ERROR) throw SndfileError(message);
}

void SampleWriter::downgrade_small_rf64() {
    sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

void SampleWriter::omit_peak_chunk() {
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

void SampleWriter::set_channel_map(std::span<const int> map) {
    // libsndfile takes a map with an unnamed channel as a bad command, and a bad command
    // as the file's error: such a map is left out instead.
    const bool names_each = std::all_of(map.begin(), map.end(), [](int speaker) {
        return speaker > SF_CHANNEL_MAP_INVALID && speaker < SF_CHANNEL_MAP_MAX;
    });
    if (map.size() != static_cast<std::size_t>(channels_) || !names_each) return;
    std::vector<int> copy(map.begin(), map.end());
    sf_command(file_, SFC_SET_CHANNEL_MAP_INFO, copy.data(),
               static_cast<int>(copy.size() * sizeof(int)));
}

static_assert(WORK_FILE_FORMAT == (SF_FORMAT_RF64 | SF_FORMAT_FLOAT));

std::unique_ptr<SampleWriter> open_work_file(const std::filesystem::path& path, int channels,
                                             int sample_rate) {
    auto writer = std::make_unique<SampleWriter>(path, WORK_FILE_FORMAT, channels, sample_rate);
    writer->downgrade_small_rf64();
    writer->omit_peak_chunk();
    return writer;
}

void write_float_wav(const std::filesystem::path& path, const SampleBlock& block, double factor) {
    const auto work = open_work_file(path, block.channels, block.sample_rate);
    SampleWriter& writer = *work;
    // Moderate blocks: one huge write per file is measurably slower through the page cache.
    const std::size_t block_samples = BLOCK_FRAMES * static_cast<std::size_t>(block.channels);
    const auto f = static_cast<float>(factor);
    std::vector<float> scaled(factor == 1.0 ? 0 : block_samples);
    for (std::span<const float> rest(block.samples); !rest.empty();) {
        const std::size_t n = std::min(block_samples, rest.size());
        if (factor == 1.0) {
            writer.write(rest.first(n));
        } else {
            std::transform(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n),
                           scaled.begin(), [f](float s) { return s * f; });
            writer.write(std::span<const float>(scaled.data(), n));
        }
        rest = rest.subspan(n);
    }
    writer.close();
}

}  // namespace vandrel
