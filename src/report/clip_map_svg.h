#pragma once
// A clip map as an SVG picture: time left to right, one lane per channel, a bin with
// inter-sample overs in one colour and a bin with sample-peak overs in another over it,
// a time axis in m:ss and the worst passages named beneath. Readable in a browser; each
// bin's rectangle carries a tooltip with its time range, counts and peak.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/clip_map.h"
#include "engine/run_request.h"

namespace vandrel::report {

// The colours of the window's palette, copied here so that reports stay below ui.
inline constexpr const char* SVG_BG = "#1F1F1F";        // BG
inline constexpr const char* SVG_LANE = "#2E2E2E";      // BG_FRAME
inline constexpr const char* SVG_TEXT = "#F3E2D4";      // TEXT
inline constexpr const char* SVG_TEXT_DIM = "#BBBABB";  // TEXT_DIM
inline constexpr const char* SVG_GRID = "#6F6D6A";      // WHITE_DARK
inline constexpr const char* SVG_ISP = "#D4C4B0";       // ACCENT_HOVER: inter-sample overs
inline constexpr const char* SVG_SP = "#C07C7C";        // ERR_RED: sample-peak overs
inline constexpr const char* SVG_CLEAN = "#7CB07C";     // OK_GREEN: the "no overs" note

// `title` (the file's name, any UTF-8) heads the picture; `ceiling_db` is the level the
// overs lie above. Text is escaped for XML; bytes that are not UTF-8 become U+FFFD.
std::string clip_map_svg(const ClipMap& map, std::string_view title, double ceiling_db);

// The picture of a run's file: the clip map of its search's decode at 0 dB above that of
// the decode delivered (at `delivered_gain_db`), each with its lanes, axis and worst
// passages; a map left out says it was not measured.
std::string run_clip_map_svg(const ClipMap* at_zero, const ClipMap* delivered,
                             std::optional<double> delivered_gain_db, std::string_view title,
                             double ceiling_db);

// The picture of a run's file checked against several codecs: for each codec of `maps`,
// in the order of `checks` (FileOutcome::codecs, which also tells which codecs were
// searched), a heading with its name ("mp3 (MP3), searched") over its pair of maps as
// run_clip_map_svg draws them, in a group <g class="codec" data-codec="mp3">. A codec
// only checked has no decode at 0 dB, and says so.
std::string codecs_clip_map_svg(const std::vector<CodecClipMaps>& maps,
                                const std::vector<CodecCheck>& checks,
                                std::optional<double> delivered_gain_db, std::string_view title,
                                double ceiling_db);

// `maps` in the order of `checks` (FileOutcome::codecs: the searched codecs first, in the
// request's order), a codec without a check after them, as it came.
std::vector<const CodecClipMaps*> codec_maps_in_order(const std::vector<CodecClipMaps>& maps,
                                                      const std::vector<CodecCheck>& checks);

// A codec's heading in that picture: "mp3 (MP3), searched", "opus (Opus), only checked".
std::string codec_heading(const std::string& codec, bool searched);

// The picture of `file`: a pair per codec when it has codec maps (codecs were chosen),
// else its two maps as run_clip_map_svg draws them.
std::string file_clip_map_svg(const FileOutcome& file, std::string_view title, double ceiling_db);

// Seconds as m:ss ("83.4" -> "1:23"), minutes going past 59.
std::string minutes_seconds(double seconds);

// `text` made safe inside XML text and attribute values.
std::string xml_text(std::string_view text);

}  // namespace vandrel::report
