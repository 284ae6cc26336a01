#include "platform/dshow/mmstream_ahead.h"

#include "platform/dshow/dshow_test_hooks.h"
#include "platform/win/kernel.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace dshow
{
namespace
{

// Pictures decoded and not yet taken, at most, beside one being decoded by each decoder.
constexpr size_t kAhead = 2;
// Decoders of their own where pictures stand alone: one for each core but the caller's, within
// these bounds (each holds a decoder's state and a picture).
constexpr int kFewestDecoders = 2, kMostDecoders = 4;

std::atomic<int> g_decoders{-1};

int DecoderCount()
{
    if (const int n = g_decoders.load(); n >= 0) return n;
    return std::clamp(int(GetUsableProcessorCount()) - 1, kFewestDecoders, kMostDecoders);
}

} // namespace

std::unique_ptr<DecodeAhead> DecodeAhead::Start(VideoFeed* feed, size_t decoded,
                                                std::vector<size_t> plan, int32_t pitch,
                                                int32_t rows)
{
    if (!feed || plan.empty() || pitch <= 0 || rows <= 0) return nullptr;
    try {
        std::vector<std::unique_ptr<ApartDecoder>> decoders;
        for (int i = DecoderCount(); i > 0; --i) {
            std::unique_ptr<ApartDecoder> d = feed->NewApartDecoder();
            if (!d) break;
            decoders.push_back(std::move(d));
        }
        std::unique_ptr<DecodeAhead> ahead(
            new DecodeAhead(feed, decoded, std::move(plan), pitch, rows, std::move(decoders)));
        // The decoders first: the feed is untouched until the reading thread runs.
        for (const std::unique_ptr<ApartDecoder>& d : ahead->m_decoders)
            ahead->m_workers.emplace_back(&DecodeAhead::Work, ahead.get(), d.get());
        ahead->m_thread = std::thread(&DecodeAhead::Run, ahead.get());
        return ahead;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::system_error&) {
        return nullptr;
    }
}

DecodeAhead::DecodeAhead(VideoFeed* feed, size_t decoded, std::vector<size_t> plan, int32_t pitch,
                         int32_t rows, std::vector<std::unique_ptr<ApartDecoder>> decoders)
    : m_feed(feed), m_decoded(decoded), m_plan(std::move(plan)), m_pitch(pitch),
      m_bytes(size_t(pitch) * size_t(rows)), m_decoders(std::move(decoders))
{
    for (size_t i = 0; i < kAhead + std::max<size_t>(m_decoders.size(), 1); ++i)
        m_spare.emplace_back(m_bytes);
}

DecodeAhead::~DecodeAhead()
{
    Stop();
}

size_t DecodeAhead::Stop()
{
    {
        // Under the lock, so that no thread misses it between its test and its wait.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_readerWakes.notify_all();
    m_decodersWake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    for (std::thread& t : m_workers)
        if (t.joinable()) t.join();
    // A lost picture leaves the feed's cursor where it stands for the pictures before it.
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_lost) ResumeBehindLost(lock);
    return m_decoded;
}

bool DecodeAhead::Planned(size_t picture) const
{
    return std::binary_search(m_plan.begin(), m_plan.end(), picture);
}

HRESULT DecodeAhead::Advance(bool pass, uint8_t* dst)
{
    HRESULT hr = pass ? m_feed->Skip() : E_NOTIMPL;
    if (hr == E_NOTIMPL) {
        REFERENCE_TIME start = 0, end = 0;
        hr = m_feed->Next(dst, m_pitch, &start, &end);
    }
    if (hr == S_OK) ++m_decoded;
    return hr;
}

HRESULT DecodeAhead::Read(Picture& p, bool apart, std::unique_ptr<CodedPicture>* coded)
{
    HRESULT hr = S_OK;
    while (hr == S_OK && m_decoded < p.index && !m_stop) hr = Advance(true, p.pixels.data());
    if (hr != S_OK || m_stop) return hr;
    if (apart) {
        hr = m_feed->NextCoded(coded);
        if (hr == S_OK) ++m_decoded;
        if (hr != E_NOTIMPL) return hr;
    }
    return Advance(false, p.pixels.data());
}

bool DecodeAhead::ResumeBehindLost(std::unique_lock<std::mutex>& lock)
{
    // The decoders take their jobs in order: those not begun all come after the lost picture.
    m_jobs.clear();
    m_readerWakes.wait(lock, [this] { return m_busy == 0; });
    m_lost = false;
    const auto first = std::find_if(m_ready.begin(), m_ready.end(), [](const Picture& p) {
        return p.lost || (p.done && p.result != S_OK);
    });
    if (first == m_ready.end()) return false;
    for (auto later = first + 1; later != m_ready.end(); ++later)
        m_spare.push_back(std::move(later->pixels));
    m_ready.erase(first + 1, m_ready.end());
    m_failed = false; // a failure after the first is dropped with its picture
    if (!first->lost) return false;
    Picture& p = *first;
    p.lost = false;
    const HRESULT hr = m_feed->ResumeAfter(*p.coded);
    p.coded.reset();
    m_decoded = p.index;
    if (SUCCEEDED(hr)) return true;
    p.result = hr;
    p.done = true;
    return false;
}

void DecodeAhead::Run()
{
    bool apart = !m_decoders.empty();
    size_t next = 0;    // in the plan
    bool ended = false; // an end or a failure is the last picture
    // Nothing is read after an end or a failure.
    auto more = [&] { return !ended && !m_failed && next < m_plan.size(); };
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_readerWakes.wait(lock, [&] {
            return m_stop || (apart && m_lost) || (more() && !m_spare.empty()) ||
                   (!more() && m_busy == 0 && m_jobs.empty());
        });
        if (m_stop) break;
        Picture* p = nullptr;
        if (apart && m_lost) {
            // From the lost picture on, one picture at a time off the feed's cursor.
            apart = false;
            if (!ResumeBehindLost(lock)) {
                ended = true;
                m_takerWakes.notify_all();
                continue;
            }
            p = &m_ready.back();
            next =
                size_t(std::upper_bound(m_plan.begin(), m_plan.end(), p->index) - m_plan.begin());
        } else if (more()) {
            p = &m_ready.emplace_back();
            p->index = m_plan[next++];
            p->pixels = std::move(m_spare.back());
            m_spare.pop_back();
        } else {
            break;
        }
        lock.unlock();
        std::unique_ptr<CodedPicture> coded;
        const HRESULT hr = Read(*p, apart, &coded);
        lock.lock();
        if (coded) {
            p->coded = std::move(coded);
            m_jobs.push_back(p);
            m_decodersWake.notify_one();
        } else {
            p->result = hr;
            p->done = true;
            ended = ended || hr != S_OK;
            m_takerWakes.notify_all();
        }
    }
    m_finished = true;
    m_decodersWake.notify_all();
    m_takerWakes.notify_all();
}

