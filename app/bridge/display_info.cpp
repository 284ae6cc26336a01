/*
 * Answers each query afresh, from the override if one is set and else from the primary screen, so
 * nothing is cached between calls.
 */
#include "app/bridge/display_info.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <optional>

namespace
{

struct DisplayAnswers {
    int bitsPerPixel;
    int dpiX;
    int dpiY;
};

std::optional<DisplayAnswers> g_override;

DisplayAnswers Current()
{
    if (g_override) return *g_override;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen the answers are 24 bits and 96 dpi, the layout's unscaled size.
    if (!screen) return {24, 96, 96};
    // A fractional dpi is rounded: 143.9 becomes 144.
    return {screen->depth(), int(std::lround(screen->logicalDotsPerInchX())),
            int(std::lround(screen->logicalDotsPerInchY()))};
}

} // namespace

int DisplayInfo::BitsPerPixel()
{
    return Current().bitsPerPixel;
}
int DisplayInfo::DpiX()
{
    return Current().dpiX;
}
int DisplayInfo::DpiY()
{
    return Current().dpiY;
}

void DisplayInfo::Set(int bitsPerPixel, int dpiX, int dpiY)
{
    g_override = DisplayAnswers{bitsPerPixel, dpiX, dpiY};
}

void DisplayInfo::Reset()
{
    g_override.reset();
}
