#pragma once
// What each control of the window does, in a line or two, for its tooltip: one table,
// so the texts read together and stay consistent.

#include <QString>

namespace vandrel {

// The tooltip of the control with this visible text ("Start", "SP/min", ...); empty for
// a control without one.
QString tooltip_for(const QString& control_text);

}  // namespace vandrel
