#pragma once
// The settings file as a rendering of the run's request: the window's saved options are
// the parts of a RunRequest that outlive a run. The files, the encoder found at Start and
// what the window always asks for (loudness, clip maps) are not settings; the qaac path
// and the log switch are settings that no run holds.

#include <cstddef>

#include "engine/run_request.h"
#include "host/settings_store.h"

namespace vandrel {

// The settings that describe `request`, its numbers in their shortest exact text; the
// lines no run holds are `base`'s.
Settings settings_of(const RunRequest& request, Settings base = {});

// The run that `settings` describe, with `search_spec` read from their number texts (the
// front end checks those and says what is wrong with them), on a machine of `cores`
// cores (All Cores: a pipeline per core). Its files and encoder are the front end's.
RunRequest request_of(const Settings& settings, const SearchSpec& search_spec, std::size_t cores);

}  // namespace vandrel
