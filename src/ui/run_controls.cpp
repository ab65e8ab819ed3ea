/*
 * Checks the typed search thresholds and carries a run's events from its worker to handlers on
 * another thread. The check parses all three texts before it tests any range, so a range is only
 * judged on real numbers. Each event method turns its strings into QString and copies its handler
 * into a closure; all of them go through post, so one queue keeps their order.
 */
#include "ui/run_controls.h"

#include <fmt/format.h>

#include <QMetaObject>
#include <QObject>
#include <utility>

#include "engine/number.h"
#include "engine/search/search_settings.h"

namespace vandrel {

namespace {

// An absent text stays absent instead of becoming an empty string, so a handler can tell the two
// apart.
std::optional<QString> to_qstring(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}

}  // namespace

SearchCheck check_search_texts(const QString& sp_text, const QString& isp_text,
                               const QString& step_text) {
    SearchCheck check;
    double values[3] = {};
    const QString* texts[3] = {&sp_text, &isp_text, &step_text};
    // A text that is not a number is named by its field's label, so the reason says
    // which of the three to mend.
    const char* fields[3] = {"SP/min", "ISP/min", "dB Step"};
    for (int i = 0; i < 3; ++i) {
        std::string why;
        const auto value = parse_number(texts[i]->toStdString(), &why);
        if (!value) {
            check.reason = std::string(fields[i]) + ": " + why;
            return check;
        }
        values[i] = *value;
    }
    const SearchSpec search_spec{
        .sp_per_min = values[0], .isp_per_min = values[1], .step = values[2]};
    if (auto problem = search_spec.problem()) {
        check.reason = std::move(*problem);
        return check;
    }
    check.reason.clear();
    check.search_spec = search_spec;
    return check;
}

std::string decimal_text(double value) {
    std::string text = fmt::format("{}", value);
    // 2.0 formats as "2", holds none of these characters and becomes "2.0"; "1e-05" is left alone
    // because of its e.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // n: inf, nan
    return text;
}

QueuedRunEvents::QueuedRunEvents(QObject* target, Handlers handlers)
    : target_(target), handlers_(std::move(handlers)) {}

void QueuedRunEvents::post(std::function<void()> call) const {
    // The queued type is named outright, so even a call posted from the target's own thread waits
    // for the event loop and cannot overtake earlier ones.
    QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
}

void QueuedRunEvents::mark_file(std::size_t file_idx, std::optional<std::string> status,
                                std::optional<std::string> gain_text) {
    post([h = handlers_.mark_file, file_idx, s = to_qstring(status), g = to_qstring(gain_text)] {
        if (h) h(file_idx, s, g);
    });
}

void QueuedRunEvents::set_progress_text(const std::string& text) {
    // Converted now, because the caller's string may be gone when the call runs.
    post([h = handlers_.progress_text, t = QString::fromStdString(text)] {
        if (h) h(t);
    });
}

void QueuedRunEvents::set_progress(double fraction) {
    post([h = handlers_.progress, fraction] {
        if (h) h(fraction);
    });
}

}  // namespace vandrel
