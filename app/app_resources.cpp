#include "app/app_resources.h"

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

} // namespace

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
    default:
        return QPixmap();
    }
}