void DecodeAhead::Work(ApartDecoder* decoder)
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_decodersWake.wait(lock, [this] { return m_stop || m_finished || !m_jobs.empty(); });
        if (m_stop || m_jobs.empty()) return;
        Picture& p = *m_jobs.front();
        m_jobs.pop_front();
        ++m_busy;
        lock.unlock();
        const HRESULT hr = decoder->Decode(*p.coded, p.pixels.data(), m_pitch);
        lock.lock();
        --m_busy;
        if (hr == S_FALSE) {
            p.lost = m_lost = true;
        } else {
            p.result = hr;
            p.done = true;
            p.coded.reset();
            m_failed = m_failed || FAILED(hr);
            if (&p == &m_ready.front()) m_takerWakes.notify_one();
        }
        // The reading thread waits for buffers (given back by the taker), not for pictures.
        if (m_lost || m_failed || m_busy == 0) m_readerWakes.notify_one();
    }
}

HRESULT DecodeAhead::Take(size_t picture, std::vector<uint8_t>* pixels)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_takerWakes.wait(
            lock, [this] { return m_finished || (!m_ready.empty() && m_ready.front().done); });
        if (m_ready.empty()) return S_FALSE;
        Picture& front = m_ready.front();
        if (!front.done) return E_UNEXPECTED; // stopped before it was decoded
        // An end or a failure stays for every later take.
        if (front.result != S_OK) return front.result;
        if (front.index > picture) return E_UNEXPECTED;
        Picture p = std::move(front);
        m_ready.pop_front();
        if (p.index == picture) {
            if (pixels->size() == p.pixels.size()) {
                pixels->swap(p.pixels);
            } else {
                lock.unlock();
                std::memcpy(pixels->data(), p.pixels.data(), m_bytes);
                lock.lock();
            }
        }
        // A planned picture the caller did not lock is passed by.
        m_spare.push_back(std::move(p.pixels));
        m_readerWakes.notify_one();
        if (p.index == picture) return S_OK;
    }
}

} // namespace dshow

void dshowtest::SetDecodeAheadDecoders(int count)
{
    dshow::g_decoders.store(count);
}
