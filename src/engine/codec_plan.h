#pragma once
// Which codecs a run asks about, and whether this machine can do them: the codecs whose
// decodes every gain must pass (searched), those only checked once the gains are known,
// the one check of a choice with its messages, and the one rule for the tools a run
// needs. The window, `run` and `analyze` all refuse and accept through this.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolchain/codecs.h"
#include "toolchain/discovery.h"

namespace vandrel {

struct CodecPlan {
    // "aac" is the platform's encoder; the others are encoded by ffmpeg.
    std::vector<std::string> searched{CODEC_AAC};
    std::vector<std::string> checked;

    // Anything but the platform's AAC searched alone: the reports then give each codec's
    // figures.
    bool chosen() const;
    bool searches(std::string_view codec) const;
    bool checks(std::string_view codec) const;
    // The searched codecs, then the checked ones.
    std::vector<std::string> every_codec() const;

    // Whether the run encodes with the platform's AAC encoder: when "aac" is checked, or
    // searched and the searched codecs encode at all (a run whose gains are known
    // already, without verify, encodes none of them).
    bool needs_platform_aac(bool searched_codecs_encode = true) const;

    // Why this is no plan a run can follow (no codec searched, a name that is no codec's
    // or named twice, a codec both searched and checked), or nothing.
    std::optional<std::string> problem() const;

    friend bool operator==(const CodecPlan&, const CodecPlan&) = default;
};

// Why a run with `plan` cannot start here, and of which kind: the plan itself, the
// platform's AAC encoder missing where the plan needs it, or a codec this ffmpeg cannot
// encode, decode or mux.
struct PlanRefusal {
    enum class Kind { plan, encoder, codec };
    Kind kind;
    std::string message;
};

// The refusal of a run with `plan` on this machine, checked in that order, or nothing.
// `encoder` is what select_encoder() found (nothing when it found none); `ffmpeg` the
// ffmpeg that encodes the other codecs.
std::optional<PlanRefusal> codec_plan_refusal(const CodecPlan& plan, bool searched_codecs_encode,
                                              const std::optional<EncoderChoice>& encoder,
                                              const std::string& ffmpeg);

// Why `ffmpeg` cannot do `codec` ("the mp3 codec cannot be used: ffmpeg (/usr/bin/ffmpeg)
// has no libmp3lame encoder"), or nothing. The platform's AAC is asked about by its
// encoder, not here.
std::optional<std::string> codec_unusable(std::string_view codec, const std::string& ffmpeg);

}  // namespace vandrel
