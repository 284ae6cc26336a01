// A progress bar painted as a banded gradient from a start colour to an end colour, with the
// percentage centred on it. It keeps its own bounds and position, so any value the engine sends
// (a range up to 2147483647) shows as sent.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

struct GradientBand {
    int left;
    int right; // exclusive
    QColor colour;
};

// The bands of a gradient over a width: as many as the largest channel difference (for equal
// colours, the largest channel of the start colour; 255 for black), band i from i * width /
// count to (i + 1) * width / count, so the last band ends exactly at the width.
std::vector<GradientBand> GradientBands(const QColor& start, const QColor& end, int width);
// The filled width for a position: position / upper of the width, truncated.
int GradientFillWidth(int position, int upper, int width);
// "%.0f%%" of (position - lower) * 100 / (upper - lower).
QString GradientPercentText(int lower, int upper, int position);

class CGradientProgressCtrl : public QWidget
{
public:
    explicit CGradientProgressCtrl(QWidget* parent = nullptr);

    void SetRange32(int lower, int upper); // the position goes to lower
    void SetPos(int position);
    int GetPos() const { return m_position; }
    int Lower() const { return m_lower; }
    int Upper() const { return m_upper; }

    void SetStartColor(const QColor& c)
    {
        m_start = c;
        update();
    }
    void SetEndColor(const QColor& c)
    {
        m_end = c;
        update();
    }
    void SetTextColor(const QColor& c)
    {
        m_text = c;
        update();
    }
    void ShowPercent(bool show)
    {
        m_showPercent = show;
        update();
    }

    // The client area as it paints now: the control less its one-pixel border.
    QSize ClientSize() const;
    QImage Render() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_lower = 0;
    int m_upper = 100;
    int m_position = 0;
    QColor m_start{255, 0, 0};
    QColor m_end{0, 0, 255};
    QColor m_text{Qt::white};
    bool m_showPercent = false;
};
