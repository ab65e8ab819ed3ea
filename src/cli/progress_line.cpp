#include "cli/progress_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "host/text.h"

#if !defined(_WIN32)
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "host/console.h"

namespace vandrel::cli {

std::string fit_to_width(const std::string& line, int columns) {
    const int room = std::max(1, columns - 1);
    int chars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;  // continuation
        if (++chars == room) {
            // `room` characters fit; is there more after this one?
            std::size_t end = i + 1;
            while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
                ++end;
            if (end == line.size()) return line;
            return line.substr(0, i) + "…";
        }
    }
    return line;
}

int terminal_columns() {
#if defined(_WIN32)
    if (const int columns = console_columns(stderr); columns > 0) return columns;
#else
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    if (const char* env = std::getenv("COLUMNS")) {
        const int n = std::atoi(env);
        if (n > 0) return n;
    }
    return 80;
}

void FilesUnderWay::stage(std::size_t i, FileStage stage) {
    const bool runs = stage == FileStage::analysing || stage == FileStage::writing ||
                      stage == FileStage::verifying;
    const auto it = std::find(order_.begin(), order_.end(), i);
    if (runs && it == order_.end()) order_.push_back(i);
    if (!runs && it != order_.end()) order_.erase(it);
}

std::string FilesUnderWay::text(const std::vector<std::filesystem::path>& files) const {
    if (!several()) return {};
    std::string names;
    for (const std::size_t i : order_) {
        if (!names.empty()) names += ", ";
        names += i < files.size() ? utf8_text(files[i].filename()) : "?";
    }
    return fmt::format("{} running: {}", order_.size(), names);
}

}  // namespace vandrel::cli
