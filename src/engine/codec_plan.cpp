#include "engine/codec_plan.h"

#include <algorithm>

#include "host/option_defaults.h"

namespace vandrel {
namespace {

static_assert(std::string_view(DEFAULT_CODEC) == CODEC_AAC);

bool has(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool CodecPlan::chosen() const {
    return searched != std::vector<std::string>{CODEC_AAC} || !checked.empty();
}

bool CodecPlan::searches(std::string_view codec) const {
    return has(searched, codec);
}

bool CodecPlan::checks(std::string_view codec) const {
    return has(checked, codec);
}

std::vector<std::string> CodecPlan::every_codec() const {
    std::vector<std::string> all = searched;
    all.insert(all.end(), checked.begin(), checked.end());
    return all;
}

bool CodecPlan::needs_platform_aac(bool searched_codecs_encode) const {
    return checks(CODEC_AAC) || (searched_codecs_encode && searches(CODEC_AAC));
}

std::optional<std::string> CodecPlan::problem() const {
    if (searched.empty()) return std::string("no codec for the search to satisfy");
    std::vector<std::string> seen;
    for (const auto& name : every_codec()) {
        if (find_codec(name) == nullptr) return "unknown codec \"" + name + "\"";
        if (has(seen, name)) {
            if (searches(name) && checks(name))
                return "the " + name + " codec is both searched and only checked";
            return "codec \"" + name + "\" named twice";
        }
        seen.push_back(name);
    }
    return std::nullopt;
}

std::optional<std::string> codec_unusable(std::string_view codec, const std::string& ffmpeg) {
    if (codec == CODEC_AAC) return std::nullopt;
    if (auto problem = codec_problem(codec_named(codec), ffmpeg))
        return "the " + std::string(codec) + " codec cannot be used: " + *problem;
    return std::nullopt;
}

std::optional<PlanRefusal> codec_plan_refusal(const CodecPlan& plan, bool searched_codecs_encode,
                                              const std::optional<EncoderChoice>& encoder,
                                              const std::string& ffmpeg) {
    if (auto problem = plan.problem()) return PlanRefusal{PlanRefusal::Kind::plan, *problem};
    if (!encoder && plan.needs_platform_aac(searched_codecs_encode))
        return PlanRefusal{PlanRefusal::Kind::encoder, encoder_missing_message()};
    for (const auto& name : plan.every_codec()) {
        if (auto problem = codec_unusable(name, ffmpeg))
            return PlanRefusal{PlanRefusal::Kind::codec, *problem};
    }
    return std::nullopt;
}

}  // namespace vandrel
