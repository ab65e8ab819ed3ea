/*
 * Works out names and paths for saving a report, as text only: nothing here opens or writes a
 * file. The ending in a name decides first, and the dialog's filter counts only when the name has
 * no known ending.
 */
#include "ui/report_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace vandrel {
namespace {

// The ending a filter such as "CSV (*.csv)" names, without its dot.
QString filter_ending(const QString& filter) {
    // Captures the word after the first "*."; "All (*.*)" has no word there, so it falls back to
    // json.
    static const QRegularExpression pattern(QStringLiteral(R"(\*\.(\w+))"));
    const auto match = pattern.match(filter);
    return match.hasMatch() ? match.captured(1).toLower() : QStringLiteral("json");
}

bool has_report_ending(const QString& name) {
    // suffix() is what follows the last dot, so "mix.v2" yields "v2", which is no report ending.
    const QString ending = QFileInfo(name).suffix().toLower();
    for (const char* known : {"json", "csv", "tsv", "txt"})
        if (ending == QLatin1String(known)) return true;
    return false;
}

}  // namespace

QStringList report_filters() {
    return {QStringLiteral("JSON (*.json)"), QStringLiteral("CSV (*.csv)"),
            QStringLiteral("TSV (*.tsv)")};
}

QString report_name_with_ending(const QString& name, const QString& filter) {
    // An empty name stands for a cancelled dialog and must stay empty, not become ".json".
    if (name.isEmpty() || has_report_ending(name)) return name;
    return name + QLatin1Char('.') + filter_ending(filter);
}

// For "/music/Blue/ADM" the title is taken from the parent, giving "/music/Blue/ADM/Blue
// report.json": only the name changes, the folder stays.
QString suggested_report_path(const QString& folder) {
    if (folder.isEmpty()) return QStringLiteral("Vandrel report.json");
    QString title = QFileInfo(folder).fileName();
    // The copies' folder "ADM" says less than the album's folder above it.
    if (title.compare(QLatin1String("ADM"), Qt::CaseInsensitive) == 0)
        title = QFileInfo(QFileInfo(folder).absolutePath()).fileName();
    // A root folder such as "/" has no name of its own.
    if (title.isEmpty()) title = QStringLiteral("Vandrel");
    return QDir(folder).filePath(title + QStringLiteral(" report.json"));
}

}  // namespace vandrel
