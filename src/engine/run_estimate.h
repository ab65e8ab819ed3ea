#pragma once
// How far a run is in its real work, the encodes, and how long the rest may take: one
// estimate for every front end's progress.

#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/search/search_settings.h"

namespace vandrel {

struct ClipMetrics;

// Estimates a run's work in encodes (each search iteration is one, each codec's piece of
// a delivery check as much as that codec's pieces took against the first's, all weighed
// by the length of its file's audio against the others'), which is where nearly all of
// its time goes, and the writes of pass 2, each counted as WRITE_COST of an encode. The work is
// counted in lane time: divided by the pipelines that it keeps busy at once (up to `pipelines`), so
// that the share done tells the time gone even when fewer pipelines are busy towards the end (a
// last file's last encodes, the writes one after the other).
//
// A file whose last measurement failed is expected to need about as many more steps as
// its true peak lies above the ceiling, in steps (a search converges roughly where the
// peak reaches the ceiling); the fast search needs at most a few more whatever the
// distance. A file not yet started, or with nothing measured yet, is expected to need as
// many encodes as the files finished so far needed on average (or those under way, or
// ENCODES_PER_FILE_GUESS). An open search always needs at least one more encode, and of
// the encodes under way only as many count as the file is expected to need: with many
// pipelines, those run ahead on speculation past the answer count as nothing.
// How far one piece of a delivery check has come.
struct CheckShare {
    std::size_t file = 0;
    std::size_t codec = 0;
    double share = 0.0;
};

class RunEstimate {
public:
    RunEstimate(std::size_t files, const SearchSpec& search_spec, bool fast_search, bool verify,
                bool writes, std::size_t pipelines = 1);

    // What a copy's write costs against an encode: it reads and writes the file once,
    // as an iteration's work file does, which takes about a quarter of an iteration.
    static constexpr double WRITE_COST = 0.25;
    // What a file is expected to need before any has been measured: a search that
    // starts a little above the ceiling takes a few steps. Keeps the first encode under
    // way from looking like the whole run.
    static constexpr double ENCODES_PER_FILE_GUESS = 3.0;

    // The time now, in seconds from any origin, for the events that follow. Given, an
    // encode under way counts at least as much of itself as its time under way is of
    // what the encodes measured so far took (weighed by length), and before any was
    // measured, as far as it would be had it gone on at the pace its own shares showed:
    // a share reported late (an encode whose output grows unseen, a stage longer than
    // expected) does not hold the bar back. Never given, only the shares reported count.
    void at(double seconds);
    // The processor time this program and its finished tools have taken, in seconds
    // (processor_seconds()), at the time given last: while the search's encodes run,
    // the cores the run really gets are measured from it, and fewer cores than
    // pipelines count as that many pipelines. Not a number: not known.
    void processor_time(double seconds);
    // File `file` holds this many seconds of audio (times its channels): its encodes
    // weigh as much against the others'. Unweighed files weigh as the average.
    void weigh(std::size_t file, double audio_seconds);
    // The codecs a search encodes (with several, a gain's lead codec first and the
    // others only once it passes) and those each delivery check encodes. One and one
    // unless said.
    void codecs(std::size_t searched, std::size_t checked);
    // File `file` measured iteration k, encoding `codecs` of the searched codecs;
    // `passes` says whether it met the thresholds.
    void iteration(std::size_t file, int k, const ClipMetrics& m, bool passes,
                   std::size_t codecs = 1);
    // Iteration k of file `file`, under way, has done this share of its encode.
    void partial(std::size_t file, int k, double fraction);
    // File `file`'s search is over (found, failed or skipped).
    void search_over(std::size_t file);
    // A delivery check encodes each of its codecs as a piece of its own, beside the
    // others. Piece `codec` (by the check's order of codecs) of file `file`'s check began.
    void check_began(std::size_t file, std::size_t codec);
    // The pieces under way have come this far (each below 1: a piece counts whole only
    // once it ended).
    void check_partial(const std::vector<CheckShare>& shares);
    // A piece ended; `measured` when it gave its figures (its time then tells what that
    // codec's checks take).
    void check_ended(std::size_t file, std::size_t codec, bool measured);
    // File `file`'s check is over (or given up): the pieces not ended count as done.
    void verified(std::size_t file);
    // One copy written (or given up).
    void written();

    // The share of the expected encodes done, 0 to 1.
    double fraction() const;
    // Seconds left at the pace so far; nothing before the first encode.
    std::optional<double> seconds_left(double elapsed_seconds) const;

