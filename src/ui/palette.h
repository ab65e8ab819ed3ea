#pragma once
// The window's colours: nine named constants and the three literals of the look.

namespace vandrel {

inline constexpr const char* BG = "#1F1F1F";            // window, entries, headings, dark texts
inline constexpr const char* BG_FRAME = "#2E2E2E";      // sections, panels, the file tree
inline constexpr const char* TEXT = "#F3E2D4";          // titles, entry and tree texts
inline constexpr const char* TEXT_DIM = "#BBBABB";      // secondary texts, light buttons
inline constexpr const char* WHITE_DARK = "#6F6D6A";    // borders, placeholders, Cancel
inline constexpr const char* ACCENT = "#F3E2D4";        // Start, the bar, active toggles
inline constexpr const char* ACCENT_HOVER = "#D4C4B0";  // Start/Cancel hover, dry-run hover
inline constexpr const char* OK_GREEN = "#7CB07C";      // encoder usable
inline constexpr const char* ERR_RED = "#C07C7C";       // encoder not usable

inline constexpr const char* WHITE = "#FFFFFF";            // the title, a selected row's text
inline constexpr const char* SELECTED_ROW_BG = "#4A4A4A";  // a selected row's background
inline constexpr const char* NO_FILL = "transparent";      // shows the parent's colour

}  // namespace vandrel
