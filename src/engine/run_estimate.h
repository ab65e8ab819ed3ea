#pragma once
// How far a run is in its real work, the encodes, and how long the rest may take: one
// estimate for every front end's progress.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vandrel {

struct ClipMetrics;

// Estimates a run's work in encodes (each search iteration and each verification is
// one), which is where nearly all of its time goes.
//
// A file whose last measurement failed is expected to need about as many more steps as
// its true peak lies above the ceiling, in steps (a search converges roughly where the
// peak reaches the ceiling); the fast search needs at most a few more whatever the
// distance. A file not yet started is expected to need as many encodes as the files
// finished so far needed on average (or those under way, or one).
class RunEstimate {
public:
    RunEstimate(std::size_t files, double step_db, double ceiling_db, bool fast_search,
                bool verify);

    // File `file` measured iteration k; `passes` says whether it met the thresholds.
    void iteration(std::size_t file, int k, const ClipMetrics& m, bool passes);
    // Iteration k of file `file`, under way, has done this share of its encode.
    void partial(std::size_t file, int k, double fraction);
    // File `file`'s search is over (found, failed or skipped).
    void search_over(std::size_t file);
    // One verification encode done.
    void verified();

    // The share of the expected encodes done, 0 to 1.
    double fraction() const;
    // Seconds left at the pace so far; nothing before the first encode.
    std::optional<double> seconds_left(double elapsed_seconds) const;

private:
    struct File {
        int done = 0;
        std::map<int, double> under_way;  // iterations under way: k -> share done
        int more = 0;                     // expected further encodes while the search runs
        bool started = false;
        bool over = false;
    };
    double done() const;
    double done_whole() const;
    double remaining() const;

    std::vector<File> files_;
    double step_db_;
    double ceiling_db_;
    bool fast_;
    bool verify_;
    int verified_ = 0;
};

// "0:07", "12:34", "1:02:03".
std::string clock_text(double seconds);

}  // namespace vandrel
