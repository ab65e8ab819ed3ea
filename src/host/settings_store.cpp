#include "host/settings_store.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <array>
#include <string>
#include <system_error>

#include "host/escapes.h"
#include "host/file_replace.h"
#include "host/log.h"
#include "host/text.h"
#include "host/text_encoding.h"

namespace vandrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view SECTION = "settings";
// The window's delivery options, in a section of their own after the eight.
constexpr std::string_view DELIVERY_SECTION = "delivery";
constexpr std::string_view ESCAPED_OPEN = "@\"";
constexpr char ESCAPED_CLOSE = '"';

// The eight keys in file order, each with its written value.
std::array<std::pair<std::string_view, std::string>, 8> written_pairs(const Settings& s) {
    return {{
        {"sp_per_min", s.sp_per_min},
        {"isp_per_min", s.isp_per_min},
        {"step", s.step},
        {"mode", s.album ? "album" : "track"},
        {"dry_run", s.dry_run ? "1" : "0"},
        {"output_dir", s.output_dir},
        {"qaac_path", s.qaac_path},
        {"log_enabled", s.log_enabled ? "1" : "0"},
    }};
}

std::string names_text(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ',';
        text += name;
    }
    return text;
}

// "aac, mp3" -> {"aac", "mp3"}; empty names (",,", a trailing comma) are dropped.
std::vector<std::string> names_of(std::string_view text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        std::string name = strip(text.substr(start, comma - start));
        if (!name.empty()) names.push_back(std::move(name));
        start = comma + 1;
    }
    return names;
}

std::array<std::pair<std::string_view, std::string>, 7> delivery_pairs(const DeliverySettings& d) {
    return {{
        {"keep_metadata", d.keep_metadata ? "1" : "0"},
        {"dither", d.dither ? "tpdf" : "off"},
        {"verify", d.verify ? "1" : "0"},
        {"ceiling_db", d.ceiling_db},
        {"all_cores", d.all_cores ? "1" : "0"},
        {"codecs", names_text(d.codecs)},
        {"also_check", names_text(d.also_check)},
    }};
}

bool needs_escaping(std::string_view value) {
    return value.find_first_of("\r\n") != std::string_view::npos || value.starts_with(ESCAPED_OPEN);
}

// The written form of a value that needs escaping (see the header).
std::string escaped(std::string_view value) {
    return std::string(ESCAPED_OPEN) +
           backslash_escaped(value, {{'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}}) + ESCAPED_CLOSE;
}

// The value of a trimmed "key = value" text. An escape it does not know is kept as is.
std::string unescaped(std::string_view raw) {
    if (raw.size() < ESCAPED_OPEN.size() + 1 || !raw.starts_with(ESCAPED_OPEN) ||
        raw.back() != ESCAPED_CLOSE) {
        return std::string(raw);
    }
    const std::string_view body = raw.substr(2, raw.size() - 3);
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            out += body[i];
            continue;
        }
        switch (const char next = body[++i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += '\\';
                out += next;
        }
    }
    return out;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Splits at LF, CRLF and CR.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string_view::npos) {
            visit(text.substr(begin));
            return;
        }
        visit(text.substr(begin, end - begin));
        begin = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
}

void apply(Settings& s, const std::string& key, std::string value) {
    if (key == "sp_per_min") {
        s.sp_per_min = std::move(value);
    } else if (key == "isp_per_min") {
        s.isp_per_min = std::move(value);
    } else if (key == "step") {
        s.step = std::move(value);
    } else if (key == "mode") {
        s.album = value == "album";
    } else if (key == "dry_run") {
        s.dry_run = value == "1";
    } else if (key == "output_dir") {
        s.output_dir = std::move(value);
    } else if (key == "qaac_path") {
        s.qaac_path = std::move(value);
    } else if (key == "log_enabled") {
        s.log_enabled = value == "1";
    }
}

void apply_delivery(DeliverySettings& d, const std::string& key, std::string value) {
    if (key == "keep_metadata") {
        d.keep_metadata = value != "0";
    } else if (key == "dither") {
        d.dither = value == "tpdf";
    } else if (key == "verify") {
        d.verify = value == "1";
    } else if (key == "ceiling_db") {
        d.ceiling_db = std::move(value);
    } else if (key == "all_cores") {
        d.all_cores = value == "1";
    } else if (key == "codecs") {
        d.codecs = names_of(value);
    } else if (key == "also_check") {
        d.also_check = names_of(value);
    }
}

void append_quoted(std::string& out, std::string_view text) {
    out += '\'';
    out += backslash_escaped(
        text, {{'\\', '\\'}, {'\'', '\''}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}}, true);
    out += '\'';
}

}  // namespace

