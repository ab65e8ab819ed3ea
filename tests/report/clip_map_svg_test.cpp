#include "report/clip_map_svg.h"

#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/clip_metrics.h"

namespace vandrel::report {
namespace {

// What a browser would show of a picture, read back with an XML parser.
struct Parsed {
    bool valid = false;
    std::string error;
    std::string title;
    std::map<int, std::set<int>> isp_bins;  // lane -> bins drawn
    std::map<int, std::set<int>> sp_bins;
    int lanes = 0;
    std::vector<std::string> texts;  // every text element's content
};

Parsed parse(const std::string& svg) {
    Parsed p;
    QXmlStreamReader xml(QByteArray::fromStdString(svg));
    int lane = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        const auto name = xml.name();
        const auto attrs = xml.attributes();
        if (name == QLatin1String("g") && attrs.value("class") == QLatin1String("lane")) {
            lane = attrs.value("data-channel").toInt();
            ++p.lanes;
        } else if (name == QLatin1String("rect")) {
            const int bin = attrs.value("data-bin").toInt();
            if (attrs.value("class") == QLatin1String("isp")) p.isp_bins[lane].insert(bin);
            if (attrs.value("class") == QLatin1String("sp")) p.sp_bins[lane].insert(bin);
        } else if (name == QLatin1String("title") && p.title.empty()) {
            p.title = xml.readElementText().toStdString();
        } else if (name == QLatin1String("text")) {
            p.texts.push_back(
                xml.readElementText(QXmlStreamReader::IncludeChildElements).toStdString());
        }
    }
    p.valid = !xml.hasError();
    p.error = xml.errorString().toStdString();
    return p;
}

ClipMap map_of(std::size_t frames, int channels, int rate,
               const std::vector<std::tuple<std::size_t, int, float>>& overs) {
    std::vector<float> s(frames * static_cast<std::size_t>(channels), 0.0f);
    for (const auto& [frame, channel, value] : overs)
        s[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)] = value;
    ClipMeter meter(channels);
    meter.collect_map(static_cast<std::int64_t>(frames), rate);
    meter.feed(s);
    return meter.clip_map();
}

bool any_text_contains(const Parsed& p, const std::string& part) {
    for (const std::string& t : p.texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

TEST(ClipMapSvgTest, DrawsExactlyTheBinsThatClip) {
    constexpr int RATE = 8000;
    // A sample over in channel 1 at 0:03 and an inter-sample one only (a sine at a
    // quarter of the rate, 45 degrees off its samples) in channel 2 at 0:12.
    std::vector<std::tuple<std::size_t, int, float>> overs = {{RATE * 3 + 100, 0, 1.2f}};
    for (std::size_t i = 0; i < 64; ++i) {
        const double v =
            0.99 * std::sqrt(2.0) * std::sin(M_PI / 2 * static_cast<double>(i) + M_PI / 4);
        overs.emplace_back(RATE * 12 + 1000 + i, 1, static_cast<float>(v));
    }
    const ClipMap map = map_of(RATE * 20, 2, RATE, overs);
    Parsed p = parse(clip_map_svg(map, "master.wav", 0.0));
    ASSERT_TRUE(p.valid) << p.error;
    EXPECT_EQ(p.lanes, 2);
    EXPECT_EQ(p.isp_bins[1], std::set<int>{3});
    EXPECT_EQ(p.sp_bins[1], std::set<int>{3});
    EXPECT_EQ(p.isp_bins[2], std::set<int>{12});
    EXPECT_TRUE(p.sp_bins[2].empty());
    EXPECT_TRUE(any_text_contains(p, "Worst passages"));
    EXPECT_TRUE(any_text_contains(p, "0:03 (sample 24099), ")) << "one frame early: ISP";
    EXPECT_TRUE(any_text_contains(p, ", ch 2, peak +"));
    EXPECT_FALSE(any_text_contains(p, "No overs"));
    EXPECT_TRUE(any_text_contains(p, "0:20"));  // the axis ends at the file's end
}

TEST(ClipMapSvgTest, AShortLastBinLinesUpWithTheAxis) {
    // 2.5 s: bins of 1 s, the last one half as wide; the strip is 1120 wide from x = 64.
    const std::string svg = clip_map_svg(map_of(20000, 1, 8000, {{18000, 0, 1.5f}}), "x", 0.0);
    EXPECT_NE(svg.find("class=\"isp\" data-bin=\"2\" x=\"960.00\" y=\"44.0\" width=\"224.00\""),
              std::string::npos)
        << svg;
}

TEST(ClipMapSvgTest, AFileWithoutOversShowsAnEmptyStripThatSaysSo) {
    const ClipMap map = map_of(8000 * 90, 2, 8000, {});
    const Parsed p = parse(clip_map_svg(map, "clean.wav", -1.0));
    ASSERT_TRUE(p.valid) << p.error;
    EXPECT_EQ(p.lanes, 2);
    EXPECT_TRUE(p.isp_bins.empty());
    EXPECT_TRUE(p.sp_bins.empty());
    EXPECT_TRUE(any_text_contains(p, "No overs"));
    EXPECT_TRUE(any_text_contains(p, "-1.00 dBTP"));
    EXPECT_TRUE(any_text_contains(p, "1:30"));
}

TEST(ClipMapSvgTest, NamesOfEveryKindStayValidXml) {
    const ClipMap map = map_of(8000, 1, 8000, {{100, 0, 1.5f}});
    const std::vector<std::pair<std::string, std::string>> names = {
        {"my master.wav", "my master.wav"},
        {"\"quoted\" 'single'.wav", "\"quoted\" 'single'.wav"},
        {"100% & <more>.wav", "100% & <more>.wav"},
        {"Ærø – Ünïcødé 音.wav", "Ærø – Ünïcødé 音.wav"},
        {"-leading dash.wav", "-leading dash.wav"},
        {"bad \xff\xfe bytes\x01.wav", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\xEF\xBF\xBD.wav"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [name, shown] : names) {
        SCOPED_TRACE(name);
        const Parsed p = parse(clip_map_svg(map, name, 0.0));
        ASSERT_TRUE(p.valid) << p.error;
        EXPECT_EQ(p.title, "Clip map: " + shown);
        EXPECT_TRUE(any_text_contains(p, shown));
    }
}

TEST(ClipMapSvgTest, MinutesAndSeconds) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0:00"}, {59.999, "0:59"}, {60.0, "1:00"}, {83.4, "1:23"}, {3725.0, "62:05"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(minutes_seconds(seconds), text) << seconds;
}

}  // namespace
}  // namespace vandrel::report
