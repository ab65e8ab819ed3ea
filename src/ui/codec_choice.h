#pragma once
// Which codecs the next run asks about: those whose decodes every gain must pass
// (searched) and those only checked at the gain found. Changes of the choice, and the
// small popup of the delivery band where the user makes it: a row per codec with a
// Search and a Check button.

#include <QFrame>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec_plan.h"

class QGridLayout;
class QLabel;
class QPushButton;

namespace vandrel {

enum class CodecRole { off, searched, checked };

// The window's choice is a CodecPlan whose lists keep the order of known_codecs(), no
// codec in both, at least one codec searched; by default the platform's AAC alone.

CodecRole codec_role(const CodecPlan& choice, std::string_view codec);

// `choice` with `codec` in `role`; `choice` itself when that would leave no codec searched
// or `codec` is unknown.
CodecPlan with_codec_role(const CodecPlan& choice, std::string_view codec, CodecRole role);

// The choice that a settings file's two lists name. A name that is no codec's, or one
// named before, is skipped and said in `skipped` ("\"wma\" is no codec"); a codec in both
// lists is searched; when no codec is left to search, the platform's AAC is.
CodecPlan codec_choice_from(const std::vector<std::string>& searched,
                            const std::vector<std::string>& checked,
                            std::vector<std::string>& skipped);

// The problem of each codec but the platform's AAC that `ffmpeg` cannot do, by name.
std::map<std::string, std::string> codec_problems(const std::string& ffmpeg);

// The choice in a line: "Search: aac, mp3 · Check: opus" (no "Check" part without one).
QString codec_choice_text(const CodecPlan& choice);

// The popup: a row per known codec (its name, its title, Search and Check), each button in
// the toggle look of its role. A press asks `on_role` for the codec's new role: pressing
// the lit button turns the codec off. A codec this ffmpeg cannot do shows its name in red
// and why in its tooltip.
class CodecChoicePopup : public QFrame {
public:
    explicit CodecChoicePopup(QWidget* parent = nullptr);

    void show_choice(const CodecPlan& choice);
    void show_problems(const std::map<std::string, std::string>& problems);
    // Opens below `anchor`.
    void open_below(QWidget* anchor);

    std::function<void(const std::string& codec, CodecRole role)> on_role;

    QPushButton* search_button(std::string_view codec) const;
    QPushButton* check_button(std::string_view codec) const;
    QLabel* name_label(std::string_view codec) const;

private:
    struct Row {
        std::string codec;
        QLabel* name;
        QPushButton* search;
        QPushButton* check;
    };
    const Row* row_of(std::string_view codec) const;

    std::vector<Row> rows_;
    CodecPlan shown_;
};

}  // namespace vandrel
