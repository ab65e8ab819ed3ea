#include "engine/run_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/number.h"

namespace vandrel {
namespace {

constexpr std::size_t CORES = 6;

// A request as the window makes it: every file's loudness and clip maps, one pipeline or
// one per core.
RunRequest window_request() {
    RunRequest r;
    r.loudness = true;
    r.clip_maps = true;
    return r;
}

// The settings file holds every option a window run takes: a request written to it and
// read back, its numbers parsed as the window parses them, is the same request.
TEST(RunSettingsTest, ARequestSurvivesTheSettingsFile) {
    std::vector<std::pair<const char*, RunRequest>> cases;
    cases.emplace_back("the defaults", window_request());
    {
        RunRequest r = window_request();
        r.search_spec =
            SearchSpec{.sp_per_min = 0.5, .isp_per_min = 2.25, .step = 0.05, .ceiling_db = -1.3};
        r.album = false;
        r.dry_run = true;
        r.output_dir = "/srv/-masters/Ærø \"final\" 100%";
        cases.emplace_back("numbers, mode and a hostile folder", r);
    }
    {
        RunRequest r = window_request();
        r.keep_metadata = !r.keep_metadata;
        r.dither = Dither::tpdf;
        r.verify = true;
        r.jobs = CORES;
        r.codecs = CodecPlan{{"aac", "opus"}, {"mp3", "vorbis"}};
        cases.emplace_back("delivery options and codecs", r);
    }
    for (const auto& [name, request] : cases) {
        SCOPED_TRACE(name);
        Settings base;
        base.qaac_path = "C:\\qaac\\qaac64.exe";
        base.log_enabled = false;
        const auto read = parse_settings(settings_text(settings_of(request, base), "linux"));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->qaac_path, base.qaac_path) << "the lines no run holds are kept";
        EXPECT_EQ(read->log_enabled, base.log_enabled);
        const auto number = [](const std::string& text) {
            const auto v = parse_number(text);
            EXPECT_TRUE(v.has_value()) << text;
            return v.value_or(-99.0);
        };
        const SearchSpec spec{.sp_per_min = number(read->sp_per_min),
                              .isp_per_min = number(read->isp_per_min),
                              .step = number(read->step),
                              .ceiling_db = number(read->delivery.ceiling_db)};
        EXPECT_EQ(request_of(*read, spec, CORES), request);
    }
}

// All Cores is a pipeline per core, and never none on a machine that reports no count.
TEST(RunSettingsTest, AllCoresIsAPipelinePerCore) {
    Settings s;
    EXPECT_EQ(request_of(s, {}, CORES).jobs, 1u);
    s.delivery.all_cores = true;
    EXPECT_EQ(request_of(s, {}, CORES).jobs, CORES);
    EXPECT_EQ(request_of(s, {}, 0).jobs, 1u);
}

}  // namespace
}  // namespace vandrel
