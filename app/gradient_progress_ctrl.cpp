/*
 * Works out the colour bands of a gradient and paints as many of them as the position calls for.
 * The setters store a value and ask for a repaint; paintEvent then draws the border and copies in
 * the image from Render, which takes the bands, the filled width and the percent text from the
 * three free functions.
 */
#include "app/gradient_progress_ctrl.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

std::vector<GradientBand> GradientBands(const QColor& start, const QColor& end, int width)
{
    const int dR = end.red() - start.red(), dG = end.green() - start.green(),
              dB = end.blue() - start.blue();
    int count = std::max({std::abs(dR), std::abs(dG), std::abs(dB)});
    if (count == 0) count = std::max({start.red(), start.green(), start.blue()});
    if (count == 0) count = 255;
    std::vector<GradientBand> bands;
    bands.reserve(size_t(count));
    // A red falling from 10 to 5 over 10 bands is 9.5 in band 1, hence 9. The end colour itself is
    // not reached: from 0 to 255 the last band has 254.
    for (int i = 0; i < count; ++i) {
        // The colour is the truncated sum, not the start plus a truncated step: they differ
        // when a channel falls.
        const QColor c(int(start.red() + double(i) * dR / count),
                       int(start.green() + double(i) * dG / count),
                       int(start.blue() + double(i) * dB / count));
        // Neighbouring bands share an edge, so no gap opens. With more bands than pixels some are
        // empty: at width 100 and 255 bands, band 0 runs from 0 to 0.
        const int left = int(int64_t(i) * width / count);
        const int right = int(int64_t(i + 1) * width / count);
        bands.push_back({left, right, c});
    }
    return bands;
}

int GradientFillWidth(int position, int upper, int width)
{
    if (upper <= 0) return 0;
    return int(double(position) / upper * width);
}

// Upper must differ from lower; Render's range check ensures it. Working in double keeps wide
// ranges from overflowing.
QString GradientPercentText(int lower, int upper, int position)
{
    const double percent = (double(position) - lower) * 100.0 / (double(upper) - lower);
    return QString::asprintf("%.0f%%", percent);
}

// Qt does not clear the background for this widget, so paintEvent has to cover every pixel: the
// border and the image inside it do.
CGradientProgressCtrl::CGradientProgressCtrl(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CGradientProgressCtrl::SetRange32(int lower, int upper)
{
    m_lower = lower;
    m_upper = upper;
    m_position = lower;
    update();
}

// The value is not clamped; outside the range Render shows the plain background.
void CGradientProgressCtrl::SetPos(int position)
{
    m_position = position;
    update();
}

QSize CGradientProgressCtrl::ClientSize() const
{
    return QSize(std::max(0, width() - 2), std::max(0, height() - 2));
}

// Painted off screen and copied in one piece, so the bar never flickers through its
// background.
QImage CGradientProgressCtrl::Render() const
{
    const QSize client = ClientSize();
    QImage image(client, QImage::Format_RGB32);
    const QColor background = palette().color(QPalette::Button);
    image.fill(background);
    if (m_lower < m_position && m_position <= m_upper) {
        const int fill = GradientFillWidth(m_position, m_upper, client.width());
        QPainter g(&image);
        int paintedTo = 0;
        for (const GradientBand& b : GradientBands(m_start, m_end, client.width())) {
            g.fillRect(QRect(b.left, 0, b.right - b.left, client.height() + 1), b.colour);
            paintedTo = b.right;
            // Bands are painted whole, so the bar can pass the fill: with bands 2 pixels wide and
            // a fill of 101 it ends at 102.
            if (b.right >= fill) break;
        }
        g.fillRect(QRect(paintedTo, 0, client.width() - paintedTo, client.height() + 1),
                   background);
        if (m_showPercent) {
            g.setPen(m_text);
            g.setFont(font());
            g.drawText(image.rect(), Qt::AlignCenter | Qt::TextSingleLine,
                       GradientPercentText(m_lower, m_upper, m_position));
        }
    }
    return image;
}

void CGradientProgressCtrl::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    g.setPen(palette().color(QPalette::WindowText));
    g.drawRect(0, 0, width() - 1, height() - 1);
    g.drawImage(1, 1, Render());
}
