#pragma once
// Where the window saves a run's report: the Save dialog's filters, the ending a chosen
// filter puts on a bare name, and the folder and name the dialog suggests.

#include <QString>
#include <QStringList>

namespace vandrel {

// What the user chose in the Save dialog: the name typed and the filter selected.
struct ReportChoice {
    QString name;  // empty: cancelled
    QString filter;
};

// The Save dialog's filters, JSON first ("JSON (*.json)", "CSV (*.csv)", "TSV (*.tsv)").
QStringList report_filters();

// `name` as the report is written: a name without a report ending (.json, .csv, .tsv,
// .txt, in any case) gets the ending of `filter` (one of report_filters(); JSON when
// it names none); "mix.v2" with CSV becomes "mix.v2.csv".
QString report_name_with_ending(const QString& name, const QString& filter);

// Where the dialog opens: `folder` (the copies' folder, else the first source's) joined
// with "<folder's name> report.json"; "Vandrel report.json" in the current folder when
// `folder` is empty.
QString suggested_report_path(const QString& folder);

}  // namespace vandrel
