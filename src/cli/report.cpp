#include "cli/report.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "host/console.h"
#include "host/text.h"

namespace vandrel::cli {

void print_error(const std::string& what, const std::string& reason) {
    write_stderr(fmt::format("vandrel-cli: {}: {}\n", what, one_line(reason)));
}

void write_stderr(std::string_view text) {
    if (write_console(stderr, text)) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
}

namespace {
std::atomic<int> stdout_errno{0};  // of the first write to standard output that failed
}  // namespace

void write_stdout(std::string_view text) {
    if (write_console(stdout, text)) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        int expected = 0;
        stdout_errno.compare_exchange_strong(expected, errno);
    }
}

bool finish_report(const std::function<void()>& print) {
    std::string why;
    try {
        print();
    } catch (const std::exception& e) {  // fmt throws when a write comes up short
        why = e.what();
    }
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flush_errno = errno != 0 ? errno : stdout_errno.load();
    if (flushed && why.empty() && !std::ferror(stdout) && std::cout.good()) return true;
    if (why.empty()) why = flush_errno != 0 ? std::strerror(flush_errno) : "a write failed";
    print_error("standard output", "the report could not be written (" + why + ")");
    return false;
}

void print_warning(const std::string& what, const std::string& reason) {
    write_stderr(fmt::format("vandrel-cli: WARNING: {}: {}\n", what, reason));
}

}  // namespace vandrel::cli
