#include "host/text_encoding.h"

#include <QString>
#include <QStringDecoder>

#include "host/text.h"

namespace vandrel {

namespace {

std::string decoded(QStringDecoder::Encoding encoding, std::string_view bytes) {
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    const QString text =
        decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return text.toStdString();
}

}  // namespace

std::string utf8_of_text_file(std::string_view bytes) {
    constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
    constexpr std::string_view UTF16LE_BOM = "\xFF\xFE";
    constexpr std::string_view UTF16BE_BOM = "\xFE\xFF";
    if (bytes.starts_with(UTF8_BOM)) return std::string(bytes.substr(UTF8_BOM.size()));
    if (bytes.starts_with(UTF16LE_BOM))
        return decoded(QStringDecoder::Utf16LE, bytes.substr(UTF16LE_BOM.size()));
    if (bytes.starts_with(UTF16BE_BOM))
        return decoded(QStringDecoder::Utf16BE, bytes.substr(UTF16BE_BOM.size()));
    if (is_utf8(bytes)) return std::string(bytes);
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

}  // namespace vandrel
