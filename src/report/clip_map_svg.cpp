/*
 * Draws clip maps as stand-alone SVG text: a lane per channel with coloured bins where the signal
 * goes over the ceiling, a time axis, and a list of the worst passages. file_clip_map_svg() picks
 * the layout for a file. Each layout builds its body first, because the running y position that
 * map_section() returns and append_decode_pair() carries on gives the height that svg_head() must
 * write at the front. Titles, headings and codec names pass through xml_text(); other text goes
 * into the markup as it is.
 */
#include "report/clip_map_svg.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "toolchain/codecs.h"

namespace vandrel::report {
namespace {

// Sizes are in SVG user units. A lane is 1200 - 64 - 16 = 1120 wide, and lanes repeat every 36 + 6
// = 42.
constexpr double WIDTH = 1200.0;
constexpr double LEFT = 64.0;  // lane labels
constexpr double RIGHT = 16.0;
constexpr double TOP = 44.0;  // the title and the legend
constexpr double LANE_HEIGHT = 36.0;
constexpr double LANE_GAP = 6.0;
constexpr double AXIS_HEIGHT = 28.0;
constexpr double LINE_HEIGHT = 18.0;
constexpr double FONT_SIZE = 13.0;

// The number of bytes of the UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        // Continuation bytes, the leads 0xC0 and 0xC1, which could only start overlong forms, and
        // bytes above 0xF4 cannot begin a sequence.
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Two-byte forms need no overlong test, since a lead of 0xC2 or more already gives at least
    // 0x80.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    // U+FFFE and U+FFFF are not XML characters.
    if (overlong || surrogate || cp > 0x10FFFF || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

std::string gain_db_text(double db) {
    return fmt::format("{:+.2f} dB", db);
}

std::string level_text(double db, const char* unit) {
    // Any non-finite level reads "-inf" with its unit; a finite one has a sign and two decimals,
    // so 0 reads "+0.00 dBTP".
    if (!std::isfinite(db)) return fmt::format("-inf {}", unit);
    return fmt::format("{:+.2f} {}", db, unit);
}

// A tick step of 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min ... giving at most
// about ten ticks.
double tick_step(double seconds) {
    // The first step that cuts the length into at most ten intervals wins: for 240 s, 15 s would
    // give 16 and 30 s gives 8, so the step is 30 s.
    constexpr std::array<double, 12> steps{1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800};
    for (const double s : steps)
        if (seconds / s <= 10.0) return s;
    // Past five hours the step is a whole number of hours: 40000 s gives ceil(1.11) = 2, so 7200
    // s.
    return 3600.0 * std::ceil(seconds / 36000.0);
}

}  // namespace

// The result fits both element content and quoted attribute values, because both kinds of quote
// are escaped along with the markup characters. Apply it once only: a second pass would turn
// "&amp;" into "&amp;amp;".
std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_length(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            // Only one byte is skipped, so a valid character right after a broken one survives. A
            // three-byte sequence cut off after two bytes therefore becomes two U+FFFD.
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        const char c = text[i++];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\t':
            case '\n':
            case '\r':
                out += ' ';
                break;
            default:
                // Control characters are not allowed in XML 1.0 at all.
                if (static_cast<unsigned char>(c) < 0x20)
                    out += "\xEF\xBF\xBD";
                else
                    out += c;
        }
    }
    return out;
}

