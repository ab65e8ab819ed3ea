// The readers of sound files: libsndfile through SampleReader, the clip and loudness
// meters, the attenuated copy, and the RIFF chunk reader behind the copied metadata.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/file_measurement.h"
#include "engine/output/riff_chunks.h"
#include "engine/output/write_attenuated.h"
#include "engine/run_error.h"
#include "engine/samples.h"
#include "targets.h"

namespace vandrel::fuzz {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(Input data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((v >> shift) & 0xff);
}

// The copy side of a merge: a small RIFF/WAVE as libsndfile writes a float copy, with
// odd-sized chunks to be padded.
std::string copy_file() {
    std::string body = "WAVE";
    body += "fmt ";
    put_u32(body, 16);
    body += std::string("\x03\x00\x01\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x20\x00", 16);
    body += "PEAK";
    put_u32(body, 5);
    body += std::string("\x01\x00\x00\x00\x00\x00", 6);
    body += "data";
    put_u32(body, 3);
    body += std::string("\x00\x00\x80\x00", 4);
    std::string file = "RIFF";
    put_u32(file, static_cast<std::uint32_t>(body.size()));
    return file + body;
}

// The chunk list keeps its promises: in file order, each one after the last, the
// complete ones inside the file, only the last one incomplete.
void check_chunks(const std::vector<RiffChunk>& chunks, std::uint64_t size) {
    std::uint64_t after = 12;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const RiffChunk& c = chunks[i];
        if (c.id.size() != 4) throw Finding("a chunk id is not four characters");
        if (c.offset + 1 < after) throw Finding("a chunk overlaps the one before it");
        if (c.complete && c.offset + 8 + c.size > size)
            throw Finding("a chunk past the file's end");
        if (!c.complete && i + 1 != chunks.size()) throw Finding("the walk went past a cut chunk");
        after = c.offset + 8 + c.size;
    }
}

}  // namespace

void riff_chunks(Input data) {
    const std::string bytes = bytes_of(data);
    std::istringstream source(bytes);
    if (const auto format = read_format_chunk(source)) {
        if (format->chunk.id != "fmt " || format->body.size() != format->chunk.size)
            throw Finding("the format chunk read is not the one its header declares");
    }
    for (const std::string& id : foreign_metadata_ids(source)) {
        if (id.size() != 4) throw Finding("a metadata id is not four characters");
    }
    const auto chunks = read_riff_chunks(source);
    if (!chunks) return;
    check_chunks(*chunks, bytes.size());

    static const std::string copy_bytes = copy_file();
    std::istringstream copy(copy_bytes);
    const auto copy_chunks = read_riff_chunks(copy);
    if (!copy_chunks) throw Finding("the copy's chunks cannot be read");
    const std::vector<ChunkPiece> pieces = merge_chunks(*chunks, *copy_chunks);
    if (riff_size(pieces) > MAX_RIFF_SIZE) return;

    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    if (out == nullptr) throw std::runtime_error("open_memstream failed");
    try {
        write_riff(pieces, source, copy, out, [] {});
    } catch (...) {
        std::fclose(out);
        std::free(buffer);
        throw;
    }
    std::fclose(out);
    const std::string written(buffer, length);
    std::free(buffer);

    // The merged file reads back as exactly the pieces written, all of them complete.
    std::istringstream back(written);
    const auto again = read_riff_chunks(back);
    if (!again || again->size() != pieces.size())
        throw Finding("the merged file does not read back as its pieces");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const RiffChunk& c = (*again)[i];
        if (c.id != pieces[i].chunk.id || c.size != pieces[i].chunk.size || !c.complete)
            throw Finding("a chunk of the merged file differs from the piece written");
    }
}

void wav_path(Input data) {
    const fs::path dir = scratch_dir() / "wav";
    const fs::path src = dir / "take one.wav";
    const fs::path out = dir / "out";
    fs::create_directories(dir);
    write_file(src, data);

    int channels = 0;
    int sample_rate = 0;
    try {
        SampleReader reader(src);
        channels = reader.channels();
        sample_rate = reader.sample_rate();
        if (channels < 1 || sample_rate < 1)
            throw Finding("a file opened without channels or rate");
        (void)reader.channel_map();
        // Every block, in each of the three sample types in turn.
        const std::size_t frames = 256;
        std::vector<float> floats(frames * channels);
        std::vector<int> ints(frames * channels);
        std::vector<double> doubles(frames * channels);
        std::size_t total = 0;
        for (int turn = 0;; turn = (turn + 1) % 3) {
            const std::size_t got = turn == 0   ? reader.read(std::span<float>(floats))
                                    : turn == 1 ? reader.read(std::span<int>(ints))
                                                : reader.read(std::span<double>(doubles));
            if (got == 0) break;
            if (got > frames) throw Finding("a read gave more frames than asked for");
            total += got;
        }
        if (total > reader.frames() && reader.frames() > 0) {
            // libsndfile's frame count is what the header says; more frames than that
            // is a reader that does not stop.
            throw Finding("more frames read than the file holds");
        }
    } catch (const SndfileError&) {
        return;  // not a sound file libsndfile reads: the run refuses it here
    }

    try {
        FileMeasureOptions options;
        options.ceiling_db = -0.5;
        options.keep_events = 4;
        (void)measure_file_fully(src, options);
    } catch (const std::invalid_argument&) {  // no frames
    } catch (const std::runtime_error&) {     // unreadable, or a rate or layout not measured
    }

    try {
        CopyOptions options;
        options.dither = Dither::tpdf;
        const WrittenCopy written =
            write_attenuated(src, -1.5, out.string(), nullptr, nullptr, options);
        SampleReader copy(written.path);
        if (copy.channels() != channels || copy.sample_rate() != sample_rate)
            throw Finding("the copy has another channel count or rate than its source");
        std::ifstream in(written.path, std::ios::binary);
        if (const auto chunks = read_riff_chunks(in)) {
            for (const RiffChunk& c : *chunks) {
                if (!c.complete) throw Finding("the copy has a cut chunk");
            }
        }
    } catch (const RunError&) {
    } catch (const SndfileError&) {
    } catch (const fs::filesystem_error&) {
    }
    std::error_code ec;
    fs::remove_all(out, ec);
}

}  // namespace vandrel::fuzz
