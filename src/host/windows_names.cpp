#include "host/windows_names.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "host/text.h"

namespace vandrel {

namespace {

bool same_ascii_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

bool is_device_name(std::string_view stem) {
    static constexpr std::array<std::string_view, 6> DEVICES = {"CON", "PRN",    "AUX",
                                                                "NUL", "CONIN$", "CONOUT$"};
    if (std::any_of(DEVICES.begin(), DEVICES.end(),
                    [&](std::string_view d) { return same_ascii_letters(stem, d); })) {
        return true;
    }
    // COM1 to COM9 and LPT1 to LPT9.
    return stem.size() == 4 &&
           (same_ascii_letters(stem.substr(0, 3), "COM") ||
            same_ascii_letters(stem.substr(0, 3), "LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::optional<std::string> windows_name_problem(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (name.back() == '.' || name.back() == ' ') {
        // Appended, not "\"" + ...: GCC 12 warns falsely about the operator+ form.
        std::string problem(1, '"');
        problem += name;
        problem += "\" ends in a dot or a blank, which Windows drops";
        return problem;
    }
    // Windows sees the device in the part before the first dot, blanks at its end
    // ignored: "CON", "con.wav" and "CON .tar.gz" all open the console.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    if (is_device_name(stem)) return std::string(stem) + " is a name Windows keeps for a device";
    return std::nullopt;
}

std::optional<std::string> windows_path_problem(const std::filesystem::path& path) {
    for (const auto& part : path.relative_path()) {
        if (auto problem = windows_name_problem(utf8_text(part))) return problem;
    }
    return std::nullopt;
}

std::optional<std::string> name_problem_here(const std::filesystem::path& path) {
#if defined(_WIN32)
    return windows_path_problem(path);
#else
    (void)path;
    return std::nullopt;
#endif
}

}  // namespace vandrel
