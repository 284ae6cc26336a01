// The preparation stage between a converter's source and its coder: pictures prepared on worker
// threads come out in the order put, with the marks between them in their places, exactly as one
// preprocessor prepares them one by one; a source is read only while it is lent (or copied at
// once); a failed preparation, a callback that says stop and Stop each end the hand-over in
// place, with no thread left behind.
#include "engine/api/mwk_types.h"
#include "engine/convert/convert_test_hooks.h"
#include "engine/convert/prepare_ahead.h"
#include "engine/proc/picture_buffer.h"
#include "engine/proc/video_preprocessor.h"
#include "platform/win/bounded_queue.h"
#include "platform/win/win_test_hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

constexpr int32_t kWidth = 160, kHeight = -120; // top-down, scaled to 64 x 48

std::unique_ptr<CPictureBuffer> NewPicture(int32_t width = kWidth, int32_t height = kHeight)
{
    return std::make_unique<CPictureBuffer>(width, height, nullptr, 1, CPictureBuffer::RGB24);
}

// Every picture its own noise, from its number.
void Paint(CPictureBuffer& picture, uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 1;
    for (int32_t y = 0; y < picture.Rows(); ++y) {
        uint8_t* row = picture.Row(0, y);
        for (int32_t i = 0; i < picture.Width() * 3; ++i) {
            x = x * 1664525u + 1013904223u;
            row[i] = uint8_t(x >> 24);
        }
    }
}

std::vector<uint8_t> Bytes(const CPictureBuffer& picture)
{
    return {picture.Pixels(), picture.Pixels() + picture.ByteSize()};
}

// What one preprocessor makes of picture `seed`.
std::vector<uint8_t> Reference(uint32_t seed)
{
    CVideoPreprocessor pre;
    EXPECT_EQ(pre.Init(kWidth, kHeight, 64, 48, 0), 0);
    int32_t w = 0, h = 0;
    pre.GetOutputSize(&w, &h);
    auto source = NewPicture();
    Paint(*source, seed);
    CPictureBuffer out(w, h, nullptr, 0, CPictureBuffer::YUV420);
    EXPECT_EQ(pre.Process(*source, out), 0);
    return Bytes(out);
}

// One delivery: a mark's position, or a picture's index with its prepared bytes.
struct Delivered {
    bool mark;
    uint64_t value;
    std::vector<uint8_t> pixels;
    bool operator==(const Delivered& o) const
    {
        return mark == o.mark && value == o.value && pixels == o.pixels;
    }
};

std::string Describe(const std::vector<Delivered>& list)
{
    std::string s;
    for (const Delivered& d : list) s += (d.mark ? "m" : "p") + std::to_string(d.value) + " ";
    return s;
}

// A stage, its preprocessor and what it delivered; pictures are lent from a pool the stage gives
// back to, as a converter's reader lends them.
struct Harness {
    explicit Harness(int workers, size_t pool = 3) : free(pool + 1)
    {
        converttest::SetPreparingWorkers(workers);
        EXPECT_EQ(pre.Init(kWidth, kHeight, 64, 48, 0), 0);
        for (size_t i = 0; i < pool; ++i) {
            pictures.push_back(NewPicture());
            free.Push(pictures.back().get());
        }
    }
    ~Harness()
    {
        ahead.Stop();
        converttest::SetPreparingWorkers(-1);
    }

    // The next picture of the pool given back, painted as picture `index`, lent to the stage.
    bool Lend(uint32_t index)
    {
        CPictureBuffer* p = nullptr;
        if (!free.Pop(&p)) return false;
        Paint(*p, index);
        return ahead.Put(p, index, int64_t(index) * 10);
    }

    CVideoPreprocessor pre;
    std::vector<std::unique_ptr<CPictureBuffer>> pictures;
    mwkwin::BoundedQueue<CPictureBuffer*> free;
    std::vector<Delivered> delivered;
    int stopAtPicture = -1, stopAtMark = -1; // the callback that says stop
    std::function<void(CPictureBuffer*)> onGiveBack;
    CPrepareAhead ahead{[this](CPictureBuffer& prepared, uint32_t index, int64_t time) {
                            EXPECT_EQ(time, int64_t(index) * 10);
                            delivered.push_back({false, index, Bytes(prepared)});
                            return int(index) != stopAtPicture;
                        },
                        [this](uint64_t position) {
                            delivered.push_back({true, position, {}});
                            return int(position) != stopAtMark;
                        },
                        [this](CPictureBuffer* p) {
                            if (onGiveBack) onGiveBack(p);
                            // Given back means read: the owner may draw over it at once.
                            Paint(*p, 999);
                            for (const auto& own : pictures)
                                if (own.get() == p) free.Push(p);
                        }};
};

// Marks 1000 + k before picture k, and one after the last.
std::vector<Delivered> Expected(uint32_t pictures, uint32_t upTo = ~0u, bool lastMark = true)
{
    std::vector<Delivered> list;
    for (uint32_t k = 0; k < pictures && k <= upTo; ++k) {
        list.push_back({true, 1000 + k, {}});
        if (k != upTo) list.push_back({false, k, Reference(k)});
    }
    if (lastMark && upTo == ~0u) list.push_back({true, 1000 + pictures, {}});
    return list;
}