fs::path settings_path(const fs::path& app_dir) {
    return writable_home(app_dir, user_config_dir) / "vandrel.ini";
}

std::string settings_text(const Settings& settings, std::string_view platform) {
    const std::string_view eol = platform == PLATFORM_WINDOWS ? "\r\n" : "\n";
    std::string text;
    const auto section = [&](std::string_view name, const auto& pairs) {
        text += '[';
        text += name;
        text += ']';
        text += eol;
        for (const auto& [key, value] : pairs) {
            text += key;
            text += " = ";
            text += needs_escaping(value) ? escaped(value) : value;
            text += eol;
        }
        text += eol;
    };
    section(SECTION, written_pairs(settings));
    // The delivery options at their defaults add nothing: the file is the ten lines.
    if (settings.delivery != DeliverySettings{})
        section(DELIVERY_SECTION, delivery_pairs(settings.delivery));
    return text;
}

std::optional<Settings> parse_settings(std::string_view text) {
    constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";  // as an editor may put it first
    if (text.starts_with(UTF8_BOM)) text.remove_prefix(UTF8_BOM.size());
    Settings settings;
    bool found = false;
    std::optional<std::string> section;
    int number = 0;
    for_each_line(text, [&](std::string_view raw) {
        ++number;
        const std::string line = strip(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') return;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            found = found || *section == SECTION;
            return;
        }
        const auto eq = line.find('=');
        if (!section || eq == std::string::npos) {
            throw SettingsError("line " + std::to_string(number) + " is " +
                                (section ? "not a key = value line" : "outside any section") +
                                ": " + line);
        }
        if (*section == SECTION) {
            apply(settings, lower_ascii(strip(line.substr(0, eq))),
                  unescaped(strip(line.substr(eq + 1))));
        } else if (*section == DELIVERY_SECTION) {
            apply_delivery(settings.delivery, lower_ascii(strip(line.substr(0, eq))),
                           unescaped(strip(line.substr(eq + 1))));
        }
    });
    if (!found) return std::nullopt;
    return settings;
}

std::optional<Settings> load_settings(const fs::path& file) {
    // A FIFO or device under the settings file's name would block the read, and with it
    // the window before it appears.
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        VANDREL_WARNING("settings file %s is not a regular file; ignored", file);
        return std::nullopt;
    }
    QFile in(QString::fromStdString(utf8_text(file)));
    if (!in.open(QIODevice::ReadOnly)) return parse_settings("");
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        throw SettingsError("cannot read " + utf8_text(file) + ": " +
                            in.errorString().toStdString());
    }
    // As an editor may have saved it: UTF-8 with or without a mark, UTF-16 with one, or
    // an older program's ANSI text.
    return parse_settings(utf8_of_text_file(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}

void save_settings(const Settings& settings, const fs::path& file, std::string_view platform) {
    // UTF-8 on every platform: every letter of a path can be written, and the load reads
    // it back on any system, whatever its code page.
    const std::string text = settings_text(settings, platform);
    // Bytes that are no UTF-8 (a POSIX path may hold any) would not read back as written.
    if (!is_utf8(text)) throw SettingsError("a value is not UTF-8 text");
    try {
        write_file_replacing(file, text);
    } catch (const std::runtime_error& e) {
        throw SettingsError(e.what());
    }
}

std::string settings_record(const Settings& settings) {
    std::string out = "{";
    for (const auto& [key, value] : written_pairs(settings)) {
        if (out.size() > 1) out += ", ";
        append_quoted(out, key);
        out += ": ";
        append_quoted(out, value);
    }
    out += "}";
    return out;
}

}  // namespace vandrel
