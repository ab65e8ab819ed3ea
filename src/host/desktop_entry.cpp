#include "host/desktop_entry.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "host/escapes.h"
#include "host/file_replace.h"
#include "host/text.h"

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace vandrel {

namespace {

namespace fs = std::filesystem;

// Characters that the command-line rules of "Exec=" reserve: an argument holding one is
// quoted.
constexpr std::string_view EXEC_RESERVED = " \t\n\"'\\><~|&;$*?#()`";
// Inside the quotes these take a backslash.
constexpr std::string_view EXEC_QUOTE_ESCAPED = "\"`$\\";

bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

void check_representable(std::string_view text) {
    for (const char c : text) {
        if (is_control(c) && c != '\t' && c != '\n' && c != '\r') {
            throw std::runtime_error("a desktop entry cannot hold the control characters of " +
                                     std::string(text));
        }
    }
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (decoded.toStdString() != text) {
        throw std::runtime_error("a desktop entry holds UTF-8 only, unlike " + std::string(text));
    }
}

// The general escapes of a string value; blanks at its start would be read as the
// blanks after "=", so they are written \s.
std::string string_value(std::string_view text) {
    const std::size_t blanks = std::min(text.find_first_not_of(' '), text.size());
    std::string out;
    for (std::size_t i = 0; i < blanks; ++i)
        out += "\\s";
    return out + backslash_escaped(text.substr(blanks),
                                   {{'\\', '\\'}, {'\n', 'n'}, {'\t', 't'}, {'\r', 'r'}});
}

// One argument of a command line, before the string escapes.
std::string exec_argument(std::string_view arg) {
    const bool quote = arg.find_first_of(EXEC_RESERVED) != std::string_view::npos ||
                       arg.find('\r') != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (const char c : arg) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quote && EXEC_QUOTE_ESCAPED.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

bool same_size(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (!fs::is_regular_file(b, ec)) return false;
    const auto size_a = fs::file_size(a, ec);
    if (ec) return false;
    const auto size_b = fs::file_size(b, ec);
    return !ec && size_a == size_b;
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_whole(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    QFile in(QString::fromStdString(utf8_text(file)));
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) return std::nullopt;
    return bytes.toStdString();
}

}  // namespace

std::optional<fs::path> user_home_dir() {
#if defined(_WIN32)
    const char* const variable = "USERPROFILE";
#else
    const char* const variable = "HOME";
#endif
    if (const char* home = std::getenv(variable); home != nullptr && *home != '\0') {
        return path_from_utf8(home);
    }
#if !defined(_WIN32)
    if (const passwd* account = ::getpwuid(::getuid());
        account != nullptr && account->pw_dir != nullptr && *account->pw_dir != '\0') {
        return fs::path(account->pw_dir);
    }
#endif
    return std::nullopt;
}

std::string desktop_entry_text(const std::string& app_name, const std::string& exec_path,
                               const std::string& icon_path) {
    check_representable(app_name);
    check_representable(exec_path);
    check_representable(icon_path);
    const std::string name = string_value(app_name);
    std::string text = "[Desktop Entry]\n";
    text += "Name=" + name + "\n";
    // GLib looks the program up by its path before expanding the "%%" in it, so it finds
    // no such file and refuses the entry; behind "env" the path is an argument, which GLib
    // expands like any other.
    const std::string program = exec_path.find('%') == std::string::npos
                                    ? exec_argument(exec_path)
                                    : "env " + exec_argument(exec_path);
    text += "Exec=" + string_value(program + " %F") + "\n";
    text += "Icon=" + string_value(icon_path) + "\n";
    text += "Terminal=false\n";
    text += "Type=Application\n";
    text += "Categories=AudioVideo;Audio;\n";
    text += "MimeType=audio/x-wav;audio/wav;\n";
    text += "StartupWMClass=" + name + "\n";
    return text;
}

void install_linux_desktop_entry(const std::string& app_name, const std::string& exec_path,
                                 const std::string& icon_src, const std::optional<fs::path>& home) {
    std::error_code ec;
    if (exec_path.empty() || !fs::is_regular_file(path_from_utf8(exec_path), ec)) return;
    const std::optional<fs::path> base = home ? home : user_home_dir();
    if (!base) throw std::runtime_error("no home folder");
    const fs::path apps = *base / ".local" / "share" / "applications";
    const fs::path icons = *base / ".local" / "share" / "icons";
    fs::create_directories(apps);
    fs::create_directories(icons);

    const fs::path icon = icons / path_from_utf8(app_name + ".png");
    if (!icon_src.empty()) {
        const fs::path source = path_from_utf8(icon_src);
        // Only the size is compared: an icon of the same size counts as the same icon.
        if (fs::is_regular_file(source, ec) && !same_size(source, icon)) {
            copy_file_keeping_times(source, icon);
        }
    }

    const std::string text = desktop_entry_text(app_name, exec_path, utf8_text(icon));
    const fs::path entry = apps / path_from_utf8(app_name + ".desktop");
    if (read_whole(entry) == text) return;
    write_file_replacing(entry, text);
}

}  // namespace vandrel
