// The gradient bar as functions (bands, fill, percentage) and as painted.
#include "app/gradient_progress_ctrl.h"
#include "tests/app/support/app_test.h"

#include <QImage>

namespace
{

TEST(GradientBands, TheDialogsColoursGive173BandsOverTheFullWidth)
{
    const QColor start(0, 46, 173), end(5, 124, 0);
    const auto bands = GradientBands(start, end, 177);
    ASSERT_EQ(bands.size(), 173u);
    EXPECT_EQ(bands.front().colour, start);
    EXPECT_EQ(bands.back().colour, QColor(4, 123, 1));
    EXPECT_EQ(bands.front().left, 0);
    EXPECT_EQ(bands.back().right, 177) << "no background column at the right";
    for (size_t i = 0; i < bands.size(); ++i) {
        if (i) {
            EXPECT_EQ(bands[i].left, bands[i - 1].right);
        }
        // trunc(start + i * d / count) of the sum: a falling channel truncates toward zero
        EXPECT_EQ(bands[i].colour, QColor(int(0 + i * 5.0 / 173), int(46 + i * 78.0 / 173),
                                          int(173 - i * 173.0 / 173)));
    }
}

TEST(GradientBands, EdgeColoursAndWidths)
{
    const struct {
        QColor start, end;
        int width;
        size_t count;
    } cases[] = {
        {QColor(10, 200, 30), QColor(10, 200, 30), 50, 200}, // equal: the start's largest channel
        {QColor(0, 0, 0), QColor(0, 0, 0), 300, 255},        // black to black
        {QColor(255, 0, 0), QColor(0, 0, 255), 100, 255},    // wider than the bands
        {QColor(0, 46, 173), QColor(5, 124, 0), 40, 173},    // narrower than the bands
    };
    for (const auto& c : cases) {
        const auto bands = GradientBands(c.start, c.end, c.width);
        ASSERT_EQ(bands.size(), c.count);
        EXPECT_EQ(bands.back().right, c.width);
        int covered = 0;
        for (const auto& b : bands) {
            EXPECT_EQ(b.left, covered);
            EXPECT_GE(b.right, b.left);
            covered = b.right;
        }
        if (c.start == c.end) {
            for (const auto& b : bands) EXPECT_EQ(b.colour, c.start);
        }
    }
}

TEST(GradientBands, FillAndPercentage)
{
    EXPECT_EQ(GradientFillWidth(0, 1000, 177), 0);
    EXPECT_EQ(GradientFillWidth(500, 1000, 177), 88);
    EXPECT_EQ(GradientFillWidth(1000, 1000, 177), 177);
    // Positions near the largest range the engine sends: no overflow on the way.
    EXPECT_EQ(GradientFillWidth(2147483646, 2147483647, 177), 176);
    EXPECT_EQ(GradientPercentText(0, 1000, 1000), "100%");
    EXPECT_EQ(GradientPercentText(0, 1000, 9), "1%");
    EXPECT_EQ(GradientPercentText(0, 2147483647, 1073741824), "50%");
}

class GradientPaint : public apptest::AppTest
{
};

// Distinct colours along one row of the bar, left to right.
std::vector<QRgb> Runs(const QImage& image, int y)
{
    std::vector<QRgb> runs;
    for (int x = 0; x < image.width(); ++x) {
        const QRgb c = image.pixel(x, y) & 0xFFFFFF;
        if (runs.empty() || runs.back() != c) runs.push_back(c);
    }
    return runs;
}

TEST_F(GradientPaint, PaintsWhatThePositionSays)
{
    CGradientProgressCtrl bar;
    bar.resize(179, 23); // a client area of 177 x 21 inside the border
    bar.SetStartColor(QColor(0, 46, 173));
    bar.SetEndColor(QColor(5, 124, 0));
    const QRgb background = bar.palette().color(QPalette::Button).rgb() & 0xFFFFFF;

    bar.SetRange32(0, 1000);
    EXPECT_EQ(bar.GetPos(), 0);
    auto runs = Runs(bar.Render(), 1);
    EXPECT_EQ(runs, std::vector<QRgb>{background}) << "position 0 shows the background only";

    bar.SetPos(1000);
    runs = Runs(bar.Render(), 1);
    EXPECT_EQ(runs.size(), 173u);
    EXPECT_EQ(runs.back(), QColor(4, 123, 1).rgb() & 0xFFFFFF);

    bar.SetPos(500);
    const QImage half = bar.Render();
    EXPECT_EQ(half.pixel(0, 1) & 0xFFFFFF, QColor(0, 46, 173).rgb() & 0xFFFFFF);
    EXPECT_EQ(half.pixel(176, 1) & 0xFFFFFF, background);
    EXPECT_NE(half.pixel(87, 1) & 0xFFFFFF, background);

    // A range shrunk below the position: outside the bounds, the background.
    bar.SetPos(900);
    bar.SetRange32(0, 1000);
    bar.SetPos(1001);
    EXPECT_EQ(Runs(bar.Render(), 1), std::vector<QRgb>{background});
}

} // namespace
