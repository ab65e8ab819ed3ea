#include "toolchain/codecs.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "host/text.h"
#include "toolchain/commands.h"

namespace vandrel {
namespace {

// clang-format off
std::vector<Codec> make_codecs() {
    return {
        {CODEC_AAC, "AAC", "", "aac", "", ".m4a",
         {}, 44100, AAC_MAX_CHANNELS},
        {"aac-lc", "AAC-LC 256k", "libfdk_aac", "aac", "ipod", ".m4a",
         {"-c:a", "libfdk_aac", "-b:a", "256k", "-ar", "44100"}, 44100, AAC_MAX_CHANNELS},
        {"mp3", "MP3", "libmp3lame", "mp3float", "mp3", ".mp3",
         {"-c:a", "libmp3lame", "-b:a", "320k", "-ar", "44100"}, 44100, 2, false, 1.55},
        {"opus", "Opus", "libopus", "opus", "ogg", ".ogg",
         {"-c:a", "libopus", "-b:a", "160k", "-ar", "48000"}, 48000, 8, true, 1.4},
        {"vorbis", "Vorbis", "libvorbis", "vorbis", "ogg", ".ogg",
         {"-c:a", "libvorbis", "-q:a", "9", "-ar", "44100"}, 44100, 8, false, 1.85},
    };
}
// clang-format on

constexpr auto PROBE_TIME_LIMIT = std::chrono::seconds(5);

// ffmpeg's speaker names, by bit of a WAV channel mask.
constexpr const char* SPEAKERS[] = {"FL", "FR", "FC", "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                    "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};

struct NamedLayout {
    std::uint32_t mask;
    const char* name;
};
// clang-format off
constexpr NamedLayout LAYOUTS[] = {
    {0x4, "mono"}, {0x3, "stereo"}, {0xB, "2.1"}, {0x7, "3.0"}, {0x103, "3.0(back)"},
    {0x107, "4.0"}, {0x33, "quad"}, {0x603, "quad(side)"}, {0xF, "3.1"}, {0x37, "5.0"},
    {0x607, "5.0(side)"}, {0x10F, "4.1"}, {0x3F, "5.1"}, {0x60F, "5.1(side)"},
    {0x707, "6.0"}, {0x6C3, "6.0(front)"}, {0x137, "hexagonal"}, {0x70F, "6.1"},
    {0x13F, "6.1(back)"}, {0x6CB, "6.1(front)"}, {0x637, "7.0"}, {0x6C7, "7.0(front)"},
    {0x63F, "7.1"}, {0xFF, "7.1(wide)"}, {0x6CF, "7.1(wide-side)"},
};
// clang-format on

// By channel count: the layouts of the Vorbis channel order, and the layout ffmpeg
// gives a WAV that states no speakers.
constexpr std::uint32_t VORBIS_ORDER[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
constexpr std::uint32_t FFMPEG_DEFAULT[] = {0x4, 0x3, 0xB, 0x107, 0x37, 0x3F, 0x70F, 0x63F};

// What one ffmpeg lists: its encoders, decoders and muxers by name.
struct Listing {
    std::vector<std::string> encoders;
    std::vector<std::string> decoders;
    std::vector<std::string> muxers;
    bool ran = false;  // whether the program answered at all
};

// The names of a listing such as `ffmpeg -encoders`: the second word of each line
// after the "---" or " --" line that ends its legend.
std::vector<std::string> listed_names(const std::string& text) {
    std::vector<std::string> names;
    std::istringstream lines(text);
    std::string line;
    bool past_legend = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string flags;
        std::string name;
        if (!(words >> flags)) continue;
        if (!past_legend) {
            past_legend = flags.find_first_not_of('-') == std::string::npos;
            continue;
        }
        if (words >> name) names.push_back(name);
    }
    return names;
}

Listing ask(const std::string& ffmpeg_exe) {
    Listing listing;
    ToolRunOptions options;
    options.time_limit = PROBE_TIME_LIMIT;
    const auto names_of = [&](const char* what, std::vector<std::string>& into) {
        try {
            const ToolResult r = run_tool(ffmpeg_exe, {"-hide_banner", what}, options);
            into = listed_names(r.stdout_text);
            listing.ran = true;
        } catch (const std::exception&) {
            // Missing or hanging: it lists nothing.
        }
    };
    names_of("-encoders", listing.encoders);
    names_of("-decoders", listing.decoders);
    names_of("-muxers", listing.muxers);
    return listing;
}

// Each program's listing, asked once per process; entries are never changed.
const Listing& listing_of(const std::string& ffmpeg_exe) {
    static std::mutex mutex;
    static std::map<std::string, Listing, std::less<>> listings;
    {
        const std::lock_guard lock(mutex);
        if (const auto it = listings.find(ffmpeg_exe); it != listings.end()) return it->second;
    }
    Listing asked = ask(ffmpeg_exe);
    const std::lock_guard lock(mutex);
    return listings.emplace(ffmpeg_exe, std::move(asked)).first->second;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string join(const std::vector<std::string>& names, std::string_view between) {
    std::string text;
    for (const auto& n : names) {
        if (!text.empty()) text += between;
        text += n;
    }
    return text;
}

std::vector<std::string> ffmpeg_prefix(const std::string& in) {
    return {"-y", "-hide_banner", "-loglevel", "error", "-i", in};
}

}  // namespace

std::string Codec::settings() const {
    if (name == CODEC_AAC) {
        return "the platform's AAC encoder at its highest VBR quality, 44.1 kHz";
    }
    std::string text;
    for (std::size_t i = 0; i < encode_options.size(); ++i) {
        if (i > 0) text += ' ';
        text += encode_options[i];
    }
    return text;
}

const std::vector<Codec>& known_codecs() {
    static const std::vector<Codec> codecs = make_codecs();
    return codecs;
}

const Codec* find_codec(std::string_view name) {
    for (const Codec& c : known_codecs()) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

const Codec& codec_named(std::string_view name) {
    if (const Codec* c = find_codec(name)) return *c;
    throw std::invalid_argument("unknown codec \"" + std::string(name) + "\"");
}

std::vector<std::string> parse_codec_list(std::string_view text) {
    std::vector<std::string> all;
    for (const Codec& c : known_codecs())
        all.push_back(c.name);
    const std::string known = "; the codecs are " + join(all, ", ");
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string name = strip(std::string(text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (name.empty()) throw std::invalid_argument("an empty codec name" + known);
        if (!find_codec(name))
            throw std::invalid_argument("unknown codec \"" + name + "\"" + known);
        if (has(names, name)) throw std::invalid_argument("codec \"" + name + "\" named twice");
        names.push_back(name);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return names;
}

std::string codec_list_text(const std::vector<std::string>& names) {
    return join(names, ",");
}

std::optional<std::string> codec_problem(const Codec& codec, const std::string& ffmpeg_exe) {
    const Listing& listing = listing_of(ffmpeg_exe);
    const std::string who = "ffmpeg (" + ffmpeg_exe + ")";
    if (!listing.ran) return who + " cannot be run";
    if (!codec.encoder.empty() && !has(listing.encoders, codec.encoder))
        return who + " has no " + codec.encoder + " encoder";
    if (!has(listing.decoders, codec.decoder)) return who + " has no " + codec.decoder + " decoder";
    if (!codec.muxer.empty() && !has(listing.muxers, codec.muxer))
        return who + " cannot write " + codec.muxer + " files";
    return std::nullopt;
}

namespace {

// "FL+FR+LFE".
std::string speakers_of(std::uint32_t channel_mask) {
    std::string text;
    for (std::size_t bit = 0; bit < 32; ++bit) {
        if ((channel_mask >> bit & 1U) == 0) continue;
        if (!text.empty()) text += '+';
        text += bit < std::size(SPEAKERS) ? SPEAKERS[bit] : "bit " + std::to_string(bit);
    }
    return text;
}

}  // namespace

std::string layout_name(std::uint32_t channel_mask) {
    if (channel_mask == 0) return "no speakers";
    for (const NamedLayout& l : LAYOUTS)
        if (l.mask == channel_mask) return l.name;
    return speakers_of(channel_mask);
}

std::optional<std::string> codec_input_problem(const Codec& codec, int channels,
                                               std::uint32_t channel_mask) {
    if (channels < 1 || channels > codec.max_channels) {
        return std::to_string(channels) + " channels; the " + codec.title + " encoder takes 1 to " +
               std::to_string(codec.max_channels);
    }
    if (!codec.one_layout_per_count || channels > static_cast<int>(std::size(VORBIS_ORDER)))
        return std::nullopt;
    const auto count = static_cast<std::size_t>(channels - 1);
    const std::uint32_t layout = channel_mask != 0 ? channel_mask : FFMPEG_DEFAULT[count];
    if (layout == VORBIS_ORDER[count]) return std::nullopt;
    std::vector<std::string> taken;
    for (const std::uint32_t mask : VORBIS_ORDER)
        taken.push_back(layout_name(mask));
    const std::string last = taken.back();
    taken.pop_back();
    const std::string takes =
        "the " + codec.title + " encoder takes " + join(taken, ", ") + " and " + last;
    const std::string named = layout_name(layout);
    if (channel_mask == 0) {
        return std::to_string(channels) + " channels without a speaker layout, which ffmpeg " +
               "reads as " + named + "; " + takes;
    }
    const std::string speakers = speakers_of(layout);
    const bool has_name = named != speakers;
    return "a " + named + " speaker layout" + (has_name ? " (" + speakers + ")" : "") + "; " +
           takes;
}

ToolResult encode_with_ffmpeg(const Codec& codec, const std::string& ffmpeg_exe,
                              const std::string& in_wav, const std::string& out_file,
                              ProcessSlot* slot) {
    if (codec.encoder.empty()) {
        throw std::invalid_argument("the " + codec.name + " codec is not encoded by ffmpeg");
    }
    std::vector<std::string> args = ffmpeg_prefix(native_path_text(in_wav));
    args.insert(args.end(), codec.encode_options.begin(), codec.encode_options.end());
    // The same work file encodes to the same bytes every time: without these an Ogg
    // stream's serial number is random and the muxers and encoders name ffmpeg's version.
    args.insert(args.end(), {"-fflags", "+bitexact", "-flags:a", "+bitexact"});
    args.push_back(native_path_text(out_file));
    ToolRunOptions options;
    options.slot = slot;
    return run_tool(ffmpeg_exe, args, options);
}

ToolResult decode_with_ffmpeg(const Codec& codec, const std::string& ffmpeg_exe,
                              const std::string& in_file, const std::string& out_wav,
                              ProcessSlot* slot) {
    if (codec.decoder == "aac") return decode_aac(ffmpeg_exe, in_file, out_wav, slot);
    // The decoder is named before the input, so that an ffmpeg that also has a library's
    // decoder of the codec uses its own.
    const std::vector<std::string> args = {"-y",
                                           "-hide_banner",
                                           "-loglevel",
                                           "error",
                                           "-c:a",
                                           codec.decoder,
                                           "-i",
                                           native_path_text(in_file),
                                           "-c:a",
                                           "pcm_f32le",
                                           "-rf64",
                                           "auto",
                                           native_path_text(out_wav)};
    ToolRunOptions options;
    options.slot = slot;
    return run_tool(ffmpeg_exe, args, options);
}

}  // namespace vandrel
