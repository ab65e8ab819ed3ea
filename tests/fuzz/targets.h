#pragma once
// The bodies of the fuzz targets: each feeds one reader of outside input with arbitrary
// bytes and checks what that reader promises about its result. They are shared by the
// libFuzzer programs (built with sanitizers, see fuzz_main.cpp) and by the unit test
// that replays every input once found to break a reader (regressions/<target>/).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>

namespace vandrel::fuzz {

using Input = std::span<const std::uint8_t>;

// A reader broke a promise about its result without crashing.
class Finding : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Opens the bytes as a sound file, reads every block (as float, integer and double in
// turn), measures it and writes an attenuated copy with the source's metadata.
void wav_path(Input data);
// Walks the bytes as RIFF/WAVE, RF64, AIFF or W64 chunks, merges them with a copy's and
// writes the merged file to memory.
void riff_chunks(Input data);
// Takes the bytes as the analyze report that `run --gains` reads for one file.
void gain_reports(Input data);
// Parses the bytes as the settings file.
void settings(Input data);
// Parses the bytes as a number option of the command line.
void number(Input data);

struct Target {
    std::string_view name;
    void (*run)(Input);
};
inline constexpr Target TARGETS[] = {{"wav_path", wav_path},
                                     {"riff_chunks", riff_chunks},
                                     {"gain_reports", gain_reports},
                                     {"settings", settings},
                                     {"number", number}};

// A folder of the process's own under the temporary folder, removed when it ends
// normally.
const std::filesystem::path& scratch_dir();

// Writes `data` to `path`, replacing it.
void write_file(const std::filesystem::path& path, Input data);

}  // namespace vandrel::fuzz
