#include "platform/dshow/mmstream_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace dshow
{
namespace
{

// Pictures decoded and not yet taken, at most; one more is being decoded.
constexpr size_t kAhead = 2;

} // namespace

std::unique_ptr<DecodeAhead> DecodeAhead::Start(VideoFeed* feed, size_t decoded,
                                                std::vector<size_t> plan, int32_t pitch,
                                                int32_t rows)
{
    if (!feed || plan.empty() || pitch <= 0 || rows <= 0) return nullptr;
    try {
        std::unique_ptr<DecodeAhead> ahead(
            new DecodeAhead(feed, decoded, std::move(plan), pitch, rows));
        ahead->m_thread = std::thread(&DecodeAhead::Run, ahead.get());
        return ahead;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::system_error&) {
        return nullptr;
    }
}

DecodeAhead::DecodeAhead(VideoFeed* feed, size_t decoded, std::vector<size_t> plan, int32_t pitch,
                         int32_t rows)
    : m_feed(feed), m_decoded(decoded), m_plan(std::move(plan)), m_pitch(pitch),
      m_bytes(size_t(pitch) * size_t(rows))
{
    for (size_t i = 0; i < kAhead + 1; ++i) m_spare.emplace_back(m_bytes);
}

DecodeAhead::~DecodeAhead()
{
    Stop();
}

size_t DecodeAhead::Stop()
{
    m_stop = true;
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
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

void DecodeAhead::Run()
{
    for (const size_t target : m_plan) {
        Picture p;
        p.index = target;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait(lock, [this] { return m_stop || !m_spare.empty(); });
            if (m_stop) break;
            p.pixels = std::move(m_spare.back());
            m_spare.pop_back();
        }
        while (p.result == S_OK && m_decoded < target && !m_stop)
            p.result = Advance(true, p.pixels.data());
        if (m_stop) break;
        if (p.result == S_OK) p.result = Advance(false, p.pixels.data());
        const bool last = p.result != S_OK;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_ready.push_back(std::move(p));
        }
        m_changed.notify_all();
        if (last) break;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_finished = true;
    }
    m_changed.notify_all();
}

HRESULT DecodeAhead::Take(size_t picture, uint8_t* dst)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_finished || !m_ready.empty(); });
        if (m_ready.empty()) return S_FALSE;
        Picture& front = m_ready.front();
        // An end or a failure stays for every later take.
        if (front.result != S_OK) return front.result;
        if (front.index > picture) return E_UNEXPECTED;
        Picture p = std::move(front);
        m_ready.pop_front();
        if (p.index == picture) {
            lock.unlock();
            std::memcpy(dst, p.pixels.data(), m_bytes);
            lock.lock();
        }
        // A planned picture the caller did not lock is passed by.
        m_spare.push_back(std::move(p.pixels));
        m_changed.notify_all();
        if (p.index == picture) return S_OK;
    }
}

} // namespace dshow
