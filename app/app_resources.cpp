#include "app/app_resources.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>

#include <functional>

namespace
{

// A transparent w x h picture with what paint draws on it, antialiased.
QPixmap Draw(int w, int h, const std::function<void(QPainter&)>& paint)
{
    QPixmap p(w, h);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    paint(g);
    g.end();
    return p;
}

// A film frame with a play mark: the program.
QPixmap ProgramIcon()
{
    return Draw(32, 32, [](QPainter& g) {
        g.setPen(QPen(QColor(0, 46, 173), 2));
        g.setBrush(QColor(230, 236, 250));
        g.drawRoundedRect(QRectF(3, 5, 26, 22), 3, 3);
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(5, 124, 0));
        g.drawPolygon(QPolygonF({QPointF(12, 10), QPointF(22, 16), QPointF(12, 22)}));
    });
}

// A yellow triangle with an exclamation mark: warnings and questions.
QPixmap WarningIcon()
{
    return Draw(32, 32, [](QPainter& g) {
        g.setPen(QPen(QColor(120, 90, 0), 1.5));
        g.setBrush(QColor(255, 204, 0));
        g.drawPolygon(QPolygonF({QPointF(16, 2), QPointF(30, 29), QPointF(2, 29)}));
        g.setPen(Qt::NoPen);
        g.setBrush(Qt::black);
        g.drawRect(QRectF(14.5, 10, 3, 11));
        g.drawEllipse(QRectF(14.5, 23, 3, 3));
    });
}

// A red disc with a white cross: errors.
QPixmap ErrorIcon()
{
    return Draw(32, 32, [](QPainter& g) {
        g.setPen(QPen(QColor(128, 0, 0), 1.5));
        g.setBrush(QColor(220, 20, 20));
        g.drawEllipse(QRectF(2, 2, 28, 28));
        g.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
        g.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
    });
}

// A green check mark, 13 x 13: a finished step.
QPixmap CheckMark()
{
    return Draw(13, 13, [](QPainter& g) {
        g.setPen(QPen(QColor(5, 124, 0), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        g.drawPolyline(QPolygonF({QPointF(2, 7), QPointF(5, 10), QPointF(11, 3)}));
    });
}

// A blue arrow pointing right, 19 x 8: the running step.
QPixmap StepArrow()
{
    return Draw(19, 8, [](QPainter& g) {
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(0, 46, 173));
        g.drawRect(0, 3, 12, 2);
        g.drawPolygon(QPolygon({QPoint(11, 0), QPoint(18, 4), QPoint(11, 8)}));
    });
}

// A pane's picture while no video is loaded: a screen with a film strip, in the pane's colour,
// shaded on displays with enough colours and flat on the others.
QPixmap PanePicture(int h, QColor colour, bool shaded)
{
    QPixmap p(176, h);
    p.fill(Qt::black);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing, shaded);
    if (shaded) {
        QLinearGradient gradient(0, 0, 0, h);
        gradient.setColorAt(0, colour.lighter(160));
        gradient.setColorAt(1, colour.darker(200));
        g.fillRect(p.rect(), gradient);
    } else {
        g.fillRect(p.rect(), colour.darker(150));
    }
    const QRectF film(48, h / 2.0 - 30, 80, 60);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(30, 30, 30));
    g.drawRect(film);
    g.setBrush(Qt::white);
    for (int i = 0; i < 6; ++i) {
        g.drawRect(QRectF(film.left() + 5 + i * 13, film.top() + 4, 7, 6));
        g.drawRect(QRectF(film.left() + 5 + i * 13, film.bottom() - 10, 7, 6));
    }
    g.setBrush(colour.lighter(130));
    g.drawRect(film.adjusted(6, 14, -6, -14));
    return p;
}

// The pane toolbar's three buttons side by side: play, pause, stop.
QPixmap PaneToolbar()
{
    return Draw(48, 15, [](QPainter& g) {
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(5, 124, 0));
        g.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(13, 7.5), QPointF(4, 13)}));
        g.setBrush(QColor(0, 46, 173));
        g.drawRect(QRectF(20, 2, 3, 11));
        g.drawRect(QRectF(25, 2, 3, 11));
        g.setBrush(QColor(160, 20, 20));
        g.drawRect(QRectF(35, 3, 9, 9));
    });
}

// The main toolbar's three buttons side by side: open (a folder), save as (a disk), help topics
// (a question mark).
QPixmap MainToolbar()
{
    return Draw(48, 15, [](QPainter& g) {
        g.setPen(QPen(QColor(120, 90, 10), 1));
        g.setBrush(QColor(240, 200, 80));
        g.drawPolygon(QPolygonF({QPointF(1, 4), QPointF(6, 4), QPointF(7, 5), QPointF(14, 5),
                                 QPointF(14, 13), QPointF(1, 13)}));
        g.setPen(QPen(QColor(0, 46, 173), 1));
        g.setBrush(QColor(70, 110, 200));
        g.drawRect(QRectF(17.5, 1.5, 12, 12));
        g.setBrush(QColor(235, 240, 250));
        g.drawRect(QRectF(20.5, 1.5, 6, 5));
        g.setPen(QPen(QColor(0, 46, 173), 2));
        g.setBrush(Qt::NoBrush);
        g.drawArc(QRectF(36, 1.5, 8, 7), 180 * 16, -270 * 16);
        g.drawLine(QPointF(40, 8.5), QPointF(40, 10.5));
        g.drawPoint(QPointF(40, 13));
    });
}

// The program icon at 16 x 16, for the caption and the task bar.
QPixmap SmallIcon()
{
    return ProgramIcon().scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

QPixmap LoadToolbarStrip(unsigned id)
{
    switch (id) {
    case ids::IDR_MAIN_TOOLBAR:
        return MainToolbar();
    case ids::IDR_PANE_TOOLBAR:
        return PaneToolbar();
    default:
        return QPixmap();
    }
}

QPixmap LoadResourceImage(unsigned id)
{
    switch (id) {
    case ids::IDI_PROGRAM:
        return ProgramIcon();
    case ids::IDB_CHECK:
        return CheckMark();
    case ids::IDB_ARROW:
        return StepArrow();
    case ids::IDI_WARNING:
        return WarningIcon();
    case ids::IDI_ERROR:
        return ErrorIcon();
    case ids::IDR_PANE_TOOLBAR:
        return PaneToolbar();
    case ids::IDI_SMALL:
        return SmallIcon();
    case ids::IDB_SOURCE_PICTURE:
        return PanePicture(145, QColor(60, 90, 160), true);
    case ids::IDB_CONVERTED_PICTURE:
        return PanePicture(145, QColor(50, 130, 60), true);
    case ids::IDB_SOURCE_PICTURE_LOW:
        return PanePicture(145, QColor(60, 90, 160), false);
    case ids::IDB_CONVERTED_PICTURE_LOW:
        return PanePicture(146, QColor(50, 130, 60), false);
    default:
        return QPixmap();
    }
}