// Rounds down to whole seconds, with negative input shown as 0:00; the small addend keeps a value
// just under a whole second through rounding from losing that second. Minutes do not roll over
// into hours: 75.4 reads "1:15" and 3600 reads "60:00".
std::string minutes_seconds(double seconds) {
    const auto s = static_cast<long long>(std::floor(std::max(0.0, seconds) + 1e-9));
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

namespace {

// One map's lanes, axis and notes, from `top` down; returns where they end. `decode`
// names the decode in the lanes' class data, when the picture holds more than one.
double map_section(std::string& out, const ClipMap& map, double top, double ceiling_db,
                   std::string_view decode) {
    // `top` is the upper edge of the first lane, and no gap follows the last one: two channels
    // from 44 end at 44 + 2 * 42 - 6 = 122. The axis and the notes are placed from that bottom
    // edge.
    const double lane_width = WIDTH - LEFT - RIGHT;
    const double lanes_bottom = top + map.channels * (LANE_HEIGHT + LANE_GAP) - LANE_GAP;
    const double seconds = static_cast<double>(map.frames) / std::max(1, map.sample_rate);
    // Bins are placed by time, so that they line up with the axis even when the last bin
    // is a short one.
    const double frames = static_cast<double>(std::max<std::int64_t>(1, map.frames));
    auto bin_x = [&](int bin) {
        // The clamp ends the last bin at the right edge of the lane. With 1000 frames in bins of
        // 300, bin 3 runs from 900 to 1000 and not to 1200, so it starts at x = 64 + 1120 * 0.9 =
        // 1072 and is 112 wide.
        const auto start = std::min(map.frames, map.frames_per_bin * bin);
        return LEFT + lane_width * static_cast<double>(start) / frames;
    };
    const std::string decode_data =
        decode.empty() ? std::string() : fmt::format(" data-decode=\"{}\"", decode);

    for (int ch = 0; ch < map.channels; ++ch) {
        const double y = top + ch * (LANE_HEIGHT + LANE_GAP);
        out +=
            fmt::format("<g class=\"lane\" data-channel=\"{}\"{} shape-rendering=\"crispEdges\">\n",
                        ch + 1, decode_data);
        out += fmt::format(
            "<text x=\"{:.0f}\" y=\"{:.1f}\" fill=\"{}\" text-anchor=\"end\">ch {}</text>\n",
            LEFT - 8.0, y + LANE_HEIGHT / 2.0 + FONT_SIZE / 3.0, SVG_TEXT_DIM, ch + 1);
        out += fmt::format(
            "<rect class=\"strip\" x=\"{:.0f}\" y=\"{:.1f}\" width=\"{:.0f}\" height=\"{:.0f}\" "
            "fill=\"{}\"/>\n",
            LEFT, y, lane_width, LANE_HEIGHT, SVG_LANE);
        for (int b = 0; b < map.bins; ++b) {
            const ClipMapBin& bin = map.at(ch, b);
            if (!bin.clips()) continue;
            const double x = bin_x(b);
            // A long recording with many bins can make one narrower than a unit; the minimum keeps
            // a lone over visible, at the price of overlapping the next bin slightly.
            const double w = std::max(bin_x(b + 1) - x, 1.0);
            // The start is rounded down and the end up, so the range shown covers the whole bin:
            // 2.5 s to 3.2 s reads "0:02-0:04". Both rectangles carry the same tip, so it shows
            // whichever one the pointer is on.
            const std::string tip =
                fmt::format("{}-{} ch {}: {} SP, {} ISP over; peak {}",
                            minutes_seconds(map.bin_start_seconds(b)),
                            minutes_seconds(std::ceil(map.bin_end_seconds(b))), ch + 1,
                            bin.sp_count, bin.isp_count, level_text(bin.isp_max_db, "dBTP"));
            // This rectangle fills the lane's height for each bin that clips. The SP one must come
            // after it, since SVG paints in document order and the SP colour has to cover the
            // lower half.
            out += fmt::format(
                "<rect class=\"isp\" data-bin=\"{}\" x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" "
                "height=\"{:.0f}\" fill=\"{}\"><title>{}</title></rect>\n",
                b, x, y, w, LANE_HEIGHT, SVG_ISP, tip);
            if (bin.sp_count > 0) {
                out += fmt::format(
                    "<rect class=\"sp\" data-bin=\"{}\" x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" "
                    "height=\"{:.0f}\" fill=\"{}\"><title>{}</title></rect>\n",
                    b, x, y + LANE_HEIGHT / 2.0, w, LANE_HEIGHT / 2.0, SVG_SP, tip);
            }
        }
        out += "</g>\n";
    }

    // The time axis.
    out += "<g class=\"axis\">\n";
    out += fmt::format(
        "<line x1=\"{0:.0f}\" y1=\"{1:.1f}\" x2=\"{2:.0f}\" y2=\"{1:.1f}\" stroke=\"{3}\"/>\n",
        LEFT, lanes_bottom + 2.0, LEFT + lane_width, SVG_GRID);
    // An empty map has no length to divide by, so it gets the axis line without ticks.
    if (seconds > 0.0) {
        const double step = tick_step(seconds);
        // The tolerance keeps the tick at the very end of the file. With the one at 0, ten
        // intervals make eleven ticks: 300 s has them from 0:00 to 5:00 every 30 s.
        for (double t = 0.0; t <= seconds + 1e-9; t += step) {
            const double x = LEFT + lane_width * t / seconds;
            out += fmt::format(
                "<line x1=\"{0:.2f}\" y1=\"{1:.1f}\" x2=\"{0:.2f}\" y2=\"{2:.1f}\" "
                "stroke=\"{3}\"/>\n"
                "<text x=\"{0:.2f}\" y=\"{4:.1f}\" fill=\"{5}\" "
                "text-anchor=\"middle\">{6}</text>\n",
                x, lanes_bottom + 2.0, lanes_bottom + 7.0, SVG_GRID, lanes_bottom + 20.0,
                SVG_TEXT_DIM, minutes_seconds(t));
        }
    }
    out += "</g>\n";

    // What the strip shows, in words.
    double y = lanes_bottom + AXIS_HEIGHT + 12.0;
    out += "<g class=\"notes\">\n";
    if (map.clean()) {
        out += fmt::format(
            "<text class=\"clean\" x=\"{:.0f}\" y=\"{:.1f}\" fill=\"{}\">No overs: no sample or "
            "inter-sample value lies above {}.</text>\n",
            LEFT, y, SVG_CLEAN, level_text(ceiling_db, "dBTP"));
    } else {
        out += fmt::format("<text x=\"{:.0f}\" y=\"{:.1f}\" fill=\"{}\">Worst passages:</text>\n",
                           LEFT, y, SVG_TEXT);
        for (std::size_t i = 0; i < map.worst.size(); ++i) {
            const ClipPassage& p = map.worst[i];
            // `y` is a text baseline and moves before each passage, so it stays on the last line
            // written, and the value returned below leaves room under that line however many
            // passages there are.
            y += LINE_HEIGHT;
            const double start = static_cast<double>(p.start_frame) / map.sample_rate;
            const double length = static_cast<double>(p.length_frames) / map.sample_rate;
            out += fmt::format(
                "<text class=\"passage\" x=\"{:.0f}\" y=\"{:.1f}\" fill=\"{}\">{}. {} (sample {}), "
                "{:.3f} s, ch {}, peak {}, {} SP and {} ISP over</text>\n",
                LEFT, y, SVG_TEXT_DIM, i + 1, minutes_seconds(start), p.start_frame, length,
                p.channel + 1, level_text(p.peak_db, "dBTP"), p.sp_count, p.isp_count);
        }
    }
    out += "</g>\n";
    return y + 10.0;
}

// The head of a picture: the title and what the colours mean. `height` is the whole
// picture's.
std::string svg_head(std::string_view title, double height, const std::string& subtitle,
                     double ceiling_db) {
    // `title` is escaped here, so callers pass it raw. `subtitle` is inserted as it is and runs
    // straight into "overs above", so it must be valid markup and either be empty or end with its
    // own separator.
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0:.0f}\" height=\"{1:.0f}\" "
        "viewBox=\"0 0 {0:.0f} {1:.0f}\" font-family=\"sans-serif\" font-size=\"{2:.0f}\">\n",
        WIDTH, height, FONT_SIZE);
    out += fmt::format("<title>Clip map: {}</title>\n", xml_text(title));
    out += fmt::format("<rect class=\"background\" width=\"100%\" height=\"100%\" fill=\"{}\"/>\n",
                       SVG_BG);
    out += fmt::format("<text x=\"{:.0f}\" y=\"20\" fill=\"{}\" font-weight=\"bold\">{}</text>\n",
                       LEFT, SVG_TEXT, xml_text(title));
    out += fmt::format(
        "<text x=\"{:.0f}\" y=\"36\" fill=\"{}\">{}overs above {}: "
        "<tspan fill=\"{}\">&#9632; inter-sample (ISP)</tspan> "
        "<tspan fill=\"{}\">&#9632; sample peak (SP)</tspan></text>\n",
        LEFT, SVG_TEXT_DIM, subtitle, level_text(ceiling_db, "dBTP"), SVG_ISP, SVG_SP);
    return out;
}