TEST(PrepareAhead, PicturesComeOutInOrderAsOnePreprocessorPreparesThem)
{
    constexpr uint32_t kPictures = 17;
    const std::vector<Delivered> expected = Expected(kPictures);
    for (const int workers : {0, 1, 2, 3}) {
        for (const bool copied : {false, true}) {
            SCOPED_TRACE("workers " + std::to_string(workers) + (copied ? " copied" : " lent"));
            Harness t(workers);
            auto source = NewPicture();
            ASSERT_EQ(t.ahead.Start(t.pre, copied ? source.get() : nullptr), 0);
            for (uint32_t k = 0; k < kPictures; ++k) {
                ASSERT_TRUE(t.ahead.Mark(1000 + k));
                if (copied) {
                    Paint(*source, k);
                    ASSERT_TRUE(t.ahead.Copy(*source, k, int64_t(k) * 10));
                    // The caller's picture is its own again at once.
                    Paint(*source, 999);
                } else {
                    ASSERT_TRUE(t.Lend(k));
                }
            }
            ASSERT_TRUE(t.ahead.Mark(1000 + kPictures));
            EXPECT_TRUE(t.ahead.Finish());
            EXPECT_FALSE(t.ahead.Ended());
            EXPECT_EQ(t.delivered, expected) << Describe(t.delivered);
        }
    }
}

// A converter whose decoders prepare most pictures themselves puts those prepared, the others
// to be prepared here: all come out in the order put, and a source prepared elsewhere is given
// back only once its picture is coded (its prepared picture is the source's until then).
TEST(PrepareAhead, PicturesPreparedElsewhereTakeTheirPlaces)
{
    constexpr uint32_t kPictures = 9;
    for (const int workers : {0, 2}) {
        for (const auto asked : {CPrepareAhead::Workers::None, CPrepareAhead::Workers::Always}) {
            SCOPED_TRACE("workers " + std::to_string(workers) +
                         (asked == CPrepareAhead::Workers::None ? ", none asked" : ""));
            Harness t(workers, 4);
            int32_t w = 0, h = 0;
            t.pre.GetOutputSize(&w, &h);
            std::map<CPictureBuffer*, std::unique_ptr<CPictureBuffer>> prepared;
            for (const auto& p : t.pictures)
                prepared[p.get()] =
                    std::make_unique<CPictureBuffer>(w, h, nullptr, 0, CPictureBuffer::YUV420);
            // Put prepared and not given back; the workers give lent pictures back beside.
            std::mutex lock;
            std::map<CPictureBuffer*, uint32_t> preparedOut;
            std::vector<uint32_t> early;
            t.onGiveBack = [&](CPictureBuffer* p) {
                std::lock_guard<std::mutex> l(lock);
                const auto it = preparedOut.find(p);
                if (it == preparedOut.end()) return;
                // Given back where it is coded, on this thread, just after its coding.
                if (t.delivered.empty() || t.delivered.back().value != it->second)
                    early.push_back(it->second);
                preparedOut.erase(it);
            };
            ASSERT_EQ(t.ahead.Start(t.pre, nullptr, asked), 0);
            CVideoPreprocessor elsewhere;
            ASSERT_EQ(elsewhere.InitLike(t.pre), 0);
            for (uint32_t k = 0; k < kPictures; ++k) {
                ASSERT_TRUE(t.ahead.Mark(1000 + k));
                if (k % 3 == 0) {
                    ASSERT_TRUE(t.Lend(k));
                    continue;
                }
                CPictureBuffer* p = nullptr;
                ASSERT_TRUE(t.free.Pop(&p));
                Paint(*p, k);
                ASSERT_EQ(elsewhere.Process(*p, *prepared[p]), 0);
                {
                    std::lock_guard<std::mutex> l(lock);
                    preparedOut[p] = k;
                }
                ASSERT_TRUE(t.ahead.PutPrepared(p, *prepared[p], k, int64_t(k) * 10));
            }
            ASSERT_TRUE(t.ahead.Mark(1000 + kPictures));
            EXPECT_TRUE(t.ahead.Finish());
            EXPECT_EQ(t.delivered, Expected(kPictures)) << Describe(t.delivered);
            EXPECT_TRUE(early.empty()) << "picture " << early.front() << " given back uncoded";
            EXPECT_TRUE(preparedOut.empty());
        }
    }
}

