#include "engine/convert/prepare_ahead.h"

#include "engine/api/mwk_types.h"
#include "engine/convert/convert_test_hooks.h"
#include "engine/proc/picture_buffer.h"
#include "engine/proc/video_preprocessor.h"

#include <cstring>
#include <new>

namespace
{
// Two workers, each taking the next picture as it is free, keep the coder fed where the
// preparation is the slowest step; the coding itself is a small part of a picture's time.
constexpr int kWorkers = 2;
std::atomic<int> g_workers{-1};

size_t WorkerCount(CPrepareAhead::Workers asked)
{
    if (const int n = g_workers; n >= 0) return size_t(n);
    return asked == CPrepareAhead::Workers::Always ? kWorkers : 0;
}

// The rows a preprocessor reads, in stored order.
void CopyRows(const CPictureBuffer& from, const CPictureBuffer& to)
{
    const size_t bytes = size_t(from.Width()) * 3;
    for (int32_t y = 0; y < from.Rows(); ++y) std::memcpy(to.Row(0, y), from.Row(0, y), bytes);
}
} // namespace

void converttest::SetPreparingWorkers(int workers)
{
    g_workers = workers;
}

struct CPrepareAhead::Slot {
    const CPictureBuffer* source = nullptr;
    CPictureBuffer* copy = nullptr; // the source, when it is one of the copies
    std::unique_ptr<CPictureBuffer> prepared;
    CPictureBuffer* preparedElsewhere = nullptr; // coded in place of `prepared`
    uint32_t index = 0;
    int64_t time = 0;
    // Under m_lock:
    bool done = false;
    int result = 0;
};

CPrepareAhead::CPrepareAhead(CodeFn code, MarkFn mark, GiveBackFn giveBack)
    : m_code(std::move(code)), m_mark(std::move(mark)), m_giveBack(std::move(giveBack))
{
}

CPrepareAhead::~CPrepareAhead()
{
    Stop();
}

int CPrepareAhead::Start(CVideoPreprocessor& preprocessor, const CPictureBuffer* copiesLike,
                         Workers workers)
{
    m_workers = WorkerCount(workers);
    m_preprocessors.assign(1, &preprocessor);
    for (size_t i = 1; i < m_workers; ++i) {
        std::unique_ptr<CVideoPreprocessor> own(new (std::nothrow) CVideoPreprocessor);
        if (!own) return CNV_ERR_OUT_OF_MEMORY;
        if (const int rc = own->InitLike(preprocessor)) return rc;
        m_preprocessors.push_back(own.get());
        m_ownPreprocessors.push_back(std::move(own));
    }
    // A picture being prepared by each worker, one waiting for whichever is done first, and one
    // prepared, waiting for the coder.
    const size_t slots = m_workers + 2;
    int32_t width = 0, height = 0;
    preprocessor.GetOutputSize(&width, &height);
    for (size_t i = 0; i < slots; ++i) {
        std::unique_ptr<Slot> slot(new (std::nothrow) Slot);
        if (!slot) return CNV_ERR_OUT_OF_MEMORY;
        slot->prepared.reset(new (std::nothrow)
                                 CPictureBuffer(width, height, nullptr, 0, CPictureBuffer::YUV420));
        if (!slot->prepared || !slot->prepared->Pixels()) return CNV_ERR_OUT_OF_MEMORY;
        m_slots.push_back(std::move(slot));
    }
    if (m_workers == 0) return CNV_OK;

    m_jobs.reset(new (std::nothrow) mwkwin::BoundedQueue<Slot*>(slots));
    if (!m_jobs) return CNV_ERR_OUT_OF_MEMORY;
    if (copiesLike) {
        // Each worker's picture and the one waiting: the source may change once it is copied.
        const size_t copies = m_workers + 1;
        m_freeCopies.reset(new (std::nothrow) mwkwin::BoundedQueue<CPictureBuffer*>(copies));
        if (!m_freeCopies) return CNV_ERR_OUT_OF_MEMORY;
        for (size_t i = 0; i < copies; ++i) {
            std::unique_ptr<CPictureBuffer> copy(new (std::nothrow) CPictureBuffer(
                copiesLike->Width(), copiesLike->Height(), nullptr, copiesLike->RowPadding(),
                CPictureBuffer::RGB24));
            if (!copy || !copy->Pixels()) return CNV_ERR_OUT_OF_MEMORY;
            m_freeCopies->Push(copy.get());
            m_copyPictures.push_back(std::move(copy));
        }
    }
    for (size_t i = 0; i < m_workers; ++i) {
        m_thread.Set(this, &CPrepareAhead::Run, THREAD_PRIORITY_NORMAL, i);
        HANDLE thread = StartThread(m_thread);
        if (!thread) {
            Stop();
            return CNV_ERR_INTERNAL;
        }
        m_threads.push_back(thread);
    }
    return CNV_OK;
}

bool CPrepareAhead::Put(CPictureBuffer* source, uint32_t index, int64_t time)
{
    return Room() && Enqueue(source, nullptr, index, time);
}

bool CPrepareAhead::PutPrepared(CPictureBuffer* source, CPictureBuffer& prepared, uint32_t index,
                                int64_t time)
{
    if (!Room()) return false;
    Slot& slot = NextSlot(source, nullptr, index, time);
    slot.preparedElsewhere = &prepared;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        slot.done = true;
        slot.result = CNV_OK;
    }
    m_pending.push_back({&slot, 0});
    ++m_picturesPending;
    DeliverReady();
    return !m_ended;
}

