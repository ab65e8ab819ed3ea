#include "engine/delivery_check.h"

#include "host/log.h"
#include "host/text.h"

namespace vandrel {

std::optional<DeliveryCheck> check_delivery(const std::filesystem::path& file, double gain_db,
                                            const EncodeChain& chain, const SearchSpec& search_spec,
                                            const RunContext& ctx, const IterationHooks& hooks) {
    if (ctx.cancel_requested.load()) return std::nullopt;
    const SourceAudio source = open_source(file, chain.codecs);
    check_work_space(work_folder_root(), work_space_needed(source, chain.codecs), source);
    ClipMetrics m;
    try {
        m = encode_decode_measure(source, gain_db, 0, chain, ctx.current_proc,
                                  search_spec.ceiling_db, hooks);
    } catch (const ToolCancelled&) {
        VANDREL_INFO("verification of %s cancelled", file);
        return std::nullopt;
    }
    const bool within = search_spec.passes(m);
    VANDREL_INFO("verified %s at %+.2f dB: SP=%.1f/min (%+.3f dB)  ISP=%.1f/min (%+.3f dB) -- %s",
                 file, gain_db, m.sp_per_min, m.sp_max_db, m.isp_per_min, m.isp_max_db,
                 within ? "within the thresholds" : "ABOVE the thresholds");
    return DeliveryCheck{m, within};
}

}  // namespace vandrel
