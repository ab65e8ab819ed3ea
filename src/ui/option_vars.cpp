#include "ui/option_vars.h"

#include <QLineEdit>

namespace vandrel {

void TextVar::bind(QLineEdit* entry) {
    entry_ = entry;
    entry_->setText(value_);
    typed_ = QObject::connect(entry_, &QLineEdit::textChanged, entry_, [this] { notify(); });
}

TextVar::~TextVar() {
    QObject::disconnect(typed_);
}

QString TextVar::get() const {
    return entry_ != nullptr ? entry_->text() : value_;
}

void TextVar::set(const QString& text) {
    if (entry_ == nullptr) {
        value_ = text;
        notify();
    } else if (entry_->text() != text) {
        entry_->setText(text);  // textChanged notifies
    } else {
        notify();  // a write of the same text still counts as a write
    }
}

}  // namespace vandrel