// The trailing "; " joins this to the words svg_head() puts after it. At 48000 Hz, 14400000 frames
// in 1000 bins of 14400 read "5:00 long, 1000 bins of 0.3 s; ".
std::string map_subtitle(const ClipMap& map) {
    const double seconds = static_cast<double>(map.frames) / std::max(1, map.sample_rate);
    return fmt::format("{} long, {} bins of {:.3g} s; ", minutes_seconds(seconds), map.bins,
                       static_cast<double>(map.frames_per_bin) / std::max(1, map.sample_rate));
}

}  // namespace

// The one map starts right at TOP without a heading, and the empty decode name leaves the
// data-decode attribute out of its lanes.
std::string clip_map_svg(const ClipMap& map, std::string_view title, double ceiling_db) {
    std::string body;
    const double bottom = map_section(body, map, TOP, ceiling_db, "");
    return svg_head(title, bottom, map_subtitle(map), ceiling_db) + body + "</svg>\n";
}

namespace {

// A file's two decodes, from `y` down: the search's at 0 dB above the delivered one, each
// under its heading; a map left out says it was not measured (`missing`). Moves `y` to
// where they end.
void append_decode_pair(std::string& body, double& y, const ClipMap* at_zero,
                        const ClipMap* delivered, std::optional<double> delivered_gain_db,
                        double ceiling_db, std::string_view missing_at_zero) {
    // Writes one heading with its map or note and advances `y`, which is the heading's baseline on
    // entry. `heading` is escaped here but `missing` is not, so the notes passed in must hold no
    // markup characters.
    const auto section = [&](const ClipMap* map, const std::string& heading,
                             std::string_view decode, std::string_view missing) {
        body += fmt::format(
            "<text class=\"decode\" x=\"{:.0f}\" y=\"{:.1f}\" fill=\"{}\" "
            "font-weight=\"bold\">{}</text>\n",
            LEFT, y, SVG_TEXT, xml_text(heading));
        y += 10.0;
        if (map == nullptr) {
            y += LINE_HEIGHT;
            body += fmt::format(
                "<text class=\"missing\" x=\"{:.0f}\" y=\"{:.1f}\" fill=\"{}\">{}</text>\n", LEFT,
                y - 4.0, SVG_TEXT_DIM, missing);
            y += 10.0;
            return;
        }
        // map_section() takes an upper edge and returns the end of its notes; the extra 14 sets
        // the next heading's baseline apart from them.
        y = map_section(body, *map, y, ceiling_db, decode) + 14.0;
    };
    constexpr std::string_view NOT_MEASURED = "Not measured in this run.";
    section(at_zero, "The search's decode at 0 dB", "at_0_db", missing_at_zero);
    section(delivered,
            delivered_gain_db ? "The delivered decode at " + gain_db_text(*delivered_gain_db)
                              : std::string("The delivered decode"),
            "delivered", NOT_MEASURED);
}

}  // namespace

