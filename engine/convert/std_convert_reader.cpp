#include "engine/convert/std_convert_reader.h"

#include "engine/api/mwk_types.h"
#include "engine/codecs/video_codec.h"
#include "engine/convert/convert_test_hooks.h"
#include "engine/media/mwk_avi_rd_wr.h"
#include "engine/proc/picture_buffer.h"
#include "engine/proc/video_preprocessor.h"
#include "engine/util/ui_signal.h"
#include "platform/icm/icm.h"
#include "platform/win/kernel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>

namespace
{
// Pictures read ahead of the coder: two keep both threads busy, the third takes up the jitter of
// frames that are slower to decode. Each costs a source picture's memory; decoders of their own
// hold one more each.
constexpr size_t kPicturesAhead = 3;
// Events between the threads: the pictures and the progress marks of the frames between them.
// Room for the marks of all the pictures ahead at the usual rates, so that the reading waits for
// a picture given back rather than for each event taken (a wake-up each on two cores).
constexpr size_t kEventsAhead = 64;
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
// Decoders of their own where every frame is a key frame: one for each core but the coder's,
// within these bounds.
constexpr int kFewestDecoders = 2, kMostDecoders = 4;

std::atomic<int> g_apartDecoders{-1};

int ApartDecoderCount()
{
    if (const int n = g_apartDecoders.load(); n >= 0) return n;
    return std::clamp(int(GetUsableProcessorCount()) - 1, kFewestDecoders, kMostDecoders);
}

// Whether the decompressor's pictures stand alone, each frame a key frame.
bool FramesStandAlone(const BITMAPINFOHEADER* format)
{
    if (!format || format->biCompression == BI_RGB) return false;
    HIC hic = ICOpen(ICTYPE_VIDEO, format->biCompression, ICMODE_DECOMPRESS);
    if (!hic) return false;
    ICINFO info{};
    const bool alone = ICGetInfo(hic, &info, sizeof info) != 0 && !(info.dwFlags & VIDCF_TEMPORAL);
    ICClose(hic);
    return alone;
}
} // namespace

void converttest::SetApartDecoders(int count)
{
    g_apartDecoders.store(count);
}

CStdConvertReader::CStdConvertReader(const Source& source)
    : m_source(source), m_free(kPicturesAhead + kMostDecoders), m_events(kEventsAhead)
{
}

CStdConvertReader::~CStdConvertReader()
{
    Stop();
}

int CStdConvertReader::Start(std::vector<uint32_t> plan, uint32_t length)
{
    m_plan = std::move(plan);
    m_length = length;
    OpenApartDecoders();
    const CPictureBuffer& picture = *m_source.picture;
    for (size_t i = 0; i < kPicturesAhead + m_apartDecoders.size(); ++i) {
        std::unique_ptr<CPictureBuffer> copy(
            new (std::nothrow) CPictureBuffer(picture.Width(), picture.Height(), nullptr,
                                              picture.RowPadding(), CPictureBuffer::RGB24));
        if (!copy || !copy->Pixels()) return CNV_ERR_OUT_OF_MEMORY;
        m_free.Push(copy.get());
        m_pictures.push_back(std::move(copy));
    }
    if (!m_apartDecoders.empty()) {
        m_aparts.resize(m_pictures.size());
        int32_t width = 0, height = 0;
        if (!m_apartPreprocessors.empty())
            m_apartPreprocessors.front()->GetOutputSize(&width, &height);
        for (size_t i = 0; i < m_apartPreprocessors.size(); ++i) {
            std::unique_ptr<CPictureBuffer> own(
                new (std::nothrow) CPictureBuffer(picture.Width(), picture.Height(), nullptr,
                                                  picture.RowPadding(), CPictureBuffer::RGB24));
            if (!own || !own->Pixels()) return CNV_ERR_OUT_OF_MEMORY;
            m_apartScratch.push_back(std::move(own));
        }
        for (size_t i = 0; i < m_pictures.size(); ++i) {
            Apart& a = m_aparts[i];
            a.picture = m_pictures[i].get();
            if (m_apartPreprocessors.empty()) continue;
            a.prepared.reset(new (std::nothrow)
                                 CPictureBuffer(width, height, nullptr, 0, CPictureBuffer::YUV420));
            if (!a.prepared || !a.prepared->Pixels()) return CNV_ERR_OUT_OF_MEMORY;
        }
        try {
            for (size_t i = 0; i < m_apartDecoders.size(); ++i)
                m_apartThreads.emplace_back(&CStdConvertReader::Decode, this, i);
        } catch (const std::system_error&) {
            StopApartDecoders(); // one decoder decodes as it goes
            m_apartPreprocessors.clear();
            m_apartScratch.clear();
        }
    }
    m_thread.Set(this, &CStdConvertReader::Run, THREAD_PRIORITY_NORMAL);
    m_threadHandle = StartThread(m_thread);
    return m_threadHandle ? 0 : CNV_ERR_INTERNAL;
}

