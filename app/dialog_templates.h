// The program's dialog templates, in dialog units of the template font (Arial 8). A unit is a
// quarter of the font's average character width across and an eighth of its height down: 6/4
// and 13/8 pixels at 96 dpi, growing with the dpi as the font does.
#pragma once

#include <QRect>

#include <vector>

enum class ControlKind {
    GroupBox,
    RadioButton,  // automatic, multi-line
    Text,         // a left-aligned static text
    BitmapStatic, // a picture centred in its rectangle
    Icon,         // the program icon
    EtchedFrame,  // an etched, sunken frame
    PushButton,
    ProgressBar,  // with a border
    ReadOnlyEdit, // read-only, borderless, right-aligned
    RightText,    // a right-aligned static text
    SunkenText,   // a centred static text in a sunken frame
    BlackRect,    // a black rectangle
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    QRect dlu;
    bool firstOfGroup = false;
};

struct DialogTemplate {
    unsigned id;
    QSize dlu;
    bool caption; // a pop-up with caption, else a caption-less child
    std::vector<ControlTemplate> controls;
};

constexpr unsigned IDD_ABOUT = 100;
constexpr unsigned IDD_VIEW = 101;
constexpr unsigned IDD_PANE = 103;
constexpr unsigned IDD_PROGRESS = 135;
constexpr unsigned IDD_SETTINGS = 136;

// Null for an id without a template.
const DialogTemplate* FindDialogTemplate(unsigned id);

// A rectangle of dialog units in pixels on a display of the given dpi; every edge is mapped and
// rounded on its own, as the system maps dialog rectangles.
QRect DluToPixels(const QRect& dlu, int dpiX, int dpiY);
QSize DluToPixels(const QSize& dlu, int dpiX, int dpiY);
