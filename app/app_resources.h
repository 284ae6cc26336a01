// The program's own pictures, drawn in code at their resource sizes: the program icon 128, the
// warning and question icon 146, the error icon 148, the check mark 141 and the step arrow 142.
#pragma once

#include <QPixmap>

QPixmap LoadResourceImage(unsigned id); // a null pixmap for an unknown id

namespace ids
{
constexpr unsigned IDI_PROGRAM = 128;
constexpr unsigned IDB_CHECK = 141;
constexpr unsigned IDB_ARROW = 142;
constexpr unsigned IDI_WARNING = 146;
constexpr unsigned IDI_ERROR = 148;
} // namespace ids
