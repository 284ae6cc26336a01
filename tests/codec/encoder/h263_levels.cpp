#include "tests/codec/encoder/h263_levels.h"

#include "codec/common/kernels/idct.h"

#include <algorithm>
#include <cmath>

namespace
{

// Keeps the sum of a block's reconstructed coefficient magnitudes near the transform's input
// range: larger sums overflow the 16-bit fixed-point inverse transforms of other decoders, which
// is their limit, not a property of the stream. Shrinks the DC first, then the AC levels.
void capBlock(int32_t* b, int qp, bool chromaTable)
{
    const int q = chromaTable ? chromaQuantTable[qp] : qp;
    auto sum = [&]() {
        long s = 8L * b[0];
        for (int i = 1; i < 64; ++i)
            if (b[i]) s += static_cast<long>(q) * (2 * std::abs(b[i]) + 1);
        return s;
    };
    while (sum() > 2400 && b[0] > 16) b[0] -= 8;
    for (int i = 1; i < 64 && sum() > 2400; ++i)
        while (std::abs(b[i]) > 1 && sum() > 2400) b[i] += b[i] > 0 ? -1 : 1;
}

} // namespace

int maxLevelFor(int qp, bool ints)
{
    const int byRange = (2047 / qp - 1) / 2;
    return std::min(byRange, ints ? 1023 : 127);
}

MbLevels randomIntraLevels(std::mt19937& rng, PictureMaker& maker, uint32_t qpIn, uint32_t cbp,
                           int aicMode)
{
    MbLevels out;
    const EncParams* p = maker.context()->params;
    const int qp = static_cast<int>(qpIn);
    const bool ints = p->modifiedQuantization && qp < 8;
    std::uniform_int_distribution<int> pos(1, 63), few(1, 5), coin(0, 1);
    if (!p->advancedIntraCoding) {
        std::uniform_int_distribution<int> dc(1, 254);
        const int maxL = maxLevelFor(qp, ints);
        // Coefficients of at most about 400 (one per block up to the full range): sums of many
        // large coefficients overflow the fixed-point inverse transforms of other decoders.
        const int modest = std::max(1, std::min(maxL, (400 / qp - 1) / 2));
        std::uniform_int_distribution<int> lv(1, modest);
        for (int k = 0; k < 6; ++k) {
            int32_t* b = out.level + 64 * k;
            b[0] = dc(rng);
            if (!(cbp & (32u >> k))) continue;
            const int n = few(rng);
            for (int i = 0; i < n; ++i) b[pos(rng)] = (coin(rng) ? 1 : -1) * lv(rng);
            if (coin(rng)) b[pos(rng)] = (coin(rng) ? 1 : -1) * maxL;
            capBlock(b, qp, k >= 4 && p->modifiedQuantization);
        }
        return out;
    }
    int32_t rec[384] = {};
    const int limit = ints ? 1023 : 127;
    for (int k = 0; k < 6; ++k) {
        // The prediction of this block follows from the blocks already chosen.
        maker.aicReconstructBlock(aicMode, k, nullptr, rec);
        if (!(cbp & (32u >> k))) continue;
        const int q = (k >= 4 && p->modifiedQuantization) ? chromaQuantTable[qp] : qp;
        int32_t* b = out.level + 64 * k;
        int32_t pr[64];
        std::copy(rec + 64 * k, rec + 64 * k + 64, pr);
        auto steer = [&](int i, int lo, int hi) {
            std::uniform_int_distribution<int> target(lo, hi);
            const double l = std::round((target(rng) - pr[i]) / (2.0 * q));
            // Keep 2 q |L| + |prediction| inside the coefficient range.
            int L = static_cast<int>(
                std::clamp(l, static_cast<double>(-limit), static_cast<double>(limit)));
            while (L != 0 && std::abs(pr[i] + 2 * q * L) > 2000) L += L > 0 ? -1 : 1;
            b[i] = L;
        };
        steer(0, 300, 1400);
        for (int i = 1; i < 8; ++i)
            if (coin(rng)) steer(i, -50, 50);
        for (int i = 8; i < 64; i += 8)
            if (coin(rng)) steer(i, -50, 50);
        std::uniform_int_distribution<int> small(-3, 3);
        const int n = few(rng);
        for (int i = 0; i < n; ++i) {
            const int at = pos(rng);
            if (at % 8 != 0 && at >= 8) b[at] = small(rng);
        }
        bool any = false;
        for (int i = 0; i < 64; ++i) any = any || b[i] != 0;
        if (!any) b[9] = 1;
        maker.aicReconstructBlock(aicMode, k, b, rec);
    }
    return out;
}

MbLevels randomInterLevels(std::mt19937& rng, uint32_t qpIn, uint32_t cbp, bool mq)
{
    MbLevels out;
    const int qp = static_cast<int>(qpIn);
    const int maxL = std::max(1, std::min(maxLevelFor(qp, false), (400 / qp - 1) / 2));
    std::uniform_int_distribution<int> pos(0, 63), few(1, 4), lv(1, maxL), coin(0, 1);
    (void)mq;
    for (int k = 0; k < 6; ++k) {
        if (!(cbp & (32u >> k))) continue;
        int32_t* b = out.level + 64 * k;
        const int n = few(rng);
        for (int i = 0; i < n; ++i) b[pos(rng)] = (coin(rng) ? 1 : -1) * lv(rng);
        bool any = false;
        for (int i = 0; i < 64; ++i) any = any || b[i] != 0;
        if (!any) b[0] = 1;
    }
    return out;
}