bool CStdConvertReader::Next(Event* event)
{
    if (!m_events.Pop(event)) return false;
    if (event->kind != Event::Picture || m_aparts.empty()) return true;
    Apart& a = ApartOf(event->picture);
    if (Finish(a)) {
        // A picture lost and drawn again here is prepared as the reader's own ones are.
        event->prepared = a.state == Apart::Done && a.preparedOk ? a.prepared.get() : nullptr;
        return true;
    }
    // As when one decoder fails on that frame: nothing after it comes.
    m_apartResult = CNV_ERR_INTERNAL;
    m_events.Close();
    m_free.Close();
    return false;
}

void CStdConvertReader::GiveBack(CPictureBuffer* picture)
{
    m_free.Push(picture);
}

void CStdConvertReader::Stop()
{
    if (m_threadHandle) {
        m_events.Close();
        m_free.Close();
        WaitForSingleObject(m_threadHandle, INFINITE);
        CloseHandle(m_threadHandle);
        m_threadHandle = nullptr;
    }
    StopApartDecoders();
}

void CStdConvertReader::OpenApartDecoders()
{
    if (!m_source.decoder || !FramesStandAlone(m_source.format)) return;
    for (int i = ApartDecoderCount(); i > 0; --i) {
        std::unique_ptr<CVideoCodec> d(new (std::nothrow) CVideoCodec(m_source.tempFiles));
        if (!d || !d->DecodeOpen(m_source.format) || !d->DecodeBegin()) break;
        m_apartDecoders.push_back(std::move(d));
    }
    if (!m_source.preprocessor) return;
    // Where one cannot be had, the pictures come as they are decoded, to be prepared later.
    for (size_t i = 0; i < m_apartDecoders.size(); ++i) {
        std::unique_ptr<CVideoPreprocessor> p(new (std::nothrow) CVideoPreprocessor);
        if (!p || p->InitLike(*m_source.preprocessor) != CNV_OK) {
            m_apartPreprocessors.clear();
            return;
        }
        m_apartPreprocessors.push_back(std::move(p));
    }
}

void CStdConvertReader::StopApartDecoders()
{
    {
        std::lock_guard<std::mutex> lock(m_apartLock);
        m_apartStop = true;
    }
    m_jobsCame.notify_all();
    for (std::thread& t : m_apartThreads) t.join();
    m_apartThreads.clear();
    m_aparts.clear();
}

// A decoder of its own: the planned frames' packets in turn, each into its copy, and then, with a
// preprocessor, from the copy into its prepared picture. It only works ahead of the coder, which
// waits for it when it must, so it gives way to the threads that do not.
void CStdConvertReader::Decode(size_t decoder)
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    std::unique_lock<std::mutex> lock(m_apartLock);
    for (;;) {
        m_jobsCame.wait(lock, [this] { return m_apartStop || !m_jobs.empty(); });
        if (m_apartStop) return;
        Apart& a = *m_jobs.front();
        m_jobs.pop_front();
        lock.unlock();
        const Apart::State state = DecodeApart(decoder, a);
        lock.lock();
        a.state = state;
        m_jobDone.notify_all();
    }
}

