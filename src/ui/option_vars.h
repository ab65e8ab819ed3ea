#pragma once
// The window's option values. Each is observable: every write, by code or by the user's
// typing, reaches its change notification when it has one.

#include <QObject>
#include <QString>
#include <functional>
#include <utility>

class QLineEdit;

namespace vandrel {

// A value kept by the window (a mode, a switch, the progress fraction).
template <class T>
class OptionVar {
public:
    explicit OptionVar(T initial = T{}) : value_(initial) {}

    const T& get() const { return value_; }
    void set(T value) {
        value_ = std::move(value);
        if (on_write_) on_write_();
    }
    void on_write(std::function<void()> notify) { on_write_ = std::move(notify); }

private:
    T value_;
    std::function<void()> on_write_;
};

using BoolVar = OptionVar<bool>;

// A text that an entry shows and edits; without an entry it is kept here. Bound to an
// entry, the entry holds the text, so typing and set() are the same write.
class TextVar {
public:
    explicit TextVar(QString initial = {}) : value_(std::move(initial)) {}
    ~TextVar();
    TextVar(const TextVar&) = delete;
    TextVar& operator=(const TextVar&) = delete;

    // The entry takes the current text.
    void bind(QLineEdit* entry);
    QString get() const;
    void set(const QString& text);
    void on_write(std::function<void()> notify) { on_write_ = std::move(notify); }

private:
    void notify() const {
        if (on_write_) on_write_();
    }

    QLineEdit* entry_ = nullptr;
    QMetaObject::Connection typed_;
    QString value_;
    std::function<void()> on_write_;
};

}  // namespace vandrel
