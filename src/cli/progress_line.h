#pragma once
// The live progress line of a run on a terminal: how far the run is, how long it has
// taken and how long the rest may take, cut to the terminal's width.

#include <string>

#include "engine/run_estimate.h"

namespace vandrel::cli {

using vandrel::clock_text;
using vandrel::RunEstimate;

// `line` cut to at most `columns` - 1 characters (the last column is left free so the
// terminal never wraps), ending in "…" when cut; UTF-8 characters are never split.
std::string fit_to_width(const std::string& line, int columns);

// The width of the terminal that standard error shows on: its window size, else
// $COLUMNS, else 80.
int terminal_columns();

}  // namespace vandrel::cli