    // What the share done is made of, in lane time, for a look at how it moves.
    struct Inputs {
        double done = 0.0;       // the work done, with the shares under way that count
        double remaining = 0.0;  // the work left, each encode under way counted whole
        double search_lanes = 0.0;
        double per_new_file = 0.0;   // encodes a file not measured yet is expected to need
        int under_way = 0;           // search encodes under way
        int open = 0;                // searches begun and not over
        double lanes_to_have = 0.0;  // the pipelines, or the cores the run gets if fewer
    };
    Inputs inputs() const;

private:
    // A search encode under way.
    struct Encode {
        double share = 0.0;  // as reported
        // The search encodes running beside it (itself too): over its time when the
        // estimate is given the time, else summed at each report; and over how long.
        double lanes_sum = 0.0;
        double lanes_over = 0.0;      // seconds, or reports
        double began = 0.0;           // when its first share came
        double last_report = 0.0;     // when its share last rose
        std::optional<double> ended;  // when it reported its work done
        double first_lanes = 1.0;     // those running when it began
        double lanes() const { return lanes_over > 0.0 ? lanes_sum / lanes_over : first_lanes; }
    };
    struct File {
        int done = 0;
        std::map<int, Encode> under_way;  // by k
        int more = 0;                     // expected further encodes while the search runs
        bool started = false;
        bool over = false;
        bool verified = false;
        double size = 0.0;  // seconds of audio times channels; 0 when not known
        // The pieces of its check: when each began (and the pieces' running count,
        // integrated over time, then), and which have ended.
        struct Began {
            double at = 0.0;
            double pieces_integral = 0.0;
        };
        std::map<std::size_t, Began> checks_began;
        std::vector<bool> checks_ended;
        bool piece_over(std::size_t codec) const {
            return codec < checks_ended.size() && checks_ended[codec];
        }
    };
    double weight(const File& f) const;
    double share_under_way(const File& f, const Encode& e) const;
    void took(const File& f, const Encode& e, double codecs);
    double search_lanes() const;
    bool running(const Encode& e) const;
    double lanes_to_have() const;
    double busy_lanes() const;
    double encodes_running() const;
    void count_lanes(bool report);
    double verify_lanes() const;
    double pieces_integral() const;
    double piece_lanes(const File& f, std::size_t codec) const;
    struct UnderWay {
        double needed = 0.0;
        double spare = 0.0;
    };
    UnderWay under_way(const File& f, double per_new_file) const;
    double done() const;
    double spare() const;
    double expected_per_file() const;
    static double still_needed(const File& f, double per_new_file);
    double remaining() const;

    std::vector<File> files_;
    double sizes_sum_ = 0.0;  // of the files weighed
    double sizes_n_ = 0.0;
    SearchSpec spec_;
    bool fast_;
    bool verify_;
    bool writes_;
    double pipelines_;
    double lane_time_ = 0.0;  // of the work done whole
    double now_ = 0.0;
    bool timed_ = false;
    double lanes_counted_to_ = 0.0;                           // when count_lanes() last looked
    double cores_ = std::numeric_limits<double>::infinity();  // the run gets, when fewer
    std::optional<double> cpu_at_;  // when the processor time was last taken in
    double cpu_seconds_ = 0.0;
    double busy_since_cpu_ = 0.0;  // search encodes running, times seconds, since then
    // What a search iteration encodes, in codecs: one that fails (the lead alone, mostly)
    // and one that passes (every codec), on average so far, else as expected.
    double failing_codecs() const;
    double passing_codecs() const;
    double iteration_cost(double iterations) const;
    double cost(double codecs) const;
    double piece_cost(std::size_t codec) const;
    double check_left(const File& f) const;
    void end_piece(File& f, std::size_t codec);
    struct Mean {
        double sum = 0.0;
        int n = 0;
        void add(double x) {
            sum += x;
            ++n;
        }
        double mean() const { return sum / n; }
    };
    // Seconds per unit of weight of the gains measured that encoded the lead codec alone
    // and several codecs, and how many codecs those encoded, summed.
    Mean lead_took_, several_took_;
    double several_codecs_ = 0.0;
    double searched_codecs_ = 1.0;
    double checked_codecs_ = 1.0;
    double failing_sum_ = 0.0, failing_n_ = 0.0, passing_sum_ = 0.0, passing_n_ = 0.0;
    double took_sum_ = 0.0;  // seconds the search encodes measured took, per unit of weight
    int took_n_ = 0;
    int verified_ = 0;
    // What the checks' pieces of each codec took, in seconds per unit of weight, and the
    // shares of those under way.
    std::vector<Mean> check_took_;
    std::vector<CheckShare> checks_under_way_;
    // The checks' pieces running, and their count integrated over time up to when it
    // last changed.
    double pieces_running_ = 0.0;
    double pieces_integral_ = 0.0;
    double pieces_at_ = 0.0;
    int written_ = 0;
};

// The processor time this program and the tools it has waited for took, in seconds;
// not a number where the system does not tell it.
double processor_seconds();

// The least time left shown while a run has work left: a second.
inline constexpr double MIN_SECONDS_LEFT = 1.0;

// Seconds left of a run that has done `fraction` of its work (the progress bar's) in
// `elapsed_seconds`, at its pace so far, at least MIN_SECONDS_LEFT until all of it is
// done; nothing before any work is done.
std::optional<double> seconds_left_at(double fraction, double elapsed_seconds);

// "0:07", "12:34", "1:02:03".
std::string clock_text(double seconds);

}  // namespace vandrel