CStdConvertReader::Apart::State CStdConvertReader::DecodeApart(size_t i, Apart& a)
{
    CVideoCodec& decoder = *m_apartDecoders[i];
    const bool preparing = !m_apartPreprocessors.empty();
    CPictureBuffer& into = preparing ? *m_apartScratch[i] : *a.picture;
    if (!decoder.DecodeFrame(a.packet.data(), into.Pixels(), 0, 0, uint32_t(a.packet.size())))
        return Apart::Failed;
    if (!decoder.DecodeGavePicture()) return Apart::Lost;
    if (!preparing) return Apart::Done;
    try {
        a.preparedOk = m_apartPreprocessors[i]->Process(into, *a.prepared) == CNV_OK;
    } catch (const std::bad_alloc&) {
        // The scaler makes its buffers at the first picture.
    }
    // Left to be prepared where the others are, which meets the same failure.
    if (!a.preparedOk) std::memcpy(a.picture->Pixels(), into.Pixels(), into.ByteSize());
    return Apart::Done;
}

CStdConvertReader::Apart& CStdConvertReader::ApartOf(const CPictureBuffer* picture)
{
    size_t i = 0;
    while (m_aparts[i].picture != picture) ++i;
    return m_aparts[i];
}

bool CStdConvertReader::Finish(Apart& a)
{
    std::unique_lock<std::mutex> lock(m_apartLock);
    m_jobDone.wait(lock, [&a] { return a.state != Apart::Pending; });
    if (a.state == Apart::Failed) return false;
    if (a.state == Apart::Done) {
        m_drawn.swap(a.packet);
        return true;
    }
    lock.unlock();
    // A packet without a picture leaves one decoder's picture as it was: the last one drawn.
    if (m_drawn.empty()) {
        std::memcpy(a.picture->Pixels(), m_source.picture->Pixels(), m_source.picture->ByteSize());
        return true;
    }
    return m_source.decoder->DecodeFrame(m_drawn.data(), a.picture->Pixels(), 0, 0,
                                         uint32_t(m_drawn.size()));
}

void CStdConvertReader::Run(uintptr_t)
{
    try {
        ReadFrames();
    } catch (const std::bad_alloc&) {
        m_result = CNV_ERR_OUT_OF_MEMORY;
    }
    // The coder takes what is left, then learns that the reading has ended.
    m_events.Close();
}

void CStdConvertReader::ReadFrames()
{
    mwkAviRdWr* avi = m_source.avi;
    std::vector<uint8_t>& buffer = *m_source.readBuffer;
    for (;;) {
        uint32_t bytes = uint32_t(buffer.size()), index = 0;
        if (avi->mwkReadVideoFrame(buffer.data(), &bytes, &index) != MEDIAFILE_OK) {
            m_result = CNV_ERR_INTERNAL;
            return;
        }
        if (index == kNoFrame) break;
        m_any = true;
        m_last = index;
        // A 0-byte frame shows the picture before it.
        const uint32_t picture = bytes > 0 ? m_packets++ : (m_packets > 0 ? m_packets - 1 : 0);
        m_waiting.push_back({index, picture});
        if (m_apartPhase) {
            // The planned frames' packets are decoded apart; every packet is a picture.
            if (bytes > 0) {
                m_latest.assign(buffer.data(), buffer.data() + bytes);
                ++m_decoded;
            }
        } else if (m_source.decoder) {
            if ((m_result = DecodeFrame(bytes)) != 0) return;
        } else if (bytes > 0) {
            ++m_decoded;
            CopyUncompressedFrame(bytes);
        }
        if (!Release(m_decoded) || !m_events.Push({Event::Progress, index, nullptr})) return;
        // Apart from the first picture on, where no frame waits for a later one.
        if (!m_apartPhase && !m_aparts.empty() && m_decoded > 0 && m_decoded == m_packets &&
            m_waiting.empty() && bytes > 0) {
            m_apartPhase = true;
            m_latest.assign(buffer.data(), buffer.data() + bytes);
        }
        if (index + 1 >= m_length || m_source.signal->IsCancelled()) break;
    }
    if (!m_source.signal->IsCancelled()) FlushDecoder();
}

