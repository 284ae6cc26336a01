#include "engine/convert/std_convert_reader.h"

#include "engine/api/mwk_types.h"
#include "engine/codecs/video_codec.h"
#include "engine/media/mwk_avi_rd_wr.h"
#include "engine/proc/picture_buffer.h"
#include "engine/util/ui_signal.h"

#include <cstring>
#include <new>

namespace
{
// Pictures read ahead of the coder: two keep both threads busy, the third takes up the jitter of
// frames that are slower to decode. Each costs a source picture's memory.
constexpr size_t kPicturesAhead = 3;
// Events between the threads: the pictures and the progress marks of the frames between them.
constexpr size_t kEventsAhead = 16;
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
} // namespace

CStdConvertReader::CStdConvertReader(const Source& source)
    : m_source(source), m_free(kPicturesAhead), m_events(kEventsAhead)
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
    const CPictureBuffer& picture = *m_source.picture;
    for (size_t i = 0; i < kPicturesAhead; ++i) {
        std::unique_ptr<CPictureBuffer> copy(
            new (std::nothrow) CPictureBuffer(picture.Width(), picture.Height(), nullptr,
                                              picture.RowPadding(), CPictureBuffer::RGB24));
        if (!copy || !copy->Pixels()) return CNV_ERR_OUT_OF_MEMORY;
        m_free.Push(copy.get());
        m_pictures.push_back(std::move(copy));
    }
    m_thread.Set(this, &CStdConvertReader::Run, THREAD_PRIORITY_NORMAL);
    m_threadHandle = StartThread(m_thread);
    return m_threadHandle ? 0 : CNV_ERR_INTERNAL;
}

bool CStdConvertReader::Next(Event* event)
{
    return m_events.Pop(event);
}

void CStdConvertReader::GiveBack(CPictureBuffer* picture)
{
    m_free.Push(picture);
}

void CStdConvertReader::Stop()
{
    if (!m_threadHandle) return;
    m_events.Close();
    m_free.Close();
    WaitForSingleObject(m_threadHandle, INFINITE);
    CloseHandle(m_threadHandle);
    m_threadHandle = nullptr;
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
        if (m_source.decoder) {
            if ((m_result = DecodeFrame(bytes)) != 0) return;
        } else if (bytes > 0) {
            ++m_decoded;
            CopyUncompressedFrame(bytes);
        }
        if (!Release(m_decoded) || !m_events.Push({Event::Progress, index, nullptr})) return;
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
    std::memcpy(copy->Pixels(), m_source.picture->Pixels(), m_source.picture->ByteSize());
    ++m_coded;
    return m_events.Push({Event::Picture, index, copy});
}

uint32_t CStdConvertReader::Planned() const
{
    return m_coded < m_plan.size() ? m_plan[m_coded] : kNoFrame;
}
