#pragma once
// What Start checks before a run, and how the run's events reach the window: posted from
// the worker to the UI thread as queued calls, which run there in the order posted.

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "engine/run_events.h"
#include "engine/search/search_settings.h"

class QObject;

namespace vandrel {

// The three numbers of the THRESHOLDS panel as a search's settings (its ceiling left at
// full scale), or the reason Start refuses them.
struct SearchCheck {
    std::optional<SearchSpec> search_spec;
    std::string reason;  // when search_spec is empty
};

// Reads the texts in order, SP, ISP, step; the first that is not a number gives the
// parser's reason, then the step's range, then the thresholds'.
SearchCheck check_search_texts(const QString& sp_text, const QString& isp_text,
                               const QString& step_text);

// A number as the START record shows it: the shortest text that reads back exactly, with
// ".0" on whole numbers ("0.0", "0.1", "2.0", "1e-05").
std::string decimal_text(double value);

// RunEvents for a worker thread: each event becomes a queued call on `target`'s thread
// (the UI thread), so the handlers run there, in the order the worker made the events.
// `target` outlives the worker; calls still queued when it is destroyed are dropped.
class QueuedRunEvents : public RunEvents {
public:
    struct Handlers {
        std::function<void(std::size_t, std::optional<QString>, std::optional<QString>)> mark_file;
        std::function<void(const QString&)> progress_text;
        std::function<void(double)> progress;
    };

    QueuedRunEvents(QObject* target, Handlers handlers);

    void mark_file(std::size_t file_idx, std::optional<std::string> status,
                   std::optional<std::string> gain_text) override;
    void set_progress_text(const std::string& text) override;
    void set_progress(double fraction) override;

    // Any other call posted the same way, behind the events before it.
    void post(std::function<void()> call) const;

private:
    QObject* target_;
    Handlers handlers_;
};

}  // namespace vandrel
