/*
 * Loads a pane's picture by resource id and paints it at its own size.
 */
#include "app/pane_bitmap.h"

#include "app/app_resources.h"

#include <QPainter>

bool CPaneBitmap::LoadBitmap(unsigned id)
{
    m_bitmap = LoadResourceImage(id);
    return !m_bitmap.isNull();
}

void CPaneBitmap::Draw(QPainter& painter, int x, int y) const
{
    painter.drawPixmap(x, y, m_bitmap);
}
