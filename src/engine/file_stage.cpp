/*
 * Turns a stage into the short text a row shows, where several stages share one text.
 */
#include "engine/file_stage.h"

namespace vandrel {

std::string stage_text(FileStage stage, bool written) {
    switch (stage) {
        case FileStage::queued:
            return "";
        case FileStage::analysing:
            return "analyzing";
        case FileStage::analysed:
            return "ok";
        case FileStage::writing:
            return "writing";
        case FileStage::written:
            return "done";
        case FileStage::verifying:
            return "verifying";
        case FileStage::verified:
            // Only this stage reads `written`; the others give the same text whatever its value.
            return written ? "done" : "ok";
        case FileStage::verify_failed:
            return "verify failed";
        case FileStage::failed:
            return "error";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "";
}

}  // namespace vandrel