bool CPrepareAhead::Copy(const CPictureBuffer& source, uint32_t index, int64_t time)
{
    if (!Room()) return false;
    // Prepared at once, straight from the source, where nothing works ahead.
    if (m_workers == 0) return Enqueue(&source, nullptr, index, time);
    CPictureBuffer* copy = nullptr;
    // The workers give the copies back as they read them, whatever the coder does.
    if (!m_freeCopies || !m_freeCopies->Pop(&copy)) return Enqueue(nullptr, nullptr, index, time);
    if (source.Width() != copy->Width() || source.Rows() != copy->Rows() ||
        source.IsTopDown() != copy->IsTopDown()) {
        // A picture of another size than the copies' is one the preprocessor refuses.
        m_freeCopies->Push(copy);
        return Enqueue(nullptr, nullptr, index, time);
    }
    CopyRows(source, *copy);
    return Enqueue(copy, copy, index, time);
}

bool CPrepareAhead::Mark(uint64_t position)
{
    if (m_ended || m_stopped) return false;
    m_pending.push_back({nullptr, position});
    DeliverReady();
    return !m_ended;
}

bool CPrepareAhead::Finish()
{
    while (!m_ended && !m_stopped && !m_pending.empty()) DeliverOldest(true);
    return !m_ended && !m_stopped;
}

void CPrepareAhead::Stop()
{
    m_stopped = true;
    m_pending.clear();
    m_picturesPending = 0;
    m_stopping = true;
    if (m_jobs) m_jobs->Close();
    for (HANDLE thread : m_threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    m_threads.clear();
}

void CPrepareAhead::Run(uintptr_t worker)
{
    CVideoPreprocessor& preprocessor = *m_preprocessors[worker];
    Slot* slot = nullptr;
    while (!m_stopping && m_jobs->Pop(&slot))
        if (!m_stopping) Prepare(*slot, preprocessor);
}

void CPrepareAhead::Prepare(Slot& slot, CVideoPreprocessor& preprocessor)
{
    int result = CNV_OK;
    try {
        result = preprocessor.Process(*slot.source, *slot.prepared);
    } catch (const std::bad_alloc&) {
        // The scaler makes its buffers at the first picture.
        result = CNV_ERR_OUT_OF_MEMORY;
    }
    // The source is read: its owner may have it back before the coder takes the result.
    if (slot.copy)
        m_freeCopies->Push(slot.copy);
    else if (m_giveBack)
        m_giveBack(const_cast<CPictureBuffer*>(slot.source));
    {
        std::lock_guard<std::mutex> lock(m_lock);
        slot.result = result;
        slot.done = true;
    }
    m_prepared.notify_all();
}

bool CPrepareAhead::Room()
{
    if (m_ended || m_stopped) return false;
    DeliverReady();
    // The slots are used in turn: the next one is free once fewer pictures than slots wait.
    while (!m_ended && m_picturesPending >= m_slots.size()) DeliverOldest(true);
    return !m_ended;
}

CPrepareAhead::Slot& CPrepareAhead::NextSlot(const CPictureBuffer* source, CPictureBuffer* copy,
                                             uint32_t index, int64_t time)
{
    Slot& slot = *m_slots[m_nextSlot];
    m_nextSlot = (m_nextSlot + 1) % m_slots.size();
    slot.source = source;
    slot.copy = copy;
    slot.preparedElsewhere = nullptr;
    slot.index = index;
    slot.time = time;
    return slot;
}

// A null source is a picture that cannot be prepared: it fails in its place.
bool CPrepareAhead::Enqueue(const CPictureBuffer* source, CPictureBuffer* copy, uint32_t index,
                            int64_t time)
{
    Slot& slot = NextSlot(source, copy, index, time);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        slot.done = source == nullptr;
        slot.result = source ? CNV_OK : CNV_ERR_INTERNAL;
    }
    m_pending.push_back({&slot, 0});
    ++m_picturesPending;
    if (source) {
        if (m_workers == 0) {
            Prepare(slot, *m_preprocessors[0]);
        } else if (!m_jobs->Push(&slot)) {
            m_stopped = true;
            return false;
        }
    }
    DeliverReady();
    return !m_ended;
}

bool CPrepareAhead::DeliverOldest(bool wait)
{
    if (m_ended || m_stopped || m_pending.empty()) return false;
    const Entry entry = m_pending.front();
    if (!entry.slot) {
        m_pending.pop_front();
        if (!m_mark(entry.mark)) m_ended = true;
        return !m_ended;
    }
    Slot& slot = *entry.slot;
    int result = 0;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!slot.done && !wait) return false;
        m_prepared.wait(lock, [&slot] { return slot.done; });
        result = slot.result;
    }
    m_pending.pop_front();
    --m_picturesPending;
    if (result != 0) {
        m_ended = m_failed = true;
    } else if (!m_code(slot.preparedElsewhere ? *slot.preparedElsewhere : *slot.prepared,
                       slot.index, slot.time)) {
        m_ended = true;
    }
    if (slot.preparedElsewhere && m_giveBack) m_giveBack(const_cast<CPictureBuffer*>(slot.source));
    return !m_ended;
}

void CPrepareAhead::DeliverReady()
{
    while (DeliverOldest(false)) {
    }
}
