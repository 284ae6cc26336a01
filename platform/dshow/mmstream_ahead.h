// Decoding ahead for a multimedia stream (internal to platform/dshow): the pictures of the
// samples a caller has said it will lock are decoded on a thread of its own while the caller
// works on the ones before, at most a few pictures ahead. Pictures between them are passed over
// without their pixels (without decoding them at all where pictures stand alone).
#pragma once

#include "platform/dshow/mmstream_feeds.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dshow
{

class DecodeAhead
{
public:
    // The feed's decoding cursor is the thread's until Stop; it has passed `decoded` pictures.
    // plan: the feed's pictures to decode, ascending. Pictures are pitch × rows bytes. Null when
    // no thread or no memory can be had (the caller then decodes as it goes).
    static std::unique_ptr<DecodeAhead>
    Start(VideoFeed* feed, size_t decoded, std::vector<size_t> plan, int32_t pitch, int32_t rows);
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    bool Planned(size_t picture) const;
    // The planned picture into dst: S_OK, S_FALSE when the feed ended before it, or the feed's
    // failure (then every later take gives it too).
    HRESULT Take(size_t picture, uint8_t* dst);
    // Ends the thread; the pictures the feed has passed.
    size_t Stop();

private:
    DecodeAhead(VideoFeed* feed, size_t decoded, std::vector<size_t> plan, int32_t pitch,
                int32_t rows);
    void Run();
    // The feed's next picture, passed over or into dst.
    HRESULT Advance(bool pass, uint8_t* dst);

    struct Picture {
        size_t index = 0;
        HRESULT result = S_OK;
        std::vector<uint8_t> pixels;
    };
    VideoFeed* m_feed;
    size_t m_decoded;
    const std::vector<size_t> m_plan;
    const int32_t m_pitch;
    const size_t m_bytes;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Picture> m_ready;               // decoded, in plan order
    std::vector<std::vector<uint8_t>> m_spare; // buffers free to decode into
    bool m_finished = false;
    std::thread m_thread;
};

} // namespace dshow
