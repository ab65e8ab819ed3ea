#include "ui/file_list.h"

#include <QFile>
#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vandrel {
namespace {

bool is_separator(QChar c, std::string_view platform) {
    return c == QLatin1Char('/') || (platform == PLATFORM_WINDOWS && c == QLatin1Char('\\'));
}

}  // namespace

QString file_dialog_filter() {
    QStringList parts;
    for (const auto& f : SUPPORTED_FORMATS)
        parts << QStringLiteral("%1 (%2)").arg(QLatin1String(f.label), QLatin1String(f.pattern));
    return parts.join(QStringLiteral(";;"));
}

QString base_name(const QString& path, std::string_view platform) {
    for (qsizetype i = path.size(); i > 0; --i) {
        if (is_separator(path[i - 1], platform)) return path.mid(i);
    }
    if (platform == PLATFORM_WINDOWS && path.size() >= 2 && path[1] == QLatin1Char(':')) {
        return path.mid(2);  // "C:name" is relative to drive C's folder
    }
    return path;
}

QString extension_of(const QString& path, std::string_view platform) {
    const QString name = base_name(path, platform);
    qsizetype first = 0;
    while (first < name.size() && name[first] == QLatin1Char('.'))
        ++first;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < first) return {};
    return name.mid(dot).toLower();
}

bool has_audio_extension(const QString& path, std::string_view platform) {
    return AUDIO_EXTENSIONS.contains(extension_of(path, platform));
}

QString join_path(const QString& folder, const QString& name, std::string_view platform) {
    if (folder.isEmpty()) return name;
    const QChar last = folder.back();
    const bool ends_open =
        is_separator(last, platform) || (platform == PLATFORM_WINDOWS && folder.size() == 2 &&
                                         last == QLatin1Char(':'));  // "D:" + "x" is "D:x"
    if (ends_open) return folder + name;
    return folder + (platform == PLATFORM_WINDOWS ? QLatin1Char('\\') : QLatin1Char('/')) + name;
}

std::optional<QStringList> folder_entries(const QString& folder, std::string_view platform) {
    std::error_code ec;
    std::filesystem::directory_iterator it(to_fs_path(folder), ec);
    if (ec) return std::nullopt;
    std::vector<std::pair<std::u32string, QString>> names;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        const QString name = from_fs_path(it->path().filename());
        names.emplace_back(name.toStdU32String(), name);
    }
    if (ec) return std::nullopt;
    std::sort(names.begin(), names.end());
    QStringList paths;
    for (const auto& [key, name] : names)
        paths << join_path(folder, name, platform);
    return paths;
}

std::filesystem::path to_fs_path(const QString& path) {
#if defined(_WIN32)
    return std::filesystem::path(path.toStdWString());
#else
    const QByteArray bytes = QFile::encodeName(path);
    return std::filesystem::path(
        std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
#endif
}

QString from_fs_path(const std::filesystem::path& path) {
#if defined(_WIN32)
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

}  // namespace vandrel