TEST(PrepareAhead, APictureDoneBeforeAnEarlierOneWaitsForItsTurn)
{
    Harness t(2, 4);
    // The first worker holds picture 0 until the second has read picture 1.
    std::mutex lock;
    std::condition_variable cv;
    std::vector<uint32_t> givenBack;
    t.onGiveBack = [&](CPictureBuffer* p) {
        const uint32_t index = p == t.pictures[0].get() ? 0 : 1;
        std::unique_lock<std::mutex> l(lock);
        if (index == 0) cv.wait_for(l, std::chrono::seconds(5), [&] { return !givenBack.empty(); });
        givenBack.push_back(index);
        cv.notify_all();
    };
    ASSERT_EQ(t.ahead.Start(t.pre), 0);
    ASSERT_TRUE(t.ahead.Mark(1000));
    ASSERT_TRUE(t.Lend(0));
    ASSERT_TRUE(t.ahead.Mark(1001));
    ASSERT_TRUE(t.Lend(1));
    ASSERT_TRUE(t.ahead.Mark(1002));
    EXPECT_TRUE(t.ahead.Finish());
    EXPECT_EQ(givenBack, (std::vector<uint32_t>{1, 0})) << "picture 1 was prepared first";
    EXPECT_EQ(t.delivered, Expected(2)) << Describe(t.delivered);
}

TEST(PrepareAhead, TheHandOverEndsInPlace)
{
    const int threadsBefore = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    enum Why { ShortPicture, CodeSaysStop, MarkSaysStop };
    struct Case {
        Why why;
        uint32_t at; // the picture (or the mark before it) that ends it
    } cases[] = {{ShortPicture, 0}, {ShortPicture, 4}, {CodeSaysStop, 0},
                 {CodeSaysStop, 4}, {MarkSaysStop, 0}, {MarkSaysStop, 4}};
    constexpr uint32_t kPictures = 9;
    for (const Case& c : cases) {
        for (const int workers : {0, 2}) {
            for (const bool copied : {false, true}) {
                SCOPED_TRACE("case " + std::to_string(c.why) + " at " + std::to_string(c.at) +
                             ", workers " + std::to_string(workers) +
                             (copied ? " copied" : " lent"));
                Harness t(workers);
                if (c.why == CodeSaysStop) t.stopAtPicture = int(c.at);
                if (c.why == MarkSaysStop) t.stopAtMark = int(1000 + c.at);
                auto source = NewPicture();
                // Rows short of what the preprocessor was set up for.
                auto shortOne = NewPicture(kWidth, kHeight + 8);
                ASSERT_EQ(t.ahead.Start(t.pre, copied ? source.get() : nullptr), 0);
                bool on = true;
                for (uint32_t k = 0; k < kPictures && on; ++k) {
                    on = t.ahead.Mark(1000 + k);
                    if (!on) break;
                    const bool bad = c.why == ShortPicture && k == c.at;
                    if (copied) {
                        Paint(bad ? *shortOne : *source, k);
                        on = t.ahead.Copy(bad ? *shortOne : *source, k, int64_t(k) * 10);
                    } else if (bad) {
                        Paint(*shortOne, k);
                        on = t.ahead.Put(shortOne.get(), k, int64_t(k) * 10);
                    } else {
                        on = t.Lend(k);
                    }
                }
                EXPECT_FALSE(t.ahead.Finish());
                EXPECT_TRUE(t.ahead.Ended());
                EXPECT_EQ(t.ahead.Failed(), c.why == ShortPicture);
                EXPECT_FALSE(t.ahead.Mark(5000));
                // Everything before the end, the end itself when it was a callback's, nothing
                // after.
                std::vector<Delivered> expected = Expected(kPictures, c.at);
                if (c.why == CodeSaysStop) expected.push_back({false, c.at, Reference(c.at)});
                EXPECT_EQ(t.delivered, expected) << Describe(t.delivered);
            }
        }
    }
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore);
}

TEST(PrepareAhead, StopWithPicturesOnTheirWayLeavesNoThread)
{
    const int threadsBefore = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "stopped");
        {
            Harness t(2);
            auto source = NewPicture();
            ASSERT_EQ(t.ahead.Start(t.pre, source.get()), 0);
            for (uint32_t k = 0; k < 6; ++k) {
                Paint(*source, k);
                ASSERT_TRUE(t.ahead.Copy(*source, k, int64_t(k) * 10));
            }
            if (!destroyed) {
                t.ahead.Stop();
                const size_t before = t.delivered.size();
                EXPECT_FALSE(t.ahead.Finish());
                EXPECT_FALSE(t.ahead.Copy(*source, 6, 60));
                EXPECT_FALSE(t.ahead.Ended()) << "stopped, not ended by the coder";
                EXPECT_EQ(t.delivered.size(), before) << "nothing delivered after Stop";
                EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore);
            }
        }
        EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore);
    }
}

TEST(PrepareAhead, AWorkerThatCannotStartFailsTheStart)
{
    const int threadsBefore = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    Harness t(2);
    mwkwin::FailNextThreadCreations(1);
    EXPECT_EQ(t.ahead.Start(t.pre), CNV_ERR_INTERNAL);
    mwkwin::FailNextThreadCreations(0);
    EXPECT_FALSE(t.ahead.Ended());
    EXPECT_FALSE(t.ahead.Put(t.pictures[0].get(), 0, 0));
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore);
}

} // namespace
