#include "engine/run_estimate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "engine/clip_metrics.h"

namespace vandrel {
namespace {

// The share of an encode that has done its work but is not measured yet: it waits its
// turn, or its figures are on their way.
constexpr double DONE_SHARE = 0.99;
// The least time the cores a run gets are measured over, in seconds, and the share of
// a core per pipeline below which the machine has none to spare.
constexpr double CPU_SPAN = 1.0;
constexpr double SATURATED = 0.7;
// The share of a core per pipeline from which the machine has cores to spare again.
constexpr double SPARE = 0.9;

}  // namespace

RunEstimate::RunEstimate(std::size_t files, const SearchSpec& search_spec, bool fast_search,
                         bool verify, bool writes, std::size_t pipelines)
    : files_(files),
      spec_(search_spec),
      fast_(fast_search),
      verify_(verify),
      writes_(writes),
      pipelines_(static_cast<double>(std::max<std::size_t>(1, pipelines))) {}

void RunEstimate::at(double seconds) {
    now_ = seconds;
    timed_ = true;
}

void RunEstimate::weigh(std::size_t file, double audio_seconds) {
    double& size = files_.at(file).size;
    if (size > 0.0) {
        sizes_sum_ -= size;
        --sizes_n_;
    }
    size = std::max(0.0, audio_seconds);
    if (size > 0.0) {
        sizes_sum_ += size;
        ++sizes_n_;
    }
}

double RunEstimate::weight(const File& f) const {
    return f.size > 0.0 && sizes_sum_ > 0.0 ? f.size / (sizes_sum_ / sizes_n_) : 1.0;
}

double RunEstimate::search_lanes() const {
    const double per_new_file = expected_per_file();
    double wanted = 0.0;
    for (const File& f : files_) {
        if (!f.over) wanted += std::ceil(still_needed(f, per_new_file));
    }
    return std::clamp(wanted, 1.0, lanes_to_have());
}

// Whether encode `e` still runs: a linear search hands its gains on in order, so one
// done ahead of a lower one waits its turn. A joint search measures one gain at a time
// and its lead codec's share ends where the other codecs' encodes begin.
bool RunEstimate::running(const Encode& e) const {
    return searched_codecs_ > 1.0 || e.share < DONE_SHARE;
}

// The search's encodes running, speculative or not, as many as there are pipelines.
double RunEstimate::busy_lanes() const {
    return std::clamp(encodes_running(), 1.0, lanes_to_have());
}

double RunEstimate::encodes_running() const {
    double running_now = 0.0;
    for (const File& f : files_) {
        for (const auto& [_, e] : f.under_way)
            running_now += running(e) ? 1.0 : 0.0;
    }
    return running_now;
}

// As many pipelines as the run has, or as the machine gives it cores when it gives
// fewer (other programs busy beside it).
double RunEstimate::lanes_to_have() const {
    return std::max(1.0, std::min(pipelines_, cores_));
}

// The cores the run got while the search's encodes ran: the processor time its threads
// and tools took over the time gone, from the first encode on. A tool's time is told
// once it has ended, so this is looked at only after a round of encodes was measured.
// Pipelines that got less than most of a core each show that the machine has no more
// to give (work beside them slows them alike); then the cores they got are what any
// number of pipelines will get, until pipelines get nearly a core each again.
void RunEstimate::processor_time(double seconds) {
    if (!timed_ || !std::isfinite(seconds)) return;
    if (!cpu_at_) {
        cpu_at_ = now_;
        cpu_seconds_ = seconds;
        busy_since_cpu_ = 0.0;
        return;
    }
    const double span = now_ - *cpu_at_;
    if (span < CPU_SPAN || took_n_ < pipelines_) return;
    const double busy = busy_since_cpu_ / span;  // search encodes running, on average
    const double got = (seconds - cpu_seconds_) / span;
    if (busy < 2.0) return;  // too few to tell
    if (got < SATURATED * busy) {
        cores_ = got;
    } else if (got >= SPARE * busy) {
        cores_ = std::numeric_limits<double>::infinity();
    }  // between the two, as it was: a measure near one bound does not swing the count
}

// Each encode running counts by the pipelines busy beside it while it ran: given the
// time, the count since the last look over the time it stood; else the count at each
// report.
void RunEstimate::count_lanes(bool report) {
    if (timed_ == report) return;
    const double busy = busy_lanes();
    const double span = timed_ ? now_ - lanes_counted_to_ : 1.0;
    lanes_counted_to_ = now_;
    // The encodes themselves, whatever the cores: what they got is measured against them.
    if (timed_ && cpu_at_) busy_since_cpu_ += std::min(encodes_running(), pipelines_) * span;
    for (File& f : files_) {
        for (auto& [_, e] : f.under_way) {
            if (!running(e)) continue;
            e.lanes_sum += busy * span;
            e.lanes_over += span;
        }
    }
}

// The checks' pieces left, each codec of a file's check on a pipeline of its own, as
// many as there are pipelines.
double RunEstimate::verify_lanes() const {
    const auto pieces = static_cast<std::size_t>(checked_codecs_);
    double left = 0.0;
    for (const File& f : files_) {
        if (f.verified) continue;
        for (std::size_t c = 0; c < pieces; ++c)
            left += f.piece_over(c) ? 0.0 : 1.0;
    }
    return std::clamp(left, 1.0, lanes_to_have());
}

void RunEstimate::codecs(std::size_t searched, std::size_t checked) {
    searched_codecs_ = static_cast<double>(std::max<std::size_t>(1, searched));
    checked_codecs_ = static_cast<double>(std::max<std::size_t>(1, checked));
}

double RunEstimate::failing_codecs() const {
    return failing_n_ > 0 ? failing_sum_ / failing_n_ : 1.0;
}

double RunEstimate::passing_codecs() const {
    return passing_n_ > 0 ? passing_sum_ / passing_n_ : searched_codecs_;
}

// What `iterations` more of a search encode, in encodes of a lead codec alone: all but
// the last fail.
double RunEstimate::iteration_cost(double iterations) const {
    const double failing = cost(failing_codecs());
    return iterations * failing + (cost(passing_codecs()) - failing);
}

// What a search's gain of `codecs` costs against the lead codec alone: as many, until
// the time of the gains of several codecs and of the lead alone are both known (the
// codecs are not equally fast, and after the lead they encode side by side).
double RunEstimate::cost(double codecs) const {
    if (codecs <= 1.0 || lead_took_.n == 0 || several_took_.n == 0) return codecs;
    const double ratio = several_took_.mean() / lead_took_.mean();
    return std::max(1.0, ratio * codecs / (several_codecs_ / several_took_.n));
}

// What piece `codec` of a delivery check costs against an encode of the search's lead
// codec alone: as long as its codec's pieces took against the lead's encodes (per unit of
// weight); before any of its codec's ended, as the first codec's, and before any piece
// ended or any encode was timed, as much. Each piece is an encode, decode and
// measurement of its own, so a check costs the sum of its pieces.
double RunEstimate::piece_cost(std::size_t codec) const {
    const double lead = lead_took_.n > 0 ? lead_took_.mean()
                        : took_n_ > 0    ? took_sum_ / took_n_
                                         : 0.0;
    if (!(lead > 0.0)) return 1.0;
    for (const std::size_t c : {codec, std::size_t{0}}) {
        if (c < check_took_.size() && check_took_[c].n > 0) return check_took_[c].mean() / lead;
    }
    return 1.0;
}

// The cost of file f's check still to come: the pieces that have not ended.
double RunEstimate::check_left(const File& f) const {
    double left = 0.0;
    for (std::size_t c = 0; c < static_cast<std::size_t>(checked_codecs_); ++c)
        left += f.piece_over(c) ? 0.0 : piece_cost(c);
    return left;
}

void RunEstimate::iteration(std::size_t file, int k, const ClipMetrics& m, bool passes,
                            std::size_t codecs) {
    count_lanes(false);
    File& f = files_.at(file);
    const double encoded = static_cast<double>(std::max<std::size_t>(1, codecs));
    (passes ? passing_sum_ : failing_sum_) += encoded;
    ++(passes ? passing_n_ : failing_n_);
    if (const auto e = f.under_way.find(k); e != f.under_way.end()) {
        took(f, e->second, encoded);
        lane_time_ += cost(encoded) * weight(f) / e->second.lanes();
        f.under_way.erase(e);
    } else {
        lane_time_ += cost(encoded) * weight(f) / search_lanes();
    }
    f.started = true;
    ++f.done;
    if (passes || f.over) {
        f.more = 0;
        return;
    }
    const double above = std::isfinite(m.isp_max_db) ? m.isp_max_db - spec_.ceiling_db : 0.0;
    int steps = std::max(1, static_cast<int>(std::ceil(above / spec_.step)));
    if (fast_) steps = std::min(steps, 3);
    f.more = std::min(steps, 200);
}

void RunEstimate::partial(std::size_t file, int k, double fraction) {
    File& f = files_.at(file);
    if (f.over) return;
    count_lanes(false);
    const auto [it, fresh] = f.under_way.try_emplace(k);
    Encode& e = it->second;
    e.share = std::clamp(fraction, 0.0, DONE_SHARE);
    if (fresh) e.first_lanes = busy_lanes();
    count_lanes(true);
    if (!timed_) return;
    if (fresh) e.began = now_;
    e.last_report = now_;
    // Its work is done: what waits after it is not its time.
    if (!running(e) && !e.ended) e.ended = now_;
}

// How long encode `e` of `f` took, per unit of weight, from its first share to its work
// done, among the measured ones.
void RunEstimate::took(const File& f, const Encode& e, double codecs) {
    if (!timed_) return;
    const double end = e.ended.value_or(now_);
    if (end <= e.began) return;
    took_sum_ += (end - e.began) / (weight(f) * codecs);
    ++took_n_;
    (codecs > 1.0 ? several_took_ : lead_took_).add((end - e.began) / weight(f));
    if (codecs > 1.0) several_codecs_ += codecs;
}

// The share of encode `e` of `f` under way: as reported, or as far as its time under way
// says by what the measured encodes took (before any, by the pace of its own shares),
// whichever is further, short of the end.
double RunEstimate::share_under_way(const File& f, const Encode& e) const {
    if (!timed_) return e.share;
    const double under_way = now_ - e.began;
    double by_time = 0.0;
    if (took_n_ > 0) {
        by_time = under_way / (took_sum_ / took_n_ * weight(f) * failing_codecs());
    } else if (const double seen = e.last_report - e.began; seen > 0.0) {
        by_time = e.share * under_way / seen;
    }
    return std::max(e.share, std::min(0.95, by_time));
}

void RunEstimate::search_over(std::size_t file) {
    count_lanes(false);
    File& f = files_.at(file);
    f.started = true;
    f.more = 0;
    // The work past the answer was ended; the time it took is gone all the same.
    if (!f.over) {
        const UnderWay u = under_way(f, expected_per_file());
        lane_time_ += u.needed + u.spare;
    }
    f.over = true;
    f.under_way.clear();
}

// The checks' pieces running, integrated over the time up to now.
double RunEstimate::pieces_integral() const {
    return pieces_integral_ + pieces_running_ * std::max(0.0, now_ - pieces_at_);
}

// The pipelines busy beside piece `codec` of f's check, on average over its time so far
// (the pieces ending in any order, each counts by those that ran beside it); untimed, or
// not begun, the pieces left.
double RunEstimate::piece_lanes(const File& f, std::size_t codec) const {
    const auto began = f.checks_began.find(codec);
    if (!timed_ || began == f.checks_began.end() || !(now_ > began->second.at))
        return verify_lanes();
    const double busy =
        (pieces_integral() - began->second.pieces_integral) / (now_ - began->second.at);
    return std::clamp(busy, 1.0, lanes_to_have());
}

void RunEstimate::check_began(std::size_t file, std::size_t codec) {
    File& f = files_.at(file);
    if (f.verified || f.piece_over(codec) || f.checks_began.contains(codec)) return;
    pieces_integral_ = pieces_integral();
    pieces_at_ = now_;
    f.checks_began[codec] = {now_, pieces_integral_};
    ++pieces_running_;
    if (check_took_.size() <= codec) check_took_.resize(codec + 1);
}

void RunEstimate::check_partial(const std::vector<CheckShare>& shares) {
    checks_under_way_.clear();
    for (CheckShare s : shares) {
        if (s.file >= files_.size() || files_[s.file].verified) continue;
        s.share = std::clamp(s.share, 0.0, DONE_SHARE);
        checks_under_way_.push_back(s);
    }
}

void RunEstimate::check_ended(std::size_t file, std::size_t codec, bool measured) {
    File& f = files_.at(file);
    if (f.verified || f.piece_over(codec)) return;
    const auto began = f.checks_began.find(codec);
    if (measured && timed_ && began != f.checks_began.end() && now_ > began->second.at) {
        if (check_took_.size() <= codec) check_took_.resize(codec + 1);
        check_took_[codec].add((now_ - began->second.at) / weight(f));
    }
    lane_time_ += piece_cost(codec) * weight(f) / piece_lanes(f, codec);
    end_piece(f, codec);
    std::erase_if(checks_under_way_,
                  [&](const CheckShare& s) { return s.file == file && s.codec == codec; });
}

// Piece `codec` of f's check is over: it runs no more.
void RunEstimate::end_piece(File& f, std::size_t codec) {
    if (f.checks_began.contains(codec)) {
        pieces_integral_ = pieces_integral();
        pieces_at_ = now_;
        pieces_running_ = std::max(0.0, pieces_running_ - 1.0);
    }
    if (f.checks_ended.size() <= codec) f.checks_ended.resize(codec + 1, false);
    f.checks_ended[codec] = true;
}

void RunEstimate::verified(std::size_t file) {
    File& f = files_.at(file);
    if (f.verified) return;
    const double lanes = verify_lanes();
    for (std::size_t c = 0; c < static_cast<std::size_t>(checked_codecs_); ++c) {
        if (f.piece_over(c)) continue;
        lane_time_ +=
            piece_cost(c) * weight(f) / (f.checks_began.contains(c) ? piece_lanes(f, c) : lanes);
        end_piece(f, c);
    }
    f.verified = true;
    ++verified_;
    std::erase_if(checks_under_way_, [&](const CheckShare& s) { return s.file == file; });
}

void RunEstimate::written() {
    lane_time_ += WRITE_COST;  // one copy after the other
    ++written_;
}

// The lane time of file f's encodes under way: those its search is expected to need
// (the lowest gains first, as far as it needs) and those beside them that run ahead on
// speculation. The
// speculative ones are never part of the work left, but the time they take is gone, so
// it counts in the work done, and stays there once they are ended.
RunEstimate::UnderWay RunEstimate::under_way(const File& f, double per_new_file) const {
    UnderWay u;
    double needed = still_needed(f, per_new_file) * 0.99;  // short of the whole
    for (const auto& [k, e] : f.under_way) {
        // An encode under way weighs as a failing gain's: most are.
        const double per_share = cost(failing_codecs()) * weight(f) / e.lanes();
        const double share = share_under_way(f, e);
        const double of_needed = std::min(share, needed);
        needed -= of_needed;
        u.needed += of_needed * per_share;
        u.spare += (share - of_needed) * per_share;
    }
    return u;
}

// The run's time so far in lane time: each piece of work done divided by the pipelines
// that were busy beside it, so that a time left in the same measure holds when fewer
// pipelines are busy towards the end; with the shares of the work under way.
double RunEstimate::done() const {
    const double per_new_file = expected_per_file();
    double shares = 0.0;
    for (const File& f : files_) {
        if (f.over) continue;
        const UnderWay u = under_way(f, per_new_file);
        shares += u.needed + u.spare;
    }
    double checks = 0.0;
    for (const CheckShare& s : checks_under_way_) {
        const File& f = files_[s.file];
        checks += s.share * piece_cost(s.codec) * weight(f) / piece_lanes(f, s.codec);
    }
    return lane_time_ + shares + checks;
}

// The lane time spent on speculation still under way.
double RunEstimate::spare() const {
    const double per_new_file = expected_per_file();
    double spare = 0.0;
    for (const File& f : files_) {
        if (!f.over) spare += under_way(f, per_new_file).spare;
    }
    return spare;
}

// What a file not started yet is expected to cost: as much as the files finished took
// on average, else as the open ones are expected to take, else a guess.
double RunEstimate::expected_per_file() const {
    double over_sum = 0, over_n = 0, running_sum = 0, running_n = 0;
    for (const File& f : files_) {
        if (f.over && f.done > 0) {
            over_sum += f.done;
            ++over_n;
        } else if (f.started && !f.over) {
            running_sum += f.done + f.more;
            ++running_n;
        }
    }
    return over_n > 0      ? over_sum / over_n
           : running_n > 0 ? running_sum / running_n
                           : ENCODES_PER_FILE_GUESS;
}

// The encodes a file whose search is open still needs, whole: at least the next one, and
// for a file with nothing measured yet as many as a new file.
double RunEstimate::still_needed(const File& f, double per_new_file) {
    if (f.done == 0) return std::max(1.0, per_new_file);
    return std::max(1, f.more);
}

// The lane time of the work left, each stage's in as many pipelines as it can keep
// busy: the searches as many as their next encodes, the writes one, the checks one per
// piece left (and, the searches over, never less than their longest piece).
double RunEstimate::remaining() const {
    const double per_new_file = expected_per_file();
    double search = 0.0, verify = 0.0, longest = 0.0;
    bool searching = false;
    for (const File& f : files_) {
        if (!f.over) search += iteration_cost(still_needed(f, per_new_file)) * weight(f);
        searching |= !f.over;
        if (!verify_ || f.verified) continue;
        verify += check_left(f) * weight(f);
        for (std::size_t c = 0; c < static_cast<std::size_t>(checked_codecs_); ++c) {
            if (!f.piece_over(c)) longest = std::max(longest, piece_cost(c) * weight(f));
        }
    }
    // A piece runs on one pipeline: once the searches are over, the checks take at least
    // as long as the longest. While they run it is left out: the first round's time left
    // on short masters already reads long, and this made it read more than twice the real.
    const double checks = verify / verify_lanes();
    double left = search / search_lanes() + (searching ? checks : std::max(checks, longest));
    if (writes_) left += std::max(0.0, static_cast<double>(files_.size()) - written_) * WRITE_COST;
    return left;
}

// The shares under way are part of both the work done and the work remaining (an
// encode under way is still counted whole in what a file needs).
double RunEstimate::fraction() const {
    const double d = done();
    const double total = lane_time_ + spare() + remaining();
    return total > 0 ? std::min(1.0, d / total) : 0.0;
}

std::optional<double> RunEstimate::seconds_left(double elapsed_seconds) const {
    const double d = done();
    if (d <= 0.0) return std::nullopt;
    const double left = std::max(0.0, lane_time_ + spare() + remaining() - d);
    return elapsed_seconds / d * left;
}

RunEstimate::Inputs RunEstimate::inputs() const {
    Inputs in{done(), remaining(), search_lanes(), expected_per_file(), 0, 0, lanes_to_have()};
    for (const File& f : files_) {
        in.under_way += static_cast<int>(f.under_way.size());
        in.open += f.started && !f.over ? 1 : 0;
    }
    return in;
}

double processor_seconds() {
#ifdef _WIN32
    return std::numeric_limits<double>::quiet_NaN();  // the tools' time is not told
#else
    double seconds = 0.0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        if (getrusage(who, &usage) != 0) return std::numeric_limits<double>::quiet_NaN();
        for (const timeval& t : {usage.ru_utime, usage.ru_stime})
            seconds += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    }
    return seconds;
#endif
}

std::optional<double> seconds_left_at(double fraction, double elapsed_seconds) {
    if (!(fraction > 0.0)) return std::nullopt;
    if (fraction >= 1.0) return 0.0;
    // While work remains the clock never reads "0:00 left".
    return std::max(MIN_SECONDS_LEFT, elapsed_seconds * (1.0 - fraction) / fraction);
}

std::string clock_text(double seconds) {
    // Rounded before splitting, so 59.6 seconds shows as "1:00" and not "0:60".
    const auto s = static_cast<long>(std::max(0.0, std::round(seconds)));
    if (s >= 3600) return fmt::format("{}:{:02d}:{:02d}", s / 3600, s / 60 % 60, s % 60);
    return fmt::format("{}:{:02d}", s / 60, s % 60);
}

}  // namespace vandrel
