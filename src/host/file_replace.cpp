#include "host/file_replace.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/text.h"

namespace vandrel {

namespace {

namespace fs = std::filesystem;

QString qt_path(const fs::path& path) {
    return QString::fromStdString(utf8_text(path));
}

[[noreturn]] void fail(const char* what, const fs::path& file, const QString& reason) {
    throw std::runtime_error(std::string(what) + " " + utf8_text(file) + ": " +
                             reason.toStdString());
}

// The nine rwx bits in Qt's terms (Qt maps the owner's bits to the file's owner).
QFileDevice::Permissions qt_permissions(fs::perms perms) {
    constexpr struct {
        fs::perms bit;
        QFileDevice::Permission qt;
    } BITS[] = {
        {fs::perms::owner_read, QFileDevice::ReadOwner},
        {fs::perms::owner_write, QFileDevice::WriteOwner},
        {fs::perms::owner_exec, QFileDevice::ExeOwner},
        {fs::perms::group_read, QFileDevice::ReadGroup},
        {fs::perms::group_write, QFileDevice::WriteGroup},
        {fs::perms::group_exec, QFileDevice::ExeGroup},
        {fs::perms::others_read, QFileDevice::ReadOther},
        {fs::perms::others_write, QFileDevice::WriteOther},
        {fs::perms::others_exec, QFileDevice::ExeOther},
    };
    QFileDevice::Permissions out;
    for (const auto& b : BITS) {
        if ((perms & b.bit) != fs::perms::none) out |= b.qt;
    }
    return out;
}

void open_for_replace(QSaveFile& out, const fs::path& file) {
    // Never fall back to writing the target in place when its folder refuses a new file.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) fail("cannot write", file, out.errorString());
}

// Flushes before committing: Qt 6.4's commit() renames the temporary file into place
// even when its own final flush fails part-way, which would leave a cut-off file.
void commit(QSaveFile& out, const fs::path& file) {
    if (!out.flush() || !out.commit()) fail("cannot write", file, out.errorString());
}

}  // namespace

void write_file_replacing(const fs::path& file, std::string_view bytes) {
    QSaveFile out(qt_path(file));
    open_for_replace(out, file);
    if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size())) {
        fail("cannot write", file, out.errorString());  // the temporary file goes with `out`
    }
    commit(out, file);
}

void copy_file_keeping_times(const fs::path& from, const fs::path& to) {
    // The source's times as they were before this copy read it.
    const QFileInfo source_info(qt_path(from));
    const QDateTime accessed = source_info.fileTime(QFileDevice::FileAccessTime);
    const QDateTime modified = source_info.fileTime(QFileDevice::FileModificationTime);
    std::error_code ec;
    const fs::perms perms = fs::status(from, ec).permissions();
    if (ec)
        throw std::runtime_error("cannot read " + utf8_text(from) + ": " + one_line(ec.message()));

    QFile in(qt_path(from));
    if (!in.open(QIODevice::ReadOnly)) fail("cannot read", from, in.errorString());
    QSaveFile out(qt_path(to));
    open_for_replace(out, to);
    constexpr qint64 CHUNK = 1 << 20;
    for (;;) {
        const QByteArray chunk = in.read(CHUNK);
        if (chunk.isEmpty()) {
            if (!in.atEnd()) fail("cannot read", from, in.errorString());
            break;
        }
        if (out.write(chunk) != chunk.size()) fail("cannot write", to, out.errorString());
    }
    // Permissions and times go onto the temporary file, so that the rename brings the
    // finished copy into place at once; the data is flushed first, or a later write
    // would move the modification time again.
    if (!out.flush()) fail("cannot write", to, out.errorString());
    if (!out.setPermissions(qt_permissions(perms)) ||
        !out.setFileTime(accessed, QFileDevice::FileAccessTime) ||
        !out.setFileTime(modified, QFileDevice::FileModificationTime)) {
        fail("cannot set the times and permissions of", to, out.errorString());
    }
    commit(out, to);
}

}  // namespace vandrel
