// The clip map strip: which bin a point names and its tooltip, the colours painted where
// the overs are and nowhere else, the "no overs" notes and the worst passages' line.

#include "ui/clip_map_strip.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QToolTip>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/palette.h"

namespace vandrel::test {
namespace {

using ::testing::HasSubstr;
using Decode = ClipMapStrip::Decode;

constexpr int RATE = 48000;

// An over of one channel at `second`: inter-sample only, or a sample above the ceiling
// (an inter-sample over as well, as the sample itself is one of the oversampled values).
struct Over {
    int channel = 0;
    double second = 0.0;
    bool sample_peak = false;
    double db = 0.5;  // dBTP
};

std::uint32_t level_bits(double db) {
    return std::bit_cast<std::uint32_t>(static_cast<float>(std::pow(10.0, db / 20.0)));
}

std::int64_t frame_at(double second, int rate = RATE) {
    return std::llround(second * rate);
}

ClipMap map_of(int channels, double seconds, const std::vector<Over>& overs, int rate = RATE) {
    const std::int64_t frames = frame_at(seconds, rate);
    ClipMapBuilder builder(channels, frames, rate);
    for (const Over& o : overs) {
        const std::int64_t frame = frame_at(o.second, rate);
        if (o.sample_peak) {
            builder.sp_over(o.channel, frame, level_bits(o.db - 0.1));
            builder.isp_over(o.channel, 4 * frame, level_bits(o.db - 0.1));
        }
        builder.isp_over(o.channel, 4 * frame + 1, level_bits(o.db));
    }
    return builder.finish(frames);
}

// The pixel at `second` in `channel`'s lane of a half, the strip spanning `span` seconds:
// the middle of the lane's share of the half.
QPoint point_at(const ClipMapStrip& strip, Decode decode, double second, double span, int channel,
                int channels) {
    const QRect half = strip.lanes_rect(decode);
    const double x = half.left() + half.width() * second / span;
    return {static_cast<int>(std::floor(x)),
            half.top() + half.height() * (2 * channel + 1) / (2 * channels)};
}

struct Strip {
    ClipMapStrip widget;
    explicit Strip(std::optional<ClipMap> at_zero, std::optional<ClipMap> delivered,
                   int width = 640) {
        widget.resize(width, ClipMapStrip::HEIGHT);
        widget.set_maps(std::move(at_zero), std::move(delivered));
    }
};

TEST(ClipMapStripTest, APointNamesItsBinAndItsTooltipTheBinsOvers) {
    // The maps shown: both decodes the same length and channels.
    struct Setup {
        int channels;
        double seconds;
        std::vector<Over> at_zero;
        std::optional<std::vector<Over>> delivered;  // nullopt: no delivered decode
        int width = 640;
    };
    const Setup stereo{2, 60.0, {{1, 30.25, true, 0.61}}, std::vector<Over>{{0, 45.5, false, 0.2}}};
    const Setup zero_only{2, 60.0, {{1, 30.25, true, 0.61}}, std::nullopt};
    const Setup twelve_minutes{
        1, 720.0, {{0, 301.0, false}, {0, 301.9, true, 1.25}, {0, 302.5, false}}, std::nullopt};
    const Setup six{6, 60.0, {{4, 2.5, false, 0.3}}, std::nullopt};
    const Setup short_last_bin{1, 10.5, {{0, 10.3, false}}, std::nullopt};
    const Setup narrow{1, 720.0, {{0, 303.0, false}}, std::nullopt, 340};  // two bins a column

    struct Probe {
        Decode decode;
        double second;
        int channel;
    };
    struct Case {
        const char* name;
        const Setup& setup;
        Probe probe;
        std::optional<int> bin;        // nullopt: no bin there
        std::vector<std::string> tip;  // empty: no tooltip
    };
    // clang-format off
    const std::vector<Case> cases{
        {"sample-peak over, right channel", stereo, {Decode::AtZero, 30.5, 1}, 30,
         {"0 dB decode", "0:30.0 - 0:31.0", "ch 2 (R)", "1 SP, 2 ISP over", "peak +0.61 dBTP"}},
        {"the same moment, left channel clean", stereo, {Decode::AtZero, 30.5, 0}, 30, {}},
        {"a clean bin beside the over", stereo, {Decode::AtZero, 31.5, 1}, 31, {}},
        {"the delivered decode, inter-sample only", stereo, {Decode::Delivered, 45.4, 0}, 45,
         {"Delivered decode", "0:45.0 - 0:46.0", "ch 1 (L)", "0 SP, 1 ISP over", "+0.20 dBTP"}},
        {"no delivered decode", zero_only, {Decode::Delivered, 30.5, 1}, std::nullopt, {}},
        {"left of the lanes, on the label", zero_only, {Decode::AtZero, -0.5, 1}, std::nullopt, {}},
        {"12 minutes: bins of 1.2 s, a pixel or so wide", twelve_minutes,
         {Decode::AtZero, 301.8, 0}, 251,
         {"0 dB decode", "5:01.2 - 5:02.4", "ch 1\n", "1 SP, 2 ISP over", "peak +1.25 dBTP"}},
        {"six channels, the fifth clips", six, {Decode::AtZero, 2.5, 4}, 2,
         {"0:02.0 - 0:03.0", "ch 5\n", "0 SP, 1 ISP over"}},
        {"six channels, its neighbour clean", six, {Decode::AtZero, 2.5, 5}, 2, {}},
        {"a short last bin ends with the file", short_last_bin, {Decode::AtZero, 10.3, 0}, 10,
         {"0:10.0 - 0:10.5"}},
        {"two bins a column: the one that clips", narrow, {Decode::AtZero, 302.5, 0}, 252,
         {"5:02.4 - 5:03.6"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Setup& s = c.setup;
        std::optional<ClipMap> delivered;
        if (s.delivered) delivered = map_of(s.channels, s.seconds, *s.delivered);
        Strip strip(map_of(s.channels, s.seconds, s.at_zero), std::move(delivered), s.width);
        const QPoint at = point_at(strip.widget, c.probe.decode, c.probe.second, s.seconds,
                                   c.probe.channel, s.channels);

        const auto hit = strip.widget.hit_at(at);
        if (c.bin) {
            ASSERT_TRUE(hit.has_value());
            EXPECT_EQ(*hit, (ClipMapStrip::Hit{c.probe.decode, c.probe.channel, *c.bin}));
        } else {
            EXPECT_FALSE(hit.has_value());
        }
        const std::string tip = strip.widget.tooltip_at(at).toStdString();
        if (c.tip.empty()) {
            EXPECT_EQ(tip, "");
        }
        for (const std::string& part : c.tip)
            EXPECT_THAT(tip + "\n", HasSubstr(part));  // "\n" closes a final fragment
    }
}

TEST(ClipMapStripTest, NoPointOffTheLanesOrInTheAxis) {
    Strip strip(map_of(2, 60.0, {{0, 0.5, true}}), map_of(2, 60.0, {{0, 0.5, true}}));
    const QRect top = strip.widget.lanes_rect(Decode::AtZero);
    const QRect bottom = strip.widget.lanes_rect(Decode::Delivered);
    ASSERT_TRUE(strip.widget.hit_at({top.left() + 2, top.top() + 1}).has_value());
    for (const QPoint p : {QPoint(top.left() + 2, top.bottom() + 1),     // between the halves
                           QPoint(top.left() + 2, bottom.bottom() + 4),  // the axis
                           QPoint(strip.widget.width() - 1, top.top() + 1)}) {
        EXPECT_FALSE(strip.widget.hit_at(p).has_value()) << p.x() << "," << p.y();
        EXPECT_EQ(strip.widget.tooltip_at(p), QString());
    }
}

TEST(ClipMapStripTest, TheTooltipEventShowsTheBinsText) {
    Strip strip(map_of(2, 60.0, {{1, 30.25, true, 0.61}}), std::nullopt);
    strip.widget.show();
    const QPoint at = point_at(strip.widget, Decode::AtZero, 30.5, 60.0, 1, 2);
    QHelpEvent help(QEvent::ToolTip, at, strip.widget.mapToGlobal(at));
    QApplication::sendEvent(&strip.widget, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), strip.widget.tooltip_at(at));
    EXPECT_THAT(QToolTip::text().toStdString(), HasSubstr("0:30.0 - 0:31.0"));
    QToolTip::hideText();
}

bool same(QRgb pixel, const char* colour) {
    return QColor(pixel).rgb() == QColor(colour).rgb();
}

TEST(ClipMapStripTest, OversArePaintedInTheirBinsAndLanesOnly) {
    struct Case {
        const char* name;
        int channels;
        double seconds;
        std::vector<Over> at_zero;
        std::vector<Over> delivered;
    };
    const std::vector<Case> cases{
        {"stereo, a minute", 2, 60.0, {{0, 12.5, true}, {1, 40.5, false}}, {{0, 12.5, false}}},
        {"mono, 12 minutes in 1.2 s bins", 1, 720.0, {{0, 100.0, true}}, {{0, 650.1, false}}},
        {"six channels", 6, 60.0, {{0, 5.5, false}, {5, 20.5, true}}, {{3, 50.5, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip strip(map_of(c.channels, c.seconds, c.at_zero),
                    map_of(c.channels, c.seconds, c.delivered));
        const QImage image = strip.widget.grab().toImage();
        ASSERT_EQ(image.width(), 640);

        // Where a colour may appear: the columns of an over's bin (a pixel of rounding
        // either side) within its channel's share of its half.
        const double bin = c.seconds > 600.0 ? c.seconds / 600.0 : 1.0;
        const auto bin_start = [&](const Over& o) { return std::floor(o.second / bin) * bin; };
        const auto where = [&](Decode d, const Over& o) {
            const QRect half = strip.widget.lanes_rect(d);
            const double start = bin_start(o);
            const auto x = [&](double s) { return half.left() + half.width() * s / c.seconds; };
            return QRect(QPoint(static_cast<int>(std::floor(x(start))) - 1,
                                half.top() + half.height() * o.channel / c.channels),
                         QPoint(static_cast<int>(std::ceil(x(start + bin))),
                                half.top() + half.height() * (o.channel + 1) / c.channels - 1));
        };
        std::vector<std::pair<QRect, bool>> allowed;  // area, sample-peak colour allowed
        for (const Decode d : {Decode::AtZero, Decode::Delivered}) {
            for (const Over& o : d == Decode::AtZero ? c.at_zero : c.delivered) {
                const QRect area = where(d, o);
                allowed.emplace_back(area, o.sample_peak);
                // The bin's middle column shows its overs.
                const QPoint mid = point_at(strip.widget, d, bin_start(o) + bin / 2, c.seconds,
                                            o.channel, c.channels);
                bool isp = false;
                bool sp = false;
                for (int y = area.top(); y <= area.bottom(); ++y) {
                    isp |= same(image.pixel(mid.x(), y), ACCENT_HOVER);
                    sp |= same(image.pixel(mid.x(), y), ERR_RED);
                }
                EXPECT_TRUE(isp) << "ISP colour at x " << mid.x();
                EXPECT_EQ(sp, o.sample_peak) << "SP colour at x " << mid.x();
            }
        }
        int stray = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const bool is_sp = same(image.pixel(x, y), ERR_RED);
                if (!is_sp && !same(image.pixel(x, y), ACCENT_HOVER)) continue;
                bool ok = false;
                for (const auto& [area, sp_allowed] : allowed)
                    ok |= area.contains(x, y) && (sp_allowed || !is_sp);
                if (!ok && ++stray <= 3) ADD_FAILURE() << "over colour at " << x << "," << y;
            }
        }
        EXPECT_EQ(stray, 0);
    }
}

// Pixels of the "no overs" note's green, antialiased text included.
int greenish(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c(image.pixel(x, y));
            n += c.green() > c.red() + 12 && c.green() > c.blue() + 12;
        }
    }
    return n;
}

TEST(ClipMapStripTest, CleanHalvesSaySoAndMissingOnesStayEmpty) {
    enum class Half { Clean, Clips, Missing };
    struct Case {
        const char* name;
        Half at_zero;
        Half delivered;
    };
    const std::vector<Case> cases{
        {"both clean", Half::Clean, Half::Clean},
        {"clean once delivered", Half::Clips, Half::Clean},
        {"clean at 0 dB, no delivered decode", Half::Clean, Half::Missing},
        {"clips both times", Half::Clips, Half::Clips},
        {"no decodes", Half::Missing, Half::Missing},
    };
    const auto make = [](Half h) -> std::optional<ClipMap> {
        if (h == Half::Missing) return std::nullopt;
        if (h == Half::Clean) return map_of(2, 60.0, {});
        return map_of(2, 60.0, {{0, 20.5, true}});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip strip(make(c.at_zero), make(c.delivered));
        const QImage image = strip.widget.grab().toImage();
        for (const auto& [decode, half] :
             {std::pair{Decode::AtZero, c.at_zero}, std::pair{Decode::Delivered, c.delivered}}) {
            const QRect area = strip.widget.lanes_rect(decode);
            const int green = greenish(image, area);
            if (half == Half::Clean)
                EXPECT_GT(green, 10) << "no note in half " << static_cast<int>(decode);
            else
                EXPECT_EQ(green, 0) << "a note in half " << static_cast<int>(decode);
            bool lane = false;
            for (int x = area.left(); x <= area.right(); ++x)
                lane |= same(image.pixel(x, area.top()), BG_FRAME);
            EXPECT_EQ(lane, half != Half::Missing) << "lanes of half " << static_cast<int>(decode);
        }
        if (c.at_zero == Half::Missing && c.delivered == Half::Missing) {
            bool blank = true;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    blank &= same(image.pixel(x, y), BG);
            EXPECT_TRUE(blank);
        }
    }
}

TEST(ClipMapStripTest, WorstPassagesOnOneLine) {
    struct Case {
        const char* name;
        std::vector<Over> overs;
        QString text;
    };
    const QString dot = QStringLiteral(" \u00B7 ");
    const std::vector<Case> cases{
        {"a clean map", {}, QString()},
        {"one passage over two bins",
         {{0, 83.4, false, 0.61}, {0, 84.2, true, 0.3}},
         QStringLiteral("Worst: 1:23.4 (0.8 s, ch 1, +0.61 dBTP)")},
        {"a single over",
         {{1, 5.05, true, -0.25}},
         QStringLiteral("Worst: 0:05.0 (< 1 ms, ch 2, -0.25 dBTP)")},
        {"four passages: the three highest, highest first",
         {{0, 10.5, false, 0.2},
          {1, 70.0, false, 1.5},
          {0, 125.2, false, 0.9},
          {1, 30.0, false, 0.1}},
         QStringLiteral("Worst: 1:10.0 (< 1 ms, ch 2, +1.50 dBTP)") + dot +
             QStringLiteral("2:05.2 (< 1 ms, ch 1, +0.90 dBTP)") + dot +
             QStringLiteral("0:10.5 (< 1 ms, ch 1, +0.20 dBTP)")},
        {"a passage of milliseconds",
         {{0, 3.0, false, 0.4}, {0, 3.012, false, 0.4}},
         QStringLiteral("Worst: 0:03.0 (12 ms, ch 1, +0.40 dBTP)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(worst_passages_text(map_of(2, 180.0, c.overs)).toStdString(),
                  c.text.toStdString());
    }
}

}  // namespace
}  // namespace vandrel::test
