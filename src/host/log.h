#pragma once
// The diagnostic log: one process-wide logger, "vandrel", writing printf-style records
// to "vandrel.log" in the application directory, behind an on/off switch.
//
//   VANDREL_INFO("converged after %d iter(s) at gain=%+.2f", k + 1, gain);
//   catch (const std::exception&) { VANDREL_ERROR_DETAILS("worker crashed"); }
//
// A bool put in with "%s" reads "True" or "False"; a std::filesystem::path reads as
// its UTF-8 text.

#include <fmt/printf.h>
#include <spdlog/common.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <type_traits>

namespace vandrel {

// The record filter: every record of the logger is asked; false drops it.
struct LogEnableFilter {
    std::atomic<bool> enabled{true};
    bool filter() const noexcept { return enabled.load(std::memory_order_relaxed); }
};
extern LogEnableFilter LOG_FILTER;

// "vandrel.log" in the application directory when files can be created there, else in
// user_state_dir().
std::filesystem::path logfile_path();

// Opens logfile_path() as claim_log_file() does. Does nothing when the logger already has
// its file; a file that cannot be opened leaves the logger without one, silently.
void setup_logging();

// Sets the log up at `file`, locked for as long as this process lives, after keeping its
// previous log (see keep_previous_log). When another running instance holds `file`, that
// log is left alone: this process writes "<stem>-2<ext>", "<stem>-3<ext>", ... beside it,
// the first one no running instance holds. Answers the file the log writes (empty
// without one).
std::filesystem::path claim_log_file(const std::filesystem::path& file);

// Opens `file` for writing from the start, as above but without locking or keeping
// anything (tests, and the command-line tool's --log option, whose file is the user's to
// name).
void setup_logging_at(const std::filesystem::path& file);

// The file the log writes to; empty before set-up and after a failed one.
std::filesystem::path current_log_file();

// The log that claim_log_file() found held by another running instance, so that this one
// writes another; empty when it was free.
std::filesystem::path log_held_by_another();

// Copies a non-empty `file` to "<file>.1", replacing an earlier one, so the log of the
// previous start survives this one. An empty or missing file leaves "<file>.1" as it is.
// Failures are ignored.
void keep_previous_log(const std::filesystem::path& file);

void set_logging_enabled(bool enabled);

namespace detail {

void write_record(spdlog::level::level_enum level, const spdlog::source_loc& where,
                  std::string message);
// Appends the exception being handled (kind, text, nested causes) on following lines.
void write_error_with_details(const spdlog::source_loc& where, std::string message);

template <class T>
auto printf_arg(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "True" : "False";
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        // fmt refuses char8_t text beside char, so the UTF-8 bytes travel as a std::string.
        const auto utf8 = value.u8string();
        return std::string(utf8.begin(), utf8.end());
    } else {
        return value;
    }
}

template <class... Args>
std::string format_printf(const char* tmpl, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return tmpl;
    } else {
        return fmt::sprintf(tmpl, printf_arg(args)...);
    }
}

template <class... Args>
void log_printf(spdlog::level::level_enum level, const spdlog::source_loc& where, const char* tmpl,
                const Args&... args) {
    if (!LOG_FILTER.filter()) return;
    write_record(level, where, format_printf(tmpl, args...));
}

template <class... Args>
void log_error_details(const spdlog::source_loc& where, const char* tmpl, const Args&... args) {
    if (!LOG_FILTER.filter()) return;
    write_error_with_details(where, format_printf(tmpl, args...));
}

}  // namespace detail
}  // namespace vandrel

#define VANDREL_LOG_HERE_                                      \
    ::spdlog::source_loc {                                     \
        __FILE__, __LINE__, static_cast<const char*>(__func__) \
    }
#define VANDREL_DEBUG(...) \
    ::vandrel::detail::log_printf(::spdlog::level::debug, VANDREL_LOG_HERE_, __VA_ARGS__)
#define VANDREL_INFO(...) \
    ::vandrel::detail::log_printf(::spdlog::level::info, VANDREL_LOG_HERE_, __VA_ARGS__)
#define VANDREL_WARNING(...) \
    ::vandrel::detail::log_printf(::spdlog::level::warn, VANDREL_LOG_HERE_, __VA_ARGS__)
#define VANDREL_ERROR(...) \
    ::vandrel::detail::log_printf(::spdlog::level::err, VANDREL_LOG_HERE_, __VA_ARGS__)
// Only inside a catch block: adds the failure being handled to the record.
#define VANDREL_ERROR_DETAILS(...) \
    ::vandrel::detail::log_error_details(VANDREL_LOG_HERE_, __VA_ARGS__)

// The same, naming `function` as the record's function: for the steps and lambdas of a
// function whose records the log names after it.
#define VANDREL_LOG_IN_(function)    \
    ::spdlog::source_loc {           \
        __FILE__, __LINE__, function \
    }
#define VANDREL_DEBUG_IN(function, ...) \
    ::vandrel::detail::log_printf(::spdlog::level::debug, VANDREL_LOG_IN_(function), __VA_ARGS__)
#define VANDREL_INFO_IN(function, ...) \
    ::vandrel::detail::log_printf(::spdlog::level::info, VANDREL_LOG_IN_(function), __VA_ARGS__)
#define VANDREL_WARNING_IN(function, ...) \
    ::vandrel::detail::log_printf(::spdlog::level::warn, VANDREL_LOG_IN_(function), __VA_ARGS__)
#define VANDREL_ERROR_IN(function, ...) \
    ::vandrel::detail::log_printf(::spdlog::level::err, VANDREL_LOG_IN_(function), __VA_ARGS__)
#define VANDREL_ERROR_DETAILS_IN(function, ...) \
    ::vandrel::detail::log_error_details(VANDREL_LOG_IN_(function), __VA_ARGS__)
