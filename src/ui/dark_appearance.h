#pragma once
// The toolkit's dark appearance: what the window does not colour itself (dialogs, menus,
// the selection in an entry) follows a dark palette with a blue accent.

class QApplication;

namespace vandrel {

void apply_dark_appearance(QApplication& app);

}  // namespace vandrel
