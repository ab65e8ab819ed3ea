#include "host/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <typeinfo>
#include <utility>

#include "host/app_paths.h"
#include "host/escapes.h"
#include "host/log_file_lock.h"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define VANDREL_HAVE_CXXABI 1
#endif

namespace vandrel {

LogEnableFilter LOG_FILTER;

namespace {

// Made on first use too, so a record from another file's static set-up still finds it.
spdlog::logger& logger() {
    static const auto instance = [] {
        // Not registered with spdlog: nothing of spdlog's global settings or default logger
        // reaches it, and its only sink is the file that setup adds.
        auto made = std::make_shared<spdlog::logger>("vandrel");
        made->set_level(spdlog::level::debug);
        made->flush_on(spdlog::level::debug);
        return made;
    }();
    return *instance;
}

[[maybe_unused]] const bool LOGGER_MADE_AT_START = (logger(), true);

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        default:
            return "";
    }
}

std::string_view base_name(const char* file) {
    if (file == nullptr) return {};
    std::string_view path(file);
    const auto cut = path.find_last_of(spdlog::details::os::folder_seps);
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// "HH:MM:SS.mmm [LEVEL] file.cpp:line function | message", fields padded with fmt because
// spdlog's own padding flags cannot say "at least N, longer written whole" unambiguously.
class RecordFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        const std::tm local =
            spdlog::details::os::localtime(spdlog::log_clock::to_time_t(msg.time));
        const auto millis = duration_cast<milliseconds>(msg.time.time_since_epoch()).count() % 1000;
        const std::string_view function = msg.source.funcname != nullptr ? msg.source.funcname : "";
        fmt::format_to(std::back_inserter(dest),
                       "{:02}:{:02}:{:02}.{:03} [{:<5}] {}:{:<4} {:<26} | {}{}", local.tm_hour,
                       local.tm_min, local.tm_sec, millis, level_name(msg.level),
                       base_name(msg.source.filename), msg.source.line, function,
                       std::string_view(msg.payload.data(), msg.payload.size()),
                       spdlog::details::os::default_eol);
    }

    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<RecordFormatter>();
    }
};

spdlog::filename_t spdlog_file_name(const std::filesystem::path& file) {
#ifdef SPDLOG_WCHAR_FILENAMES
    return file.wstring();
#else
    return file.string();
#endif
}

std::string demangle(const char* name) {
#ifdef VANDREL_HAVE_CXXABI
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    if (status == 0 && readable) return readable.get();
#endif
    return name;
}

std::string exception_kind(const std::exception& failure) {
    std::string kind = demangle(typeid(failure).name());
    // std::throw_with_nested throws a library template around the given type; name that type.
    const auto open = kind.find('<');
    if (dynamic_cast<const std::nested_exception*>(&failure) != nullptr &&
        kind.rfind("std::", 0) == 0 && open != std::string::npos && kind.back() == '>') {
        kind = kind.substr(open + 1, kind.size() - open - 2);
    }
    return kind;
}

std::string unknown_exception_kind() {
#ifdef VANDREL_HAVE_CXXABI
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        return demangle(type->name());
    }
#endif
    return "unknown exception";
}

// Details lines: "  <kind>: <text>" for the failure being handled, then one
// "  caused by: <kind>: <text>" per nested cause; a non-std exception shows its kind only.
void append_failure_chain(std::string& out, std::exception_ptr failure) {
    std::string_view prefix = "  ";
    while (failure) {
        std::exception_ptr cause;
        out += spdlog::details::os::default_eol;
        out += prefix;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            out += exception_kind(e);
            out += ": ";
            out += control_escaped(e.what());
            if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
                cause = nested->nested_ptr();
            }
        } catch (...) {
            out += unknown_exception_kind();
        }
        failure = std::move(cause);
        prefix = "  caused by: ";
    }
}

}  // namespace

std::filesystem::path logfile_path() {
    return writable_home(application_dir(), user_state_dir) / "vandrel.log";
}

void keep_previous_log(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) == 0 ||
        ec) {
        return;
    }
    auto kept = file;
    kept += ".1";
    // A copy, not a rename: the lock this process holds stays with the file it writes.
    std::filesystem::copy_file(file, kept, std::filesystem::copy_options::overwrite_existing, ec);
}

namespace {

std::mutex setup_mutex;
std::filesystem::path log_file_now;   // under setup_mutex
std::optional<LogFileLock> log_lock;  // held until the process ends
std::filesystem::path log_held;       // under setup_mutex
constexpr int MAX_INSTANCE_LOGS = 9;

// "vandrel.log" for the first instance, "vandrel-2.log" for the second, ...
std::filesystem::path instance_log(const std::filesystem::path& file, int n) {
    if (n == 1) return file;
    auto name = file.stem();
    name += fmt::format("-{}", n);
    name += file.extension();
    return file.parent_path() / name;
}

}  // namespace

void setup_logging() {
    claim_log_file(logfile_path());
}

std::filesystem::path claim_log_file(const std::filesystem::path& file) {
    if (!current_log_file().empty()) return current_log_file();
    for (int n = 1; n <= MAX_INSTANCE_LOGS; ++n) {
        const auto candidate = instance_log(file, n);
        std::optional<LogFileLock> lock;
        const auto outcome = LogFileLock::try_lock(candidate, lock);
        if (outcome == LogFileLock::Outcome::held) continue;  // another instance writes it
        keep_previous_log(candidate);
        setup_logging_at(candidate);
        if (outcome == LogFileLock::Outcome::locked && !current_log_file().empty()) {
            const std::lock_guard guard(setup_mutex);
            log_lock = std::move(lock);
            if (n > 1) log_held = file;
        }
        return current_log_file();
    }
    return {};  // every log beside it is held: this instance writes none
}

std::filesystem::path log_held_by_another() {
    const std::lock_guard guard(setup_mutex);
    return log_held;
}

std::filesystem::path current_log_file() {
    const std::lock_guard guard(setup_mutex);
    return log_file_now;
}

void setup_logging_at(const std::filesystem::path& file) {
    const std::lock_guard lock(setup_mutex);
    auto& log = logger();
    if (!log.sinks().empty()) return;

    // spdlog would create a missing folder; like any refused open, it leaves the log without
    // a file instead.
    std::error_code ec;
    const auto folder = file.parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) return;

    std::shared_ptr<spdlog::sinks::basic_file_sink_mt> sink;
    try {
        sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(spdlog_file_name(file),
                                                                   /*truncate=*/true);
    } catch (const std::exception&) {
        return;
    }
    sink->set_level(spdlog::level::debug);
    sink->set_formatter(std::make_unique<RecordFormatter>());
    log.sinks().push_back(std::move(sink));
    log_file_now = file;
}

void set_logging_enabled(bool enabled) {
    LOG_FILTER.enabled.store(enabled, std::memory_order_relaxed);
}

namespace {

// Callers escape the text first: a line break from a file name could forge a record.
void emit(spdlog::level::level_enum level, const spdlog::source_loc& where, std::string_view text) {
    logger().log(where, level, spdlog::string_view_t(text.data(), text.size()));
}

}  // namespace

namespace detail {

void write_record(spdlog::level::level_enum level, const spdlog::source_loc& where,
                  std::string message) {
    emit(level, where, control_escaped(message));
}

void write_error_with_details(const spdlog::source_loc& where, std::string message) {
    // The details' own lines stay lines; what the failures say is escaped as a message is.
    std::string text = control_escaped(message);
    append_failure_chain(text, std::current_exception());
    emit(spdlog::level::err, where, text);
}

}  // namespace detail
}  // namespace vandrel
