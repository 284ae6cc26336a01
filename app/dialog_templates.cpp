/*
 * Holds the dialogs' layouts as a table in dialog units and turns those units into pixels for a
 * given dpi. FindDialogTemplate gives a layout by dialog id, and the DluToPixels overloads convert
 * rectangles and sizes through MapX and MapY. Control ids are unique only within one template:
 * 1053 is a bitmap in IDD_PROGRESS and a radio button in IDD_SETTINGS.
 */
#include "app/dialog_templates.h"

#include <cmath>

namespace
{

// Base units of Arial 8 at 96 dpi, in pixels: average character width and height.
constexpr double kBaseX = 6.0;
constexpr double kBaseY = 13.0;

// Four horizontal units make one average character width: 50 units are 50 * 6 / 4 = 75 pixels at
// 96 dpi, and 112.5 at 144 dpi, which lround takes to 113.
int MapX(int dlu, int dpi)
{
    return int(std::lround(dlu * kBaseX * dpi / 96.0 / 4.0));
}
// Eight vertical units make one character height: 14 units at 96 dpi are 14 * 13 / 8 = 22.75, so
// 23 pixels.
int MapY(int dlu, int dpi)
{
    return int(std::lround(dlu * kBaseY * dpi / 96.0 / 8.0));
}

using K = ControlKind;

const std::vector<DialogTemplate>& Templates()
{
    // Built on the first call and never changed, so a pointer from FindDialogTemplate stays valid
    // while the program runs.
    static const std::vector<DialogTemplate> templates = {
        {IDD_ABOUT,
         {267, 116},
         true,
         {
             {1079, K::Icon, {7, 10, 21, 20}},
             {1038, K::Text, {39, 7, 221, 10}},
             {1041, K::Text, {39, 22, 203, 8}},
             {1077, K::EtchedFrame, {7, 35, 253, 56}},
             {1039, K::Text, {18, 40, 217, 11}},
             {1040, K::Text, {17, 54, 234, 36}},
             {1, K::PushButton, {108, 95, 50, 14}},
         }},
        {IDD_VIEW,
         {197, 108},
         false,
         {
             {1129, K::PushButton, {0, 0, 50, 14}},
             {1010, K::PushButton, {0, 0, 50, 14}},
         }},
        {IDD_PANE,
         {142, 204},
         false,
         {
             {1005, K::GroupBox, {4, 7, 133, 56}},
             {1023, K::Text, {9, 17, 52, 8}},
             {1024, K::Text, {9, 28, 52, 8}},
             {1025, K::Text, {9, 39, 36, 8}},
             {1026, K::Text, {9, 50, 67, 8}},
             {1007, K::ReadOnlyEdit, {63, 17, 69, 12}},
             {1000, K::ReadOnlyEdit, {63, 28, 69, 12}},
             {1001, K::RightText, {59, 39, 72, 8}},
             {1002, K::RightText, {83, 50, 48, 8}},
             {1006, K::GroupBox, {4, 67, 133, 129}},
             {1004, K::BlackRect, {9, 78, 122, 88}},
             {1008, K::EtchedFrame, {9, 173, 60, 17}},
             {1009, K::SunkenText, {74, 173, 57, 17}},
         }},
        {IDD_PROGRESS,
         {176, 119},
         true,
         {
             {1079, K::Icon, {7, 44, 20, 18}},
             {1052, K::EtchedFrame, {36, 1, 138, 98}},
             {1048, K::BitmapStatic, {40, 6, 15, 12}},
             {1022, K::Text, {58, 8, 106, 8}},
             {1049, K::BitmapStatic, {40, 25, 15, 12}},
             {1023, K::Text, {58, 27, 106, 8}},
             {1050, K::BitmapStatic, {40, 44, 15, 12}},
             {1024, K::Text, {58, 46, 106, 8}},
             {1051, K::BitmapStatic, {40, 63, 15, 12}},
             {1025, K::Text, {58, 65, 106, 8}},
             {1053, K::BitmapStatic, {40, 82, 15, 12}},
             {1026, K::Text, {58, 84, 106, 8}},
             {1021, K::ProgressBar, {1, 102, 119, 14}},
             {1046, K::PushButton, {124, 102, 50, 14}},
         }},
        {IDD_SETTINGS,
         {142, 121},
         false,
         {
             {1027, K::GroupBox, {7, 7, 128, 60}},
             {1011, K::RadioButton, {15, 17, 111, 19}, true},
             {1012, K::RadioButton, {15, 42, 111, 19}},
             {1028, K::GroupBox, {7, 70, 128, 44}},
             {1053, K::RadioButton, {14, 81, 115, 10}, true},
             {1054, K::RadioButton, {14, 97, 115, 10}},
         }},
    };
    return templates;
}

} // namespace

const DialogTemplate* FindDialogTemplate(unsigned id)
{
    for (const DialogTemplate& t : Templates())
        if (t.id == id) return &t;
    return nullptr;
}

QRect DluToPixels(const QRect& dlu, int dpiX, int dpiY)
{
    // Maps both edges and takes the difference, so controls that touch in units also touch in
    // pixels. For x 7 and width 21 at 96 dpi the edges are 10.5 and 42, rounded to 11 and 42: a
    // width of 31, where 31.5 rounded alone would give 32.
    const int left = MapX(dlu.x(), dpiX), right = MapX(dlu.x() + dlu.width(), dpiX);
    const int top = MapY(dlu.y(), dpiY), bottom = MapY(dlu.y() + dlu.height(), dpiY);
    return QRect(left, top, right - left, bottom - top);
}

QSize DluToPixels(const QSize& dlu, int dpiX, int dpiY)
{
    return QSize(MapX(dlu.width(), dpiX), MapY(dlu.height(), dpiY));
}
