#include "codec/encoder/enc_context.h"
#include "codec/encoder/enc_instance.h"
#include "codec/encoder/rate_control.h"

#include <gtest/gtest.h>

namespace
{

struct Ctx {
    EncContext* c = encCreate(0);
    ~Ctx() { encDestroy(c); }
};

TEST(RateControl, PictureQuantiserFromThePreviousPicturesBits)
{
    struct Case {
        float prevBits;
        float qpMean;
        uint32_t expected;
    };
    Ctx x;
    const float budget = 28000.0f / (25.0f / 3.0f); // the defaults
    const Case cases[] = {
        {0, 10.4f, 10}, // first inter picture: globalAdj 0, trunc(qpMean + 0.5)
        {0, 10.5f, 11},          {budget, 12, 12}, // exactly the budget
        {2 * budget, 10, 15},                      // twice the budget: 1.5 times qpMean
        {5 * budget, 20, 31},                      // clamped at 31
        {budget / 100, 0.4f, 1},                   // never below 1
    };
    for (const Case& k : cases) {
        x.c->qpMean = k.qpMean;
        x.c->rateControl->prevBits = k.prevBits;
        EXPECT_EQ(encFrameQuantizer(x.c), k.expected) << k.prevBits << " " << k.qpMean;
        EXPECT_FLOAT_EQ(x.c->rateControl->targetBits, budget);
    }
    x.c->rateControl->prevBits = 2 * budget;
    x.c->qpMean = 10;
    encFrameQuantizer(x.c);
    EXPECT_FLOAT_EQ(x.c->rateControl->globalAdj, 0.5f);
}

TEST(RateControl, SegmentQuantiser)
{
    Ctx x;
    x.c->qpMean = 10;
    x.c->rateControl->prevBits = 0;
    ASSERT_EQ(encFrameQuantizer(x.c), 10u);
    const float budget = x.c->rateControl->targetBits;
    // On budget at the segment: no change; without local adjustment the picture's quantiser.
    const uint32_t half = static_cast<uint32_t>(budget / 2);
    EXPECT_EQ(encUpdateQuantizer(x.c, half, 49, 0), 10u);
    EXPECT_EQ(encUpdateQuantizer(x.c, 100000, 11, 1), 10u);
    // Far over the share: 12 x (bits - share) / bitRate is the adjustment.
    EXPECT_EQ(encUpdateQuantizer(x.c, 14000, 0, 0), 31u);
    // Far under it: an adjustment below -1 gives 1, never 0.
    EXPECT_EQ(encUpdateQuantizer(x.c, 0, 99, 0), 1u);
    // The picture's bit count becomes the next picture's prevBits.
    encRateControlPictureDone(x.c, 1234);
    EXPECT_FLOAT_EQ(x.c->rateControl->prevBits, 1234.0f);
}

TEST(RateControl, DegenerateRatesStayInRange)
{
    Ctx x;
    x.c->qpMean = 10;
    x.c->params->targetFrameRate = 0; // an infinite budget
    x.c->rateControl->prevBits = 5000;
    const uint32_t q = encFrameQuantizer(x.c);
    EXPECT_GE(q, 1u);
    EXPECT_LE(q, 31u);
    x.c->params->bitRate = 0;
    const uint32_t s = encUpdateQuantizer(x.c, 100, 3, 0);
    EXPECT_GE(s, 1u);
    EXPECT_LE(s, 31u);
    encRateControlFree(x.c);
    x.c->interQpNow = 7;
    EXPECT_EQ(encFrameQuantizer(x.c), 7u); // no state: the fixed quantiser
    EXPECT_EQ(encRateControlCreate(x.c), 0);
}

} // namespace
