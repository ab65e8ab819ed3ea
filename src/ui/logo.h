#pragma once
// The program's logo: the window icon in seven square sizes and the header's small copy.

#include <QImage>
#include <QList>
#include <QPixmap>
#include <filesystem>
#include <optional>

namespace vandrel {

// "ql_logo.png" in the resource directory, or beside the executable when the program
// does not run packaged.
std::filesystem::path logo_path();

// The logo when the file exists and reads as an image; nothing otherwise.
std::optional<QImage> load_logo(const std::filesystem::path& path = logo_path());

// The icon sizes, in order.
inline constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

// The logo stretched to each square of ICON_SIZES, whatever its own proportions.
QList<QPixmap> icon_images(const QImage& logo);

// The header's copy: 24 x 24.
QPixmap header_logo(const QImage& logo);

}  // namespace vandrel
