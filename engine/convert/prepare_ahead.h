// The converters' preparation of the planned pictures (colour conversion and scaling), on worker
// threads a few pictures ahead of the coder. The converter's thread puts the source pictures in
// the order it meets them, with the marks (progress messages) between them; the coder and the
// marks are called back on that same thread, in the order put, as each picture's preparation
// is done. Each worker prepares with a preprocessor of its own, set up as the converter's was,
// so the pictures come out exactly as one preprocessor prepares them one by one.
//
// The hand-over ends when a callback says so, when a preparation fails, or at Stop; what was put
// after that is never delivered.
#pragma once

#include "engine/util/thread_start.h"
#include "platform/win/bounded_queue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CPictureBuffer;
class CVideoPreprocessor;

class CPrepareAhead
{
public:
    // Codes a prepared picture: index and time are the ones it was put with. False ends the
    // hand-over; the caller keeps why.
    using CodeFn = std::function<bool(CPictureBuffer& prepared, uint32_t index, int64_t time)>;
    // A mark met in its place among the pictures. False ends the hand-over.
    using MarkFn = std::function<bool(uint64_t position)>;
    // Takes back a picture lent by Put once it has been read: on a worker's thread (on the
    // caller's, inside Put, without workers).
    using GiveBackFn = std::function<void(CPictureBuffer* source)>;

    CPrepareAhead(CodeFn code, MarkFn mark, GiveBackFn giveBack = nullptr);
    ~CPrepareAhead();
    CPrepareAhead(const CPrepareAhead&) = delete;
    CPrepareAhead& operator=(const CPrepareAhead&) = delete;

    // Who prepares the pictures put: the workers, or the caller's thread (for a caller whose
    // pictures mostly come prepared, or whose decoding keeps the cores busy on threads of its
    // own: there the workers would only take turns with those threads, and cost the copies).
    enum class Workers { Always, None };

    // `preprocessor` is set up (Init) and stays the caller's; the first worker prepares with it
    // (without workers the caller's own thread does). `copiesLike`, for callers of Copy: the
    // source picture whose geometry the copies take. 0, 6 when memory runs out, 7 when a
    // preprocessor cannot be set up or a thread does not start.
    int Start(CVideoPreprocessor& preprocessor, const CPictureBuffer* copiesLike = nullptr,
              Workers workers = Workers::Always);

    // Puts the next source picture, lent until the worker gives it back. Each of these first
    // delivers what is ready, and waits for the oldest picture when as many are on their way as
    // there is room for. False once the hand-over has ended.
    bool Put(CPictureBuffer* source, uint32_t index, int64_t time);
    // Puts a picture prepared elsewhere from source, which is lent as with Put and given back
    // once `prepared` is coded.
    bool PutPrepared(CPictureBuffer* source, CPictureBuffer& prepared, uint32_t index,
                     int64_t time);
    // Puts a copy of a picture that the caller may change as soon as this returns (without
    // workers it is prepared before this returns, with no copy).
    bool Copy(const CPictureBuffer& source, uint32_t index, int64_t time);
    bool Mark(uint64_t position);
    // Delivers everything put, waiting for it. False when the hand-over ended (or was stopped)
    // before.
    bool Finish();
    // Ends the hand-over wherever it is and waits for the workers. Lent pictures still waiting
    // to be read are not given back.
    void Stop();

    // Ended by a callback that said so or by a failed preparation, not by Stop.
    bool Ended() const { return m_ended; }
    // Ended by a picture whose preparation failed (the preprocessor's code lost: the converters
    // give 7).
    bool Failed() const { return m_failed; }

private:
    struct Slot;
    struct Entry {
        Slot* slot; // null for a mark
        uint64_t mark;
    };

    void Run(uintptr_t worker);
    void Prepare(Slot& slot, CVideoPreprocessor& preprocessor);
    // Delivers until one more picture may be put; false once ended.
    bool Room();
    Slot& NextSlot(const CPictureBuffer* source, CPictureBuffer* copy, uint32_t index,
                   int64_t time);
    bool Enqueue(const CPictureBuffer* source, CPictureBuffer* copy, uint32_t index, int64_t time);
    // The oldest entry, waiting for its picture when `wait`; false when it was not ready or the
    // hand-over ended.
    bool DeliverOldest(bool wait);
    void DeliverReady();

    CodeFn m_code;
    MarkFn m_mark;
    GiveBackFn m_giveBack;
    std::vector<CVideoPreprocessor*> m_preprocessors; // one per worker (or the caller's)
    std::vector<std::unique_ptr<CVideoPreprocessor>> m_ownPreprocessors;
    std::vector<std::unique_ptr<Slot>> m_slots; // used in turn
    size_t m_nextSlot = 0;
    std::vector<std::unique_ptr<CPictureBuffer>> m_copyPictures;
    std::unique_ptr<mwkwin::BoundedQueue<CPictureBuffer*>> m_freeCopies;
    std::unique_ptr<mwkwin::BoundedQueue<Slot*>> m_jobs;
    std::deque<Entry> m_pending; // put, not yet delivered, in order
    size_t m_picturesPending = 0;
    std::mutex m_lock;
    std::condition_variable m_prepared;
    std::atomic<bool> m_stopping{false};
    bool m_ended = false; // by a callback or a failed preparation
    bool m_failed = false;
    bool m_stopped = false;
    size_t m_workers = 0;
    ThreadStartInfo m_thread;
    std::vector<HANDLE> m_threads;
};
