// The picture a preview pane shows in its video area while no video is loaded.
#pragma once

#include <QPixmap>

class QPainter;

class CPaneBitmap
{
public:
    bool LoadBitmap(unsigned id); // false for an id without a picture
    int GetWidth() const { return m_bitmap.width(); }
    int GetHeight() const { return m_bitmap.height(); }
    QSize Size() const { return m_bitmap.size(); }
    // The whole picture, copied to (x, y).
    void Draw(QPainter& painter, int x, int y) const;
    const QPixmap& Pixmap() const { return m_bitmap; }

private:
    QPixmap m_bitmap;
};
