// The program's own pictures, drawn in code at their resource sizes: the program icon 128, the
// warning and question icon 146, the error icon 148, the check mark 141, the step arrow 142,
// the preview panes' background pictures (150 and 151, and 157 and 158 for displays of fewer
// than 15 bits per pixel) and the panes' toolbar strip 131 (play, pause, stop; 16 x 15 each), the
// main toolbar strip 128 and the small program icon 152.
#pragma once

#include <QPixmap>

QPixmap LoadResourceImage(unsigned id); // a null pixmap for an unknown id
// A toolbar's buttons, 16 x 15 each, side by side: the main toolbar 128 (open, save as, help
// topics) or the panes' 131. Null for another id.
QPixmap LoadToolbarStrip(unsigned id);

namespace ids
{
constexpr unsigned IDI_PROGRAM = 128;
constexpr unsigned IDR_MAIN_TOOLBAR = 128;
constexpr unsigned IDI_SMALL = 152;
constexpr unsigned IDR_PANE_TOOLBAR = 131;
constexpr unsigned IDB_CHECK = 141;
constexpr unsigned IDB_ARROW = 142;
constexpr unsigned IDI_WARNING = 146;
constexpr unsigned IDI_ERROR = 148;
constexpr unsigned IDB_SOURCE_PICTURE = 150;
constexpr unsigned IDB_CONVERTED_PICTURE = 151;
constexpr unsigned IDB_SOURCE_PICTURE_LOW = 157;
constexpr unsigned IDB_CONVERTED_PICTURE_LOW = 158;
} // namespace ids
