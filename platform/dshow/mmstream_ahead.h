// Decoding ahead for a multimedia stream (internal to platform/dshow): the pictures of the
// samples a caller has said it will lock are decoded on threads of their own while the caller
// works on the ones before, at most a few pictures ahead. Pictures between them are passed over
// without their pixels (without decoding them at all where pictures stand alone).
//
// Where every picture stands alone, one thread takes the planned pictures' coded forms off the
// feed's cursor in turn and a few decoders of their own decode them at once; the pictures are
// handed over in plan order all the same. A coded picture that gives no picture by itself (a
// damaged one) sends the rest back to the feed's cursor, one picture at a time, from there on.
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
    // The planned picture into *pixels, which takes the decoded buffer and gives its own (of the
    // same size) to the decoding, so that no picture is copied: S_OK, S_FALSE when the feed ended
    // before it, or the feed's failure (then every later take gives it too).
    HRESULT Take(size_t picture, std::vector<uint8_t>* pixels);
    // Ends the threads; the pictures the feed's cursor has passed.
    size_t Stop();

private:
    struct Picture {
        size_t index = 0;
        HRESULT result = S_OK;
        bool done = false; // its pixels and result are final
        bool lost = false; // its coded form gave no picture by itself
        std::vector<uint8_t> pixels;
        std::unique_ptr<CodedPicture> coded; // while an apart decoder has it
    };

    DecodeAhead(VideoFeed* feed, size_t decoded, std::vector<size_t> plan, int32_t pitch,
                int32_t rows, std::vector<std::unique_ptr<ApartDecoder>> decoders);
    void Run();
    void Work(ApartDecoder* decoder);
    // The feed's next picture, passed over or into dst.
    HRESULT Advance(bool pass, uint8_t* dst);
    // The planned picture p off the feed's cursor: its pixels, or its coded form (apart).
    HRESULT Read(Picture& p, bool apart, std::unique_ptr<CodedPicture>* coded);
    // With the lock held and the apart decoders stopped: keeps the pictures before the first
    // lost one (or the first end or failure) and drops the rest. True when the feed's cursor has
    // gone back behind the lost picture's coded form; that picture, m_ready's last, is to be
    // decoded there.
    bool ResumeBehindLost(std::unique_lock<std::mutex>& lock);

    VideoFeed* m_feed;
    size_t m_decoded;
    const std::vector<size_t> m_plan;
    const int32_t m_pitch;
    const size_t m_bytes;
    const std::vector<std::unique_ptr<ApartDecoder>> m_decoders;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    // Each thread waits on its own: the reading thread, the apart decoders, the taker.
    std::condition_variable m_readerWakes, m_decodersWake, m_takerWakes;
    std::deque<Picture> m_ready;               // being decoded or decoded, in plan order
    std::deque<Picture*> m_jobs;               // in m_ready, for the apart decoders, in order
    size_t m_busy = 0;                         // apart decoders at work
    bool m_lost = false;                       // a lost picture is in m_ready
    bool m_failed = false;                     // an apart decoder failed
    std::vector<std::vector<uint8_t>> m_spare; // buffers free to decode into
    bool m_finished = false;
    std::thread m_thread;
    std::vector<std::thread> m_workers;
};

} // namespace dshow
