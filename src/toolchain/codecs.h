#pragma once
// The codecs a master can be checked against: the platform's AAC encoder ("aac", the
// run's EncoderChoice) and the codecs that ffmpeg encodes with fixed settings (the ones
// other stores deliver). Each is decoded by ffmpeg's own decoder to 32-bit float, as the
// AAC encode is, and measured the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolchain/process.h"

namespace vandrel {

// The name of the platform's AAC encode (qaac, libfdk_aac VBR or afconvert).
inline constexpr const char* CODEC_AAC = "aac";

struct Codec {
    std::string name;   // as the options and reports name it: "mp3"
    std::string title;  // as people say it: "MP3"
    // ffmpeg's names of what it takes: the encoder, the decoder the decode asks for, and
    // the container's muxer. Empty encoder and muxer for "aac", which encodes with the
    // platform's tool (its decode needs ffmpeg's "aac" decoder all the same).
    std::string encoder;
    std::string decoder;
    std::string muxer;
    std::string extension;                    // of the encoded file: ".mp3"
    std::vector<std::string> encode_options;  // ffmpeg's options between input and output
    int decode_rate = 44100;                  // the rate its decode comes out at
    int max_channels = 8;                     // the most channels its encoder takes
    // Its encoder takes one speaker layout per channel count alone, that of the Vorbis
    // channel order (mono, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1), as ffmpeg's libopus
    // does without a mapping family of its own.
    bool one_layout_per_count = false;
    // About how long its encode and decode take against the platform's AAC encode and
    // decode of the same audio (measured on one machine): which work to start first
    // before any of its encodes has been timed. Never changes what is measured.
    double relative_time = 1.0;

    // The settings as one line: "libmp3lame -b:a 320k -ar 44100"; for "aac", what the
    // platform's encoder is asked for.
    std::string settings() const;
};

// Every codec, "aac" first.
const std::vector<Codec>& known_codecs();

// The codec of that name, or nothing.
const Codec* find_codec(std::string_view name);

// The codec of that name; throws std::invalid_argument for a name that is unknown.
const Codec& codec_named(std::string_view name);

// The names of a list such as "aac,mp3" (blanks around names ignored), in its order.
// Throws std::invalid_argument naming an unknown codec ("unknown codec \"wma\"; the
// codecs are aac, aac-lc, mp3, opus, vorbis"), one named twice, or an empty list.
std::vector<std::string> parse_codec_list(std::string_view text);

// The names joined by commas: "aac,mp3".
std::string codec_list_text(const std::vector<std::string>& names);

// Why `ffmpeg_exe` cannot encode and decode `codec` here ("ffmpeg (/usr/bin/ffmpeg) has
// no libmp3lame encoder"), or nothing when it can. Asks each program once per process
// for its encoders, decoders and muxers. For "aac" only its decoder is asked about: the
// encoder is the platform's.
std::optional<std::string> codec_problem(const Codec& codec, const std::string& ffmpeg_exe);

// Why a source of `channels` channels cannot go through `codec`'s encoder
// ("3 channels; the MP3 encoder takes 1 to 2"), or nothing. `channel_mask` is the
// source's speakers as a WAV channel mask (bit 0 front left, bit 1 front right, ...), 0
// when it states none and ffmpeg picks its default layout for the count; a layout the
// encoder refuses is named: "a 2.1 speaker layout (FL+FR+LFE); the Opus encoder takes
// mono, stereo, 3.0, quad, 5.0, 5.1, 6.1 and 7.1".
std::optional<std::string> codec_input_problem(const Codec& codec, int channels,
                                               std::uint32_t channel_mask = 0);

// ffmpeg's name of the layout of a WAV channel mask ("5.1", "7.1(wide)"), else its
// speakers ("FL+FR+LFE"); "no speakers" for 0.
std::string layout_name(std::uint32_t channel_mask);

// The encode of `in_wav` into `out_file` by ffmpeg with the codec's settings (not for
// "aac"), and the decode of such a file to a 32-bit float WAV by ffmpeg's own decoder.
// As the AAC commands: the child is recorded in `slot`, the exit status is not judged.
ToolResult encode_with_ffmpeg(const Codec& codec, const std::string& ffmpeg_exe,
                              const std::string& in_wav, const std::string& out_file,
                              ProcessSlot* slot = nullptr);
ToolResult decode_with_ffmpeg(const Codec& codec, const std::string& ffmpeg_exe,
                              const std::string& in_file, const std::string& out_wav,
                              ProcessSlot* slot = nullptr);

}  // namespace vandrel
