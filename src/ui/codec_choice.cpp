#include "ui/codec_choice.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "toolchain/codecs.h"
#include "ui/looks.h"
#include "ui/palette.h"

namespace vandrel {
namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The codecs of `roles` that have `role`, in known_codecs()'s order.
std::vector<std::string> names_in(const std::map<std::string, CodecRole, std::less<>>& roles,
                                  CodecRole role) {
    std::vector<std::string> names;
    for (const Codec& c : known_codecs()) {
        const auto it = roles.find(c.name);
        if (it != roles.end() && it->second == role) names.push_back(c.name);
    }
    return names;
}

std::map<std::string, CodecRole, std::less<>> roles_of(const CodecPlan& choice) {
    std::map<std::string, CodecRole, std::less<>> roles;
    for (const auto& name : choice.checked)
        roles[name] = CodecRole::checked;
    for (const auto& name : choice.searched)
        roles[name] = CodecRole::searched;
    return roles;
}

CodecPlan choice_of(const std::map<std::string, CodecRole, std::less<>>& roles) {
    return {names_in(roles, CodecRole::searched), names_in(roles, CodecRole::checked)};
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QString joined(const std::vector<std::string>& names) {
    QStringList list;
    for (const auto& n : names)
        list << q(n);
    return list.join(QStringLiteral(", "));
}

QPushButton* make_role_button(const QString& text) {
    auto* button = new QPushButton(text);
    button->setFixedSize(54, 20);
    button->setFont(ui_font(10));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

CodecRole codec_role(const CodecPlan& choice, std::string_view codec) {
    if (contains(choice.searched, codec)) return CodecRole::searched;
    if (contains(choice.checked, codec)) return CodecRole::checked;
    return CodecRole::off;
}

CodecPlan with_codec_role(const CodecPlan& choice, std::string_view codec, CodecRole role) {
    if (find_codec(codec) == nullptr) return choice;
    auto roles = roles_of(choice);
    roles[std::string(codec)] = role;
    CodecPlan changed = choice_of(roles);
    return changed.searched.empty() ? choice : changed;
}

CodecPlan codec_choice_from(const std::vector<std::string>& searched,
                            const std::vector<std::string>& checked,
                            std::vector<std::string>& skipped) {
    std::map<std::string, CodecRole, std::less<>> roles;
    const auto take = [&](const std::vector<std::string>& names, CodecRole role) {
        for (const auto& name : names) {
            if (find_codec(name) == nullptr) {
                skipped.push_back("\"" + name + "\" is no codec");
            } else if (const auto it = roles.find(name); it != roles.end()) {
                if (it->second != role) {
                    skipped.push_back(name + " is both searched and checked; it is searched");
                } else {
                    skipped.push_back(name + " is named twice");
                }
            } else {
                roles[name] = role;
            }
        }
    };
    take(searched, CodecRole::searched);
    take(checked, CodecRole::checked);
    if (names_in(roles, CodecRole::searched).empty()) {
        skipped.push_back(std::string("no codec left to search; ") + CODEC_AAC + " is searched");
        roles[CODEC_AAC] = CodecRole::searched;
    }
    return choice_of(roles);
}

std::map<std::string, std::string> codec_problems(const std::string& ffmpeg) {
    std::map<std::string, std::string> problems;
    for (const Codec& c : known_codecs()) {
        if (c.name == CODEC_AAC) continue;
        if (auto problem = codec_problem(c, ffmpeg)) problems[c.name] = *problem;
    }
    return problems;
}

QString codec_choice_text(const CodecPlan& choice) {
    QString text = QStringLiteral("Search: ") + joined(choice.searched);
    if (!choice.checked.empty()) text += QStringLiteral(" \u00B7 Check: ") + joined(choice.checked);
    return text;
}

CodecChoicePopup::CodecChoicePopup(QWidget* parent) : QFrame(parent, Qt::Popup) {
    setObjectName(QStringLiteral("codec_popup"));
    setStyleSheet(QStringLiteral("QFrame#codec_popup { background: %1; border: 1px solid %2; }")
                      .arg(QLatin1String(BG_FRAME), QLatin1String(WHITE_DARK)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(4);
    column->addWidget(make_label(QStringLiteral("CODECS"), TEXT, 11, true));
    column->addWidget(make_label(QStringLiteral("Search: every gain must pass its decode \u00B7 "
                                                "Check: only the gain found"),
                                 TEXT_DIM, 10));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    int r = 0;
    for (const Codec& c : known_codecs()) {
        Row row{c.name, make_label(q(c.name), TEXT, 11, true),
                make_role_button(QStringLiteral("Search")),
                make_role_button(QStringLiteral("Check"))};
        auto* title = make_label(q(c.title), TEXT_DIM, 10);
        title->setToolTip(q(c.settings()));
        grid->addWidget(row.name, r, 0);
        grid->addWidget(title, r, 1);
        grid->addWidget(row.search, r, 2);
        grid->addWidget(row.check, r, 3);
        const std::string name = c.name;
        QObject::connect(row.search, &QPushButton::clicked, this, [this, name] {
            const bool lit = codec_role(shown_, name) == CodecRole::searched;
            if (on_role) on_role(name, lit ? CodecRole::off : CodecRole::searched);
        });
        QObject::connect(row.check, &QPushButton::clicked, this, [this, name] {
            const bool lit = codec_role(shown_, name) == CodecRole::checked;
            if (on_role) on_role(name, lit ? CodecRole::off : CodecRole::checked);
        });
        rows_.push_back(row);
        ++r;
    }
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    show_choice(shown_);
    show_problems({});
}

void CodecChoicePopup::show_choice(const CodecPlan& choice) {
    shown_ = choice;
    for (const Row& row : rows_) {
        const CodecRole role = codec_role(choice, row.codec);
        row.search->setStyleSheet(toggle_look(role == CodecRole::searched, true, 3));
        row.check->setStyleSheet(toggle_look(role == CodecRole::checked, true, 3));
        const bool only_search = role == CodecRole::searched && choice.searched.size() == 1;
        row.search->setToolTip(
            only_search ? QStringLiteral("The one codec searched: search another to turn it off")
                        : QStringLiteral("Every gain must pass %1's decode").arg(q(row.codec)));
        row.check->setToolTip(
            QStringLiteral("Check %1's decode at the gain found only").arg(q(row.codec)));
    }
}

void CodecChoicePopup::show_problems(const std::map<std::string, std::string>& problems) {
    for (const Row& row : rows_) {
        const auto it = problems.find(row.codec);
        const bool usable = it == problems.end();
        row.name->setStyleSheet(label_look(usable ? TEXT : ERR_RED));
        row.name->setToolTip(usable ? q(codec_named(row.codec).settings())
                                    : QStringLiteral("Not usable here: %1").arg(q(it->second)));
    }
}

void CodecChoicePopup::open_below(QWidget* anchor) {
    adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height() + 2));
    // Kept on the anchor's window where the window is narrow.
    const QWidget* window = anchor->window();
    const int right = window->mapToGlobal(QPoint(window->width(), 0)).x();
    at.setX(std::max(window->mapToGlobal(QPoint(0, 0)).x(), std::min(at.x(), right - width())));
    move(at);
    show();
}

const CodecChoicePopup::Row* CodecChoicePopup::row_of(std::string_view codec) const {
    for (const Row& row : rows_) {
        if (row.codec == codec) return &row;
    }
    return nullptr;
}

QPushButton* CodecChoicePopup::search_button(std::string_view codec) const {
    const Row* row = row_of(codec);
    return row != nullptr ? row->search : nullptr;
}

QPushButton* CodecChoicePopup::check_button(std::string_view codec) const {
    const Row* row = row_of(codec);
    return row != nullptr ? row->check : nullptr;
}

QLabel* CodecChoicePopup::name_label(std::string_view codec) const {
    const Row* row = row_of(codec);
    return row != nullptr ? row->name : nullptr;
}

}  // namespace vandrel
