#include "tests/codec/encoder/coding/encoder_run.h"

#include "codec/encoder/enc_context.h"

#include <gtest/gtest.h>

EncContext* openEncoder(const RunConfig& cfg)
{
    EncContext* c = encOpen(cfg.mpeg4 ? 1 : 0);
    if (!c) return nullptr;
    encSetSourceFrameRate(c, 30.0f);
    encSetIntraQuantizer(c, cfg.qp);
    encSetInterQuantizer(c, cfg.qp);
    encSetGobHeaderInterval(c, cfg.gobInterval);
    if (encSetPictureFormat(c, cfg.format, static_cast<uint32_t>(cfg.width),
                            static_cast<uint32_t>(cfg.height)) != 1) {
        encClose(c);
        return nullptr;
    }
    encSetSceneChangeDetection(c, cfg.sceneChange ? 1 : 0);
    encSetOptions(c, cfg.options);
    if (cfg.levels > 0) encSetTemporalScalability(c, cfg.levels, cfg.divisors);
    encSetIntraPeriod(c, cfg.intraPeriod);
    encSetTargetBitRate(c, cfg.bitRate);
    encSetTargetFrameRate(c, cfg.targetRate);
    if (cfg.slicesByBits) {
        c->params->slicesByBits = 1;
        c->params->bitsPerSlice = cfg.bitsPerSlice;
    }
    return c;
}

RunResult encodeClip(const RunConfig& cfg, const std::vector<mwktest::YuvFrame>& clip)
{
    RunResult r;
    EncContext* c = openEncoder(cfg);
    if (!c) return r;
    r.mbsPerRow = c->mbsPerRow;
    std::vector<EncMbTrace> trace(c->mbCount);
    c->statistics->trace = trace.data();
    std::vector<uint8_t> buffer(static_cast<size_t>(c->mbCount) * 1600 + 4096);
    bool ok = true;
    for (size_t i = 0; i < clip.size() && ok; ++i) {
        EncInputFrame in{clip[i].y.data(), clip[i].u.data(), clip[i].v.data(), 0};
        EncOutputBuffer out{buffer.data(), static_cast<uint32_t>(buffer.size())};
        uint32_t next = 1;
        std::fill(trace.begin(), trace.end(), EncMbTrace{});
        const int rc = encEncodeFrame(c, &in, &out, static_cast<uint32_t>(i) * cfg.tick, &next);
        EXPECT_EQ(rc, 0) << "picture " << i;
        EXPECT_EQ(next, 0u);
        ok = rc == 0;
        r.pictures.emplace_back(buffer.begin(), buffer.begin() + out.size);
        r.stream.insert(r.stream.end(), buffer.begin(), buffer.begin() + out.size);
        r.recon.push_back(mwktest::cropFrame(
            c->recon.y.data, static_cast<int>(c->params->codedWidth), c->recon.u.data,
            c->recon.v.data, static_cast<int>(c->params->codedWidth / 2), cfg.width, cfg.height));
        r.intra.push_back(in.intra != 0);
        r.level.push_back(c->temporalLevel);
        r.traces.push_back(in.intra ? std::vector<EncMbTrace>{} : trace);
        if (c->params->deblockingFilter || c->params->advancedIntraCoding)
            r.quant.emplace_back(c->mbQuant, c->mbQuant + c->mbCount);
        else
            r.quant.emplace_back();
    }
    c->statistics->trace = nullptr;
    encClose(c);
    r.ok = ok;
    return r;
}