// Either map may be null: its heading still appears, with a note in place of the lanes, so the two
// sections keep their order.
std::string run_clip_map_svg(const ClipMap* at_zero, const ClipMap* delivered,
                             std::optional<double> delivered_gain_db, std::string_view title,
                             double ceiling_db) {
    std::string body;
    double y = TOP + 6.0;
    append_decode_pair(body, y, at_zero, delivered, delivered_gain_db, ceiling_db,
                       "Not measured in this run.");
    // The head has room for one subtitle, taken from the 0 dB map when there is one; with neither
    // map it stays empty.
    const ClipMap* any = at_zero != nullptr ? at_zero : delivered;
    return svg_head(title, y, any != nullptr ? map_subtitle(*any) : std::string(), ceiling_db) +
           body + "</svg>\n";
}

// A codec that find_codec() does not know is shown by its bare name. The result is plain text,
// which the caller must escape.
std::string codec_heading(const std::string& codec, bool searched) {
    const Codec* known = find_codec(codec);
    std::string text = codec;
    if (known != nullptr) text += " (" + known->title + ")";
    return text + (searched ? ", searched" : ", only checked");
}

// Returns pointers into `maps`, so they are valid only while that vector lives and is not changed.
std::vector<const CodecClipMaps*> codec_maps_in_order(const std::vector<CodecClipMaps>& maps,
                                                      const std::vector<CodecCheck>& checks) {
    std::vector<const CodecClipMaps*> ordered;
    for (const CodecClipMaps& m : maps)
        ordered.push_back(&m);
    const auto rank = [&](const CodecClipMaps* m) {
        const auto it = std::find_if(checks.begin(), checks.end(),
                                     [&](const CodecCheck& c) { return c.codec == m->codec; });
        // A codec without a check gets the rank checks.size() and so sorts last. With checks b, a
        // and maps a, x, b the order is b, a, x; the stable sort keeps several unchecked codecs in
        // the order given.
        return it - checks.begin();
    };
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [&](const CodecClipMaps* a, const CodecClipMaps* b) { return rank(a) < rank(b); });
    return ordered;
}

