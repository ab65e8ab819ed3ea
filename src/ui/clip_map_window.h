#pragma once
// A window of its own for one file's clip maps: the 0 dB decode above the delivered one,
// each channel at full height, zoom and scroll in time, the bins' figures on hover, the
// worst passages of each decode (a double click on one zooms to it), and the file's SVG
// picture saved as the command line writes it.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "engine/clip_map.h"

class QLabel;
class QListWidget;
class QPushButton;
class QScrollBar;

namespace vandrel {

class ClipMapStrip;

// The maps of one file of a run, and what its picture is drawn with.
struct ClipMapFile {
    QString name;    // the file's name
    QString source;  // the file's path, its picture's title: the picture is suggested beside it
    std::optional<ClipMap> at_zero;
    std::optional<ClipMap> delivered;
    std::optional<double> gain_db;  // the gain of the delivered decode
    double ceiling_db = 0.0;
};

class ClipMapWindow : public QWidget {
public:
    explicit ClipMapWindow(QWidget* parent = nullptr);

    void show_file(ClipMapFile file);
    const ClipMapFile& file() const { return file_; }

    // The file's SVG picture: the bytes `vandrel-cli run --clip-map` writes for it.
    std::string svg() const;
    // Saves svg() where the user chooses; says how it went in the window's note line.
    void save_svg();
    // Replaceable so that tests answer for the user: the path to save to, the dialog
    // opening at `suggested`; empty: cancelled.
    std::function<QString(const QString& suggested)> save_dialog;

    ClipMapStrip* strip() const { return strip_; }
    QListWidget* passages() const { return passages_; }
    QLabel* note() const { return note_; }
    QScrollBar* scrollbar() const { return scroll_; }

    // Zooms by `factor` around the view's middle; shows the whole file; shows `seconds`
    // from `start`.
    void zoom(double factor);
    void show_all();
    void show_stretch(double start, double seconds);

private:
    void sync_scrollbar();

    ClipMapFile file_;
    QLabel* title_ = nullptr;
    ClipMapStrip* strip_ = nullptr;
    QScrollBar* scroll_ = nullptr;
    QListWidget* passages_ = nullptr;
    QLabel* note_ = nullptr;
    bool syncing_ = false;
};

}  // namespace vandrel
