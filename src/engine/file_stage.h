#pragma once
// Where one file of a run stands. The engine keeps it in the file's outcome and passes
// it on as an event; reports and front ends decide by it, and the rows' texts are made
// from it.

#include <string>

namespace vandrel {

enum class FileStage {
    queued,         // not begun (or its row cleared for the run)
    analysing,      // its search runs
    analysed,       // its gain is known
    writing,        // its copy is being written
    written,        // its copy is written
    verifying,      // its delivery is being checked
    verified,       // checked, within the thresholds
    verify_failed,  // checked, above the thresholds
    failed,         // its write or its check failed (the outcome's error says why)
};

// The row's status text of a stage: "", "analyzing", "ok", "writing", "done",
// "verifying", "done" or "ok" (verified: as before the check, by whether a copy was
// written), "verify failed", "error".
std::string stage_text(FileStage stage, bool written);

}  // namespace vandrel
