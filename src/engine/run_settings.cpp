#include "engine/run_settings.h"

#include <algorithm>

namespace vandrel {

Settings settings_of(const RunRequest& request, Settings base) {
    Settings s = std::move(base);
    s.sp_per_min = default_text(request.search_spec.sp_per_min);
    s.isp_per_min = default_text(request.search_spec.isp_per_min);
    s.step = default_text(request.search_spec.step);
    s.album = request.album;
    s.dry_run = request.dry_run;
    s.output_dir = request.output_dir;
    s.delivery.keep_metadata = request.keep_metadata;
    s.delivery.dither = request.dither == Dither::tpdf;
    s.delivery.verify = request.verify;
    s.delivery.ceiling_db = default_text(request.search_spec.ceiling_db);
    s.delivery.all_cores = request.jobs > 1;
    s.delivery.codecs = request.codecs.searched;
    s.delivery.also_check = request.codecs.checked;
    return s;
}

RunRequest request_of(const Settings& settings, const SearchSpec& search_spec, std::size_t cores) {
    RunRequest request;
    request.search_spec = search_spec;
    request.album = settings.album;
    request.dry_run = settings.dry_run;
    request.output_dir = settings.output_dir;
    request.keep_metadata = settings.delivery.keep_metadata;
    request.dither = settings.delivery.dither ? Dither::tpdf : Dither::off;
    request.verify = settings.delivery.verify;
    request.codecs = CodecPlan{settings.delivery.codecs, settings.delivery.also_check};
    // The window shows each file's loudness and clip maps whenever it runs.
    request.loudness = true;
    request.clip_maps = true;
    // One pipeline unless asked for all: the same gains and copies either way.
    request.jobs = settings.delivery.all_cores ? std::max<std::size_t>(1, cores) : 1;
    return request;
}

}  // namespace vandrel