std::string codecs_clip_map_svg(const std::vector<CodecClipMaps>& maps,
                                const std::vector<CodecCheck>& checks,
                                std::optional<double> delivered_gain_db, std::string_view title,
                                double ceiling_db) {
    std::string body;
    double y = TOP + 6.0;
    const ClipMap* any = nullptr;
    for (const CodecClipMaps* in_order : codec_maps_in_order(maps, checks)) {
        const CodecClipMaps& codec = *in_order;
        const auto check = std::find_if(checks.begin(), checks.end(), [&](const CodecCheck& c) {
            return c.codec == codec.codec;
        });
        // Without a check entry, a map at 0 dB is taken as the sign that the codec was searched.
        // The answer sets both the heading and the note for a missing 0 dB map.
        const bool searched = check != checks.end() ? check->searched : codec.at_zero.has_value();
        y += 8.0;
        body += fmt::format("<g class=\"codec\" data-codec=\"{}\">\n", xml_text(codec.codec));
        body += fmt::format(
            "<text class=\"codec-name\" x=\"{:.0f}\" y=\"{:.1f}\" fill=\"{}\" "
            "font-weight=\"bold\" font-size=\"{:.0f}\">{}</text>\n",
            LEFT - 40.0, y, SVG_TEXT, FONT_SIZE + 2.0,
            xml_text(codec_heading(codec.codec, searched)));
        y += 20.0;
        const ClipMap* at_zero = codec.at_zero ? &*codec.at_zero : nullptr;
        const ClipMap* delivered = codec.delivered ? &*codec.delivered : nullptr;
        append_decode_pair(body, y, at_zero, delivered, delivered_gain_db, ceiling_db,
                           searched ? "Not measured in this run."
                                    : "Not measured: this codec was only checked at the gain "
                                      "applied.");
        body += "</g>\n";
        // The first codec in drawing order that has a map supplies the subtitle for the whole
        // picture.
        if (any == nullptr) any = at_zero != nullptr ? at_zero : delivered;
    }
    return svg_head(title, y, any != nullptr ? map_subtitle(*any) : std::string(), ceiling_db) +
           body + "</svg>\n";
}

// Maps per codec take precedence: when there are any, the file's single pair is not drawn.
// Otherwise that pair is, and an absent map is passed on as null to become a note.
std::string file_clip_map_svg(const FileOutcome& file, std::string_view title, double ceiling_db) {
    if (!file.codec_clip_maps.empty()) {
        return codecs_clip_map_svg(file.codec_clip_maps, file.codecs, file.gain, title, ceiling_db);
    }
    return run_clip_map_svg(file.clip_map_at_zero ? &*file.clip_map_at_zero : nullptr,
                            file.clip_map_delivered ? &*file.clip_map_delivered : nullptr,
                            file.gain, title, ceiling_db);
}

}  // namespace vandrel::report
