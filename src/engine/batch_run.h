#pragma once
// The batch run: pass 1 finds every file's safe gain, the gains are combined per album
// or kept per track, and pass 2 writes the attenuated files (skipped in a dry run).

#include "engine/run_events.h"
#include "engine/run_request.h"

namespace vandrel {

// The worker's body: logs its start and end, runs both passes, and turns a failure into
// the progress text "Error: {message}". Never throws.
RunOutcome run_batch(const RunRequest& request, const RunContext& ctx);

// The two passes; failures other than a single write's escape.
void do_run(const RunRequest& request, const RunContext& ctx, RunOutcome& outcome);

}  // namespace vandrel
