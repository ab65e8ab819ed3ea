#include "report/clip_map_svg.h"

#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>
#include <cmath>
#include <fstream>
#include <iterator>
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

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of a run without codecs chosen is drawn byte for byte as before codecs existed:
// the picture kept beside this test was drawn then, from these two maps.
TEST(RunClipMapSvgTest, WithoutCodecsTheFilesPictureIsAsBefore) {
    const ClipMap overs = map_of(8000 * 3, 2, 8000, {{8000 + 10, 0, 1.3f}, {16000 + 5, 1, 1.05f}});
    const ClipMap clean = map_of(8000 * 3, 2, 8000, {});
    const std::string before =
        file_text(std::string(VANDREL_REPORT_TEST_DIR) + "/run_clip_map_before_codecs.svg");
    ASSERT_FALSE(before.empty());
    const std::string title = "01 M\xC3\xA4rchen <&> 'x'.wav";
    EXPECT_EQ(run_clip_map_svg(&overs, &clean, -1.5, title, 0.0), before);
    FileOutcome file;
    file.gain = -1.5;
    file.clip_map_at_zero = overs;
    file.clip_map_delivered = clean;
    EXPECT_EQ(file_clip_map_svg(file, title, 0.0), before);
}

// With codecs: a pair per codec, in the outcome's order, each in its group under the
// codec's name and role; a codec only checked has no 0 dB decode and says why.
TEST(RunClipMapSvgTest, WithCodecsEachCodecHasItsPairUnderItsName) {
    const ClipMap aac_zero = map_of(8000 * 4, 2, 8000, {{8000 * 2 + 4000, 0, 1.3f}});
    const ClipMap mp3_zero = map_of(8000 * 4, 2, 8000, {{8000 * 3 + 4000, 1, 1.2f}});
    const ClipMap clean = map_of(8000 * 4, 2, 8000, {});
    FileOutcome file;
    file.gain = -2.5;
    file.clip_map_at_zero = aac_zero;  // the first searched codec's, as the engine keeps them
    file.clip_map_delivered = clean;
    file.codecs = {{"aac", true, -2.5, std::nullopt, true, {}},
                   {"mp3", true, -2.5, std::nullopt, true, {}},
                   {"opus", false, -2.5, std::nullopt, true, {}}};
    // The maps of a codec only checked may come before the others': the checks' order holds.
    file.codec_clip_maps = {
        {"opus", {}, clean}, {"aac", aac_zero, clean}, {"mp3", mp3_zero, clean}};
    const std::string svg = file_clip_map_svg(file, "song.wav", 0.0);

    // The groups, their headings and the decodes in each, as a reader of the file sees them.
    QXmlStreamReader xml(QByteArray::fromStdString(svg));
    std::vector<std::string> groups, headings, missing;
    std::map<std::string, std::vector<std::string>> decodes;  // codec -> decodes drawn
    std::map<std::string, std::set<int>> isp_bins;            // "codec decode lane" -> bins
    std::string codec, decode;
    int lane = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        const auto attrs = xml.attributes();
        const QString cls = attrs.value("class").toString();
        if (cls == "codec") {
            codec = attrs.value("data-codec").toString().toStdString();
            groups.push_back(codec);
        } else if (cls == "codec-name") {
            headings.push_back(xml.readElementText().toStdString());
        } else if (cls == "missing") {
            missing.push_back(codec + ": " + xml.readElementText().toStdString());
        } else if (cls == "lane") {
            lane = attrs.value("data-channel").toInt();
            decode = attrs.value("data-decode").toString().toStdString();
            if (lane == 1) decodes[codec].push_back(decode);
        } else if (cls == "isp") {
            isp_bins[codec + " " + decode + " " + std::to_string(lane)].insert(
                attrs.value("data-bin").toInt());
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(groups, (std::vector<std::string>{"aac", "mp3", "opus"}));
    EXPECT_EQ(headings, (std::vector<std::string>{"aac (AAC), searched", "mp3 (MP3), searched",
                                                  "opus (Opus), only checked"}));
    EXPECT_EQ(decodes["aac"], (std::vector<std::string>{"at_0_db", "delivered"}));
    EXPECT_EQ(decodes["mp3"], (std::vector<std::string>{"at_0_db", "delivered"}));
    EXPECT_EQ(decodes["opus"], (std::vector<std::string>{"delivered"}));
    EXPECT_EQ(missing,
              (std::vector<std::string>{
                  "opus: Not measured: this codec was only checked at the gain applied."}));
    // Each codec's own overs: aac's left channel at 0:02, mp3's right at 0:03.
    EXPECT_EQ(isp_bins, (std::map<std::string, std::set<int>>{{"aac at_0_db 1", {2}},
                                                              {"mp3 at_0_db 2", {3}}}));
    EXPECT_NE(svg.find(">The delivered decode at -2.50 dB</text>"), std::string::npos);
    // The picture grows with the codecs: taller than one codec's pair.
    const auto height = [](const std::string& text) {
        const auto at = text.find("height=\"") + 8;
        return std::stod(text.substr(at, text.find('"', at) - at));
    };
    EXPECT_GT(height(svg),
              2.5 * height(run_clip_map_svg(&aac_zero, &clean, -2.5, "song.wav", 0.0)));
}

TEST(ClipMapSvgTest, MinutesAndSeconds) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0:00"}, {59.999, "0:59"}, {60.0, "1:00"}, {83.4, "1:23"}, {3725.0, "62:05"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(minutes_seconds(seconds), text) << seconds;
}

}  // namespace
}  // namespace vandrel::report
