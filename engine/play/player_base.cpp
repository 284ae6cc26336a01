#include "engine/play/player_base.h"

#include <cmath>
#include <cstdint>

namespace
{

// The small converted video's box.
constexpr int kBoxWidth = 154;
constexpr int kBoxHeight = 110;
// Converted videos narrower and lower than this are fitted into the box.
constexpr int kSmallWidth = 128;
constexpr int kSmallHeight = 96;
constexpr double kSameAspect = 0.01;

// Half a signed difference, rounded toward minus infinity: a shift with the sign (C++20 defines
// it), where C division would round toward zero.
int HalfFloor(int64_t difference)
{
    return int(difference >> 1);
}

// size x numerator / denominator, rounded to nearest; unsigned with a 64-bit product.
int ScaleRounded(int size, int numerator, int denominator)
{
    const uint64_t d = uint32_t(denominator);
    return int(uint32_t((uint64_t(uint32_t(size)) * uint32_t(numerator) + d / 2) / d));
}

} // namespace

void CPlayerBase::SetStretch(BOOL on)
{
    if (on == m_stretch) return;
    m_stretch = on;
    CalcVideoRect(TRUE);
}

void CPlayerBase::SetVideoWindowProp(HWND owner, HWND video, int x, int y, int width, int height)
{
    m_owner = owner;
    m_videoWindow = video;
    m_windowX = x;
    m_windowY = y;
    m_windowWidth = width;
    m_windowHeight = height;
}

void CPlayerBase::GetVideoSizes(int& x, int& y, int& width, int& height)
{
    x = m_displayX;
    y = m_displayY;
    width = m_displayWidth;
    height = m_displayHeight;
}

void CPlayerBase::NotifyOwnerMessage(long hwnd, long message, long wParam, long lParam)
{
    (void)hwnd;
    (void)message;
    (void)wParam;
    (void)lParam;
}

void CPlayerBase::CalcVideoRect(BOOL converted)
{
    const int wx = m_windowX, wy = m_windowY, ww = m_windowWidth, wh = m_windowHeight;
    const int vw = m_videoWidth, vh = m_videoHeight;

    // A reader may report a video stream whose size is 0 (an AVI header says so): it is shown as
    // no video rather than divided by.
    if (!m_hasVideo || vw <= 0 || vh <= 0) {
        m_displayX = wx;
        m_displayY = wy;
        m_displayWidth = ww;
        m_displayHeight = wh;
        return;
    }

    int bx = wx, by = wy, bw = ww, bh = wh;
    if (converted) {
        if (m_professional && !m_stretch) {
            m_displayX = wx + HalfFloor(int64_t(ww) - vw);
            m_displayY = wy + HalfFloor(int64_t(wh) - vh);
            m_displayWidth = vw;
            m_displayHeight = vh;
            m_stretch = FALSE;
            return;
        }
        if (!m_professional && vw < kSmallWidth && vh < kSmallHeight) {
            bx = wx + HalfFloor(int64_t(ww) - kBoxWidth);
            by = wy + HalfFloor(int64_t(wh) - kBoxHeight);
            bw = kBoxWidth;
            bh = kBoxHeight;
        }
    }

    const double windowAspect = double(ww) / double(wh);
    const double videoAspect = double(vw) / double(vh);
    if (std::fabs(windowAspect - videoAspect) <= kSameAspect) {
        m_displayX = wx;
        m_displayY = wy;
        m_displayWidth = ww;
        m_displayHeight = wh;
        m_stretch = (ww != vw || wh != vh);
        return;
    }

    m_stretch = TRUE;
    if (double(wh) / double(vh) > double(ww) / double(vw)) {
        m_displayWidth = bw;
        m_displayHeight = ScaleRounded(vh, bw, vw);
        m_displayX = bx;
        m_displayY = by + HalfFloor(int64_t(bh) - m_displayHeight);
    } else {
        m_displayHeight = bh;
        m_displayWidth = ScaleRounded(vw, bh, vh);
        m_displayX = bx + HalfFloor(int64_t(bw) - m_displayWidth);
        m_displayY = by;
    }
}
