#pragma once
// The figures of a finished run as the window shows them: a file's whole result (its
// row's tooltip, and the results band when its row is selected) and the run's summary
// (the results band otherwise), in the field's units.

#include <QString>

#include "engine/batch_run.h"

namespace vandrel {

// One file's result, one fact per line: own safe gain and the gain applied (and whether
// it sets the album gain), the peaks and clip rates its search measured at its own
// gain, the encodes made, each codec's verdict and figures when `codecs_chosen` (see
// RunRequest::codecs_chosen), the copy written or why not. Empty before its search ended.
QString file_result_text(const FileOutcome& file, bool codecs_chosen = false);

// One file's result for the results band, in up to three lines: its name, gains,
// encodes and loudness; the figures at its own gain and, verified, as delivered; when
// `codecs_chosen`, each codec's verdict and peaks; why it was not written, else `worst`
// (where its decode at 0 dB clips worst). Empty before its search ended.
QString file_band_text(const QString& name, const FileOutcome& file, const QString& worst = {},
                       bool codecs_chosen = false);

// `text` in at most `lines` lines: the lines past them joined onto the last one with
// " · ", so that a band of that many lines shows the start of each fact.
QString within_lines(const QString& text, int lines);

// What the dot before a file's name means, as the results band says it.
inline constexpr const char* ALBUM_GAIN_MARK_LEGEND =
    "\u25CF before a name: the file's own safe gain is the album gain (ties all marked)";

// The run in one or two lines: the album gain and the files that set it, files analysed
// and written; then, when a file sets the album gain, what its dot means.
QString run_summary_text(const RunRequest& request, const RunOutcome& run);

}  // namespace vandrel
