#pragma once
// `run --report FILE`: the run's delivery report as PDF or HTML, drawn with Qt Gui on
// its offscreen platform (no display needed).

#include <string>

#include "engine/run_request.h"

namespace vandrel::cli {

// Why `name` cannot be a delivery report here (no .pdf/.html ending, or a build without
// Qt Gui), or empty.
std::string delivery_report_name_problem(const std::string& name);

// Writes the report; says why not on standard error and returns false when it fails.
bool write_delivery_report_file(const RunRequest& request, const RunOutcome& outcome,
                                const std::string& name);

}  // namespace vandrel::cli