int CStdConvertReader::DecodeFrame(uint32_t bytes)
{
    CVideoCodec* decoder = m_source.decoder;
    // Frames that are not coded are decoded (later ones may depend on them) but not drawn: the
    // picture is drawn when the one this call brings out is the planned frame's.
    const uint32_t next = bytes > 0 ? m_decoded : m_decoded - 1;
    const uint32_t planned = Planned();
    bool draw = false;
    for (const Waiting& e : m_waiting) { // in picture order
        if (e.picture > next) break;
        draw = draw || (e.index == planned && e.picture == next);
    }
    if (!decoder->DecodeFrame(m_source.readBuffer->data(), m_source.picture->Pixels(), 0, 0, bytes,
                              draw))
        return CNV_ERR_INTERNAL;
    // Only a decoder's first pictures come late; a packet without a picture later on is a
    // picture lost, and its frame repeats the one before.
    if (bytes > 0 && (decoder->DecodeGavePicture() || m_decoded > 0)) ++m_decoded;
    return 0;
}

void CStdConvertReader::CopyUncompressedFrame(uint32_t bytes)
{
    // 24-bit rows were read into the picture itself; 32-bit rows lose their fourth byte.
    if (m_source.bits != 32) return;
    const CPictureBuffer& picture = *m_source.picture;
    const uint32_t rows = uint32_t(picture.Rows()), width = uint32_t(picture.Width());
    const uint32_t stride = m_source.stride;
    for (uint32_t y = 0; y < rows && (uint64_t(y) + 1) * stride <= bytes; ++y) {
        const uint8_t* s = m_source.readBuffer->data() + size_t(y) * stride;
        uint8_t* d = picture.Row(0, int32_t(y));
        for (uint32_t x = 0; x < width; ++x, s += 4, d += 3) std::memcpy(d, s, 3);
    }
}

// The pictures a decoder with delay still holds; a frame whose picture never came shows the last
// one there is.
bool CStdConvertReader::FlushDecoder()
{
    CVideoCodec* decoder = m_source.decoder;
    while (!m_waiting.empty() && decoder && decoder->DecodeFlush(m_source.picture->Pixels()))
        if (!Release(++m_decoded)) return false;
    return Release(kNoFrame);
}

// Every waiting frame whose picture has come out (an older one takes the newest picture). False
// once the coder has ended the hand-over.
bool CStdConvertReader::Release(uint32_t shown)
{
    while (!m_waiting.empty() && m_waiting.front().picture < shown) {
        const uint32_t index = m_waiting.front().index;
        m_waiting.pop_front();
        if (!Hand(index)) return false;
    }
    return true;
}

// The planned frame's picture, as it is now, to the coder.
bool CStdConvertReader::Hand(uint32_t index)
{
    if (index != Planned()) return true;
    CPictureBuffer* copy = nullptr;
    if (!m_free.Pop(&copy)) return false;
    if (m_apartPhase) {
        Apart& a = ApartOf(copy);
        {
            std::lock_guard<std::mutex> lock(m_apartLock);
            a.packet = m_latest;
            a.state = Apart::Pending;
            a.preparedOk = false;
            m_jobs.push_back(&a);
        }
        m_jobsCame.notify_one();
    } else {
        std::memcpy(copy->Pixels(), m_source.picture->Pixels(), m_source.picture->ByteSize());
    }
    ++m_coded;
    return m_events.Push({Event::Picture, index, copy});
}

uint32_t CStdConvertReader::Planned() const
{
    return m_coded < m_plan.size() ? m_plan[m_coded] : kNoFrame;
}
