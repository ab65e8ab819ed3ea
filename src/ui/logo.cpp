#include "ui/logo.h"

#include <system_error>

#include "host/app_paths.h"
#include "ui/file_list.h"

namespace vandrel {
namespace {

QPixmap square(const QImage& logo, int side) {
    // Qt's smooth scaling stands in for a Lanczos filter: both average every source pixel
    // that a target pixel covers when shrinking.
    return QPixmap::fromImage(
        logo.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

std::filesystem::path logo_path() {
    return resource_dir().value_or(application_dir()) / "ql_logo.png";
}

std::optional<QImage> load_logo(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    QImage image(from_fs_path(path));
    if (image.isNull()) return std::nullopt;
    return image;
}

QList<QPixmap> icon_images(const QImage& logo) {
    QList<QPixmap> images;
    for (const int side : ICON_SIZES)
        images << square(logo, side);
    return images;
}

QPixmap header_logo(const QImage& logo) {
    return square(logo, 24);
}

}  // namespace vandrel
