#pragma once
// A thin strip of where a file's decodes clip: the 0 dB decode's clip map above, the
// delivered decode's below, one lane per channel, time left to right over a m:ss axis.
// A bin with inter-sample overs is drawn in one colour, one with sample-peak overs in
// another over it (the same meaning as the command line's SVG); hovering a bin names
// its time range, channel, counts and peak.

#include <QString>
#include <QWidget>
#include <optional>

#include "engine/clip_map.h"

class QPainter;

namespace vandrel {

// The three worst passages on one line ("Worst: 1:23.4 (0.8 s, ch 1, +0.61 dBTP) · ..."),
// for the results band; empty for a clean map.
QString worst_passages_text(const ClipMap& map);

class ClipMapStrip : public QWidget {
public:
    static constexpr int HEIGHT = 44;

    enum class Decode { AtZero, Delivered };

    // A bin of one channel of one of the two maps.
    struct Hit {
        Decode decode = Decode::AtZero;
        int channel = 0;  // 0-based
        int bin = 0;
        friend bool operator==(const Hit&, const Hit&) = default;
    };

    explicit ClipMapStrip(QWidget* parent = nullptr);

    // A missing map leaves its half empty and dim; both missing, the strip is blank.
    void set_maps(std::optional<ClipMap> at_zero, std::optional<ClipMap> delivered);
    void clear();

    // The bin under `pos` (widget coordinates), if it lies on a lane of a map shown. Where
    // several narrow bins share a column, the one with the highest over is taken.
    std::optional<Hit> hit_at(QPoint pos) const;
    // The tooltip for `pos`: the decode, time range, channel, over counts and peak of the
    // bin there; empty off the lanes and on a bin without overs.
    QString tooltip_at(QPoint pos) const;

    // Where a half's lanes lie: time runs across its width, channels stack down it.
    QRect lanes_rect(Decode decode) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const std::optional<ClipMap>& map_of(Decode decode) const {
        return decode == Decode::AtZero ? at_zero_ : delivered_;
    }
    // The seconds the strip's width stands for: the longer of the two maps, so that a
    // column is the same moment in both halves.
    double span_seconds() const;
    // The lane of `channel` within `half` (channels stacked top to bottom).
    static QRect lane_rect(const QRect& half, int channel, int channels);
    // The columns of `bin`: first and last pixel x, at least one pixel wide.
    std::pair<int, int> bin_columns(const ClipMap& map, const QRect& half, int bin) const;
    void paint_half(QPainter& p, Decode decode) const;
    void paint_axis(QPainter& p) const;

    std::optional<ClipMap> at_zero_;
    std::optional<ClipMap> delivered_;
};

}  // namespace vandrel
