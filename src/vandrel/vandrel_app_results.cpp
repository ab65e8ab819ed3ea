// VandrelApp: the last run's results. Each row's figures as its tooltip, the results
// band for the selected row or the whole run, and the report: saved, copied, and the
// folder of the copies shown.

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidgetItem>
#include <QUrl>
#include <utility>

#include "engine/batch_run.h"
#include "host/file_replace.h"
#include "host/log.h"
#include "host/text.h"
#include "report/run_report.h"
#include "ui/clip_map_strip.h"
#include "ui/file_list.h"
#include "ui/file_tree.h"
#include "ui/palette.h"
#include "ui/results_text.h"
#include "vandrel/vandrel_app.h"

namespace vandrel {
namespace {

// A dot in the accent colour: the mark of the file that sets the album gain.
QIcon album_gain_marker() {
    QPixmap dot(8, 8);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(ACCENT));
    painter.drawEllipse(QRectF(0.5, 0.5, 7.0, 7.0));
    return QIcon(dot);
}

}  // namespace

void VandrelApp::_show_results(std::shared_ptr<const RunRequest> request,
                               std::shared_ptr<const RunOutcome> outcome) {
    _results_request = std::move(request);
    _results = std::move(outcome);
    // Each file that sets the album gain gets a dot before its name.
    for (std::size_t i = 0; i < _results->files.size() && i < _run_rows.size(); ++i) {
        if (!_results->files[i].sets_album_gain) continue;
        for (QTreeWidgetItem* row : file_ids) {
            if (FileTree::row_serial(row) == _run_rows[i])
                row->setIcon(FileTree::FILE_COLUMN, album_gain_marker());
        }
    }
    for (std::size_t i = 0; i < _results->files.size() && i < _run_rows.size(); ++i) {
        for (QTreeWidgetItem* row : file_ids) {
            if (FileTree::row_serial(row) != _run_rows[i]) continue;
            const QString result = file_result_text(_results->files[i]);
            if (result.isEmpty()) break;
            row->setToolTip(FileTree::FILE_COLUMN, result);
            row->setToolTip(FileTree::GAIN_COLUMN, result);
            row->setToolTip(FileTree::STATUS_COLUMN,
                            row->text(FileTree::STATUS_COLUMN) + QStringLiteral("\n") + result);
            break;
        }
    }
    _save_report_btn->setEnabled(true);
    _copy_report_btn->setEnabled(true);
    _show_folder_btn->setEnabled(_written_folder().has_value());
    _update_results();
}

void VandrelApp::_update_results() {
    clip_map_strip->clear();
    clip_map_strip->hide();
    if (!_results) {
        results_label->clear();
        return;
    }
    const auto selected = file_tree->selectedItems();
    if (selected.size() == 1) {
        const quint64 serial = FileTree::row_serial(selected.front());
        for (std::size_t i = 0; i < _run_rows.size() && i < _results->files.size(); ++i) {
            if (_run_rows[i] != serial) continue;
            const QString name = selected.front()->text(FileTree::FILE_COLUMN);
            const FileOutcome& file = _results->files[i];
            QString worst;
            if (file.clip_map_at_zero) {
                worst = file.clip_map_at_zero->clean()
                            ? QStringLiteral("No overs at 0 dB")
                            : worst_passages_text(*file.clip_map_at_zero) +
                                  QStringLiteral(" (at 0 dB)");
            }
            const QString result = file_band_text(name, file, worst);
            if (!result.isEmpty()) {
                results_label->setText(result);
                if (file.clip_map_at_zero || file.clip_map_delivered) {
                    clip_map_strip->set_maps(file.clip_map_at_zero, file.clip_map_delivered);
                    clip_map_strip->show();
                }
                return;
            }
        }
    }
    results_label->setText(run_summary_text(*_results_request, *_results));
}

std::optional<std::filesystem::path> VandrelApp::_written_folder() const {
    if (!_results) return std::nullopt;
    for (const FileOutcome& f : _results->files) {
        if (f.output) return f.output->parent_path();
    }
    return std::nullopt;
}

void VandrelApp::_save_report() {
    if (!_results) return;
    const QString name = save_report_dialog
                             ? save_report_dialog()
                             : QFileDialog::getSaveFileName(
                                   root, QStringLiteral("Save Report"), open_folder,
                                   QStringLiteral("JSON (*.json);;CSV (*.csv);;TSV (*.tsv)"));
    if (name.isEmpty()) return;
    const QString ending = QFileInfo(name).suffix().toLower();
    report::Format format = report::Format::json;
    if (ending == QStringLiteral("csv")) format = report::Format::csv;
    if (ending == QStringLiteral("tsv")) format = report::Format::tsv;
    if (ending == QStringLiteral("txt")) format = report::Format::table;
    const std::filesystem::path target = to_fs_path(name);
    try {
        write_file_replacing(target, report::run_report_text(*_results_request, *_results, format));
        VANDREL_INFO("report saved -- %s", target);
        _set_progress_text(QStringLiteral("Report saved: %1").arg(name));
    } catch (const std::exception& e) {
        VANDREL_ERROR_DETAILS("failed to save the report to %s", target);
        _set_progress_text(QStringLiteral("Report not saved: %1").arg(QString::fromUtf8(e.what())));
    }
}

void VandrelApp::_copy_report() {
    if (!_results) return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(
        report::run_report_text(*_results_request, *_results, report::Format::table)));
}

void VandrelApp::_show_folder() {
    const auto folder = _written_folder();
    if (!folder) return;
    const QString path = QString::fromStdString(utf8_text(*folder));
    if (open_folder_action) {
        open_folder_action(path);
    } else {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
}

}  // namespace vandrel
