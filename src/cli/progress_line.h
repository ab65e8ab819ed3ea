#pragma once
// The live progress line of a run on a terminal: how far the run is, how long it has
// taken and how long the rest may take, cut to the terminal's width.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_stage.h"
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

// The files whose stage runs now (searched, written or checked), in the order they
// began: with several pipelines the line names them all rather than the last begun.
class FilesUnderWay {
public:
    // File i moved to `stage`.
    void stage(std::size_t i, FileStage stage);
    // "3 running: a.wav, b b.wav, c.wav" (base names) when two or more run; else "".
    std::string text(const std::vector<std::filesystem::path>& files) const;
    bool several() const { return order_.size() > 1; }

private:
    std::vector<std::size_t> order_;
};

}  // namespace vandrel::cli
