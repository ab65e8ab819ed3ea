// VandrelApp: the file list. Files come by drop, by the Open dialog or as the program's
// arguments; each has a row, which a run marks with its status and gain.

#include <QFileDialog>
#include <QFileInfo>
#include <QScrollBar>
#include <QTreeWidgetItem>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/output/targets.h"
#include "host/log.h"
#include "ui/file_list.h"
#include "ui/file_tree.h"
#include "ui/master_facts_probe.h"
#include "vandrel/vandrel_app.h"

namespace vandrel {

void VandrelApp::_auto_hide_tree_scrollbar(double first, double last) {
    // The bar's thumb already follows the tree; here it is only shown or hidden.
    files_band._tree_scrollbar->setVisible(!(first <= 0.0 && last >= 1.0));
}

void VandrelApp::_on_drop(const QStringList& paths) {
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir()) {
            const auto entries = folder_entries(path);
            if (!entries) {
                VANDREL_WARNING("drop stopped: cannot read folder %s", path.toStdString());
                return;
            }
            for (const QString& entry : *entries)
                _maybe_add_file(entry);
        } else {
            _maybe_add_file(path);
        }
    }
}

void VandrelApp::_add_arguments(const QStringList& paths) {
    _on_drop(paths);  // as if dropped: WAV files, and the WAV files of folders
}

void VandrelApp::_maybe_add_file(const QString& path) {
    if (!has_audio_extension(path)) return;
    if (files.contains(path)) return;
    // The same file under another spelling (relative, through a link, in other letters
    // on a volume that takes them as one name) is in the list too.
    const auto file = to_fs_path(path);
    const NameRule names;
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    for (const QString& listed : files) {
        const auto other = to_fs_path(listed);
        if (exists && std::filesystem::exists(other, ec) && names.same_entry(other, file)) {
            VANDREL_INFO("%s is already in the list as %s", path.toStdString(),
                         listed.toStdString());
            return;
        }
    }
    files.append(path);
    QTreeWidgetItem* row = files_band.file_tree->add_row(base_name(path));
    file_ids.append(row);
    if (!files_band._facts_probe) {
        files_band._facts_probe = new MasterFactsProbe(root);
        files_band._facts_probe->done = [this](quint64 serial, const QString& text) {
            _show_master_facts(serial, text);
        };
    }
    files_band._facts_probe->add(FileTree::row_serial(row), file);
}

void VandrelApp::_show_master_facts(quint64 row_serial, const QString& text) {
    for (QTreeWidgetItem* row : file_ids) {
        if (FileTree::row_serial(row) != row_serial) continue;
        row->setData(FileTree::FILE_COLUMN, FileTree::FACTS_ROLE, text);
        const QString result = row->toolTip(FileTree::GAIN_COLUMN);
        row->setToolTip(FileTree::FILE_COLUMN,
                        result.isEmpty() ? text : text + QStringLiteral("\n\n") + result);
        return;
    }
}

void VandrelApp::_open_files() {
    const QStringList chosen =
        dialogs.open_files_dialog
            ? dialogs.open_files_dialog()
            : QFileDialog::getOpenFileNames(root, QString(), files_band.open_folder,
                                            file_dialog_filter());
    VANDREL_DEBUG("Open Files dialog returned %d path(s)", chosen.size());
    if (!chosen.isEmpty()) files_band.open_folder = QFileInfo(chosen.front()).absolutePath();
    for (const QString& path : chosen)
        _maybe_add_file(path);
}

void VandrelApp::_remove_selected_files() {
    for (QTreeWidgetItem* row : files_band.file_tree->selectedItems()) {
        const auto index = file_ids.indexOf(row);
        if (index >= 0) {
            files.removeAt(index);
            file_ids.removeAt(index);
        }
        delete row;
    }
}

void VandrelApp::_clear_files() {
    files.clear();
    file_ids.clear();
    files_band.file_tree->clear();
    if (files_band._facts_probe) files_band._facts_probe->clear();
    _clear_results();
}

void VandrelApp::_mark_file(std::size_t index, std::optional<QString> status,
                            std::optional<QString> gain) {
    if (index >= static_cast<std::size_t>(file_ids.size())) return;
    QTreeWidgetItem* row = file_ids[static_cast<qsizetype>(index)];
    if (status) {
        row->setText(FileTree::STATUS_COLUMN, *status);
        row->setToolTip(FileTree::STATUS_COLUMN, *status);  // whole, however narrow the column
    }
    if (gain) row->setText(FileTree::GAIN_COLUMN, *gain);
}

}  // namespace vandrel
