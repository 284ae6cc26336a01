// The standard converter's source side: reads the source video in file order and decodes it on a
// thread of its own while the converter's thread prepares and codes the frames before. It hands
// over, in the order the one-pass loop meets them, a copy of the picture of each frame the
// encoder's plan codes and a progress mark for each frame read, a bounded number ahead.
//
// The pictures are copies because the decoder draws into one picture that a frame may leave as
// it was (a null frame, a packet a decoder with delay gives no picture for yet); the copy is what
// the coder sees, so the reading may go on.
//
// Where every frame is a key frame (the decompressor says its pictures depend on no others), the
// planned frames' packets go to a few decoders of their own instead, which decode them at once,
// each straight into its copy; the coder still takes them in order, and a packet that gives no
// picture shows the picture drawn before it, as with one decoder. Given the converter's
// preprocessor, each of those decoders also prepares its picture right after decoding it, while
// its rows are still in the cache, with a preprocessor of its own set up alike.
#pragma once

#include "engine/util/thread_start.h"
#include "platform/win/bounded_queue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct BITMAPINFOHEADER;
class CPictureBuffer;
class CTempFileManager;
class CUISignal;
class CVideoCodec;
class CVideoPreprocessor;
class mwkAviRdWr;

class CStdConvertReader
{
public:
    // What the reader reads with; the caller keeps it all until Stop.
    struct Source {
        mwkAviRdWr* avi = nullptr;
        CVideoCodec* decoder = nullptr; // null for uncompressed video
        CPictureBuffer* picture = nullptr;
        std::vector<uint8_t>* readBuffer = nullptr;
        // Uncompressed video: 24 (the picture lies over the read buffer) or 32 bits a pixel.
        uint32_t bits = 24;
        uint32_t stride = 0; // of a 32-bit frame's rows
        const CUISignal* signal = nullptr;
        // The compressed source's format and the decoders' temp files, for decoders of their own.
        const BITMAPINFOHEADER* format = nullptr;
        CTempFileManager* tempFiles = nullptr;
        // The converter's preprocessor, set up; null: the pictures come as they are decoded.
        const CVideoPreprocessor* preprocessor = nullptr;
    };

    struct Event {
        enum Kind { Picture, Progress };
        Kind kind = Progress;
        uint32_t frame = 0;
        CPictureBuffer* picture = nullptr; // Picture: give it back once it is prepared
        // Picture: the encoder's picture prepared from it already, or null. It stays good until
        // the picture is given back.
        CPictureBuffer* prepared = nullptr;
    };

    explicit CStdConvertReader(const Source& source);
    ~CStdConvertReader();
    CStdConvertReader(const CStdConvertReader&) = delete;
    CStdConvertReader& operator=(const CStdConvertReader&) = delete;

    // Starts reading `length` frames from the reader's position for the planned frames; 0, 6
    // when the pictures ahead find no memory, 7 when the thread does not start.
    int Start(std::vector<uint32_t> plan, uint32_t length);
    // The next event, in order; false after the last (the reading ended or failed: see Result)
    // or after Stop. A picture is whole when it comes.
    bool Next(Event* event);
    void GiveBack(CPictureBuffer* picture);
    // Ends the reading wherever it is and waits for the thread.
    void Stop();

    // After Stop: the reading's own failure (7 or 6) or 0, and the frames it read.
    int Result() const { return m_apartResult ? m_apartResult : m_result; }
    bool AnyFrame() const { return m_any; }
    // After Start: whether the decoders of their own prepare the pictures they decode (all but
    // the first picture, and one whose packet gives none, then come prepared).
    bool PreparesApart() const { return !m_apartPreprocessors.empty(); }
    uint32_t LastFrame() const { return m_last; }

private:
    // A frame waits with the number of the picture it shows until that picture is out of the
    // decoder: at once, but a few frames later with a decoder that has delay.
    struct Waiting {
        uint32_t index;
        uint32_t picture;
    };

    // A planned frame's copy, decoded apart from the reading: its packet, how it came out.
    struct Apart {
        enum State { Pending, Done, Lost, Failed };
        CPictureBuffer* picture = nullptr;
        std::vector<uint8_t> packet;
        State state = Done;
        // Prepared by its decoder (null where the decoders do not prepare); whether it was.
        std::unique_ptr<CPictureBuffer> prepared;
        bool preparedOk = false;
    };

    // Decoders of their own when every frame is a key frame; none otherwise.
    void OpenApartDecoders();
    void StopApartDecoders();
    void Decode(size_t decoder);
    // Decodes the copy's packet; with a preprocessor, into the decoder's own picture, then
    // prepares that, or where that fails, copies it into the copy.
    Apart::State DecodeApart(size_t decoder, Apart& apart);
    Apart& ApartOf(const CPictureBuffer* picture);
    // The copy's picture as one decoder would have drawn it, once it is decoded.
    bool Finish(Apart& apart);

    void Run(uintptr_t);
    void ReadFrames();
    int DecodeFrame(uint32_t bytes);
    void CopyUncompressedFrame(uint32_t bytes);
    bool FlushDecoder();
    bool Release(uint32_t shown);
    bool Hand(uint32_t index);
    uint32_t Planned() const;

    Source m_source;
    std::vector<uint32_t> m_plan;
    size_t m_coded = 0; // plan entries handed over
    uint32_t m_length = 0;
    std::vector<std::unique_ptr<CPictureBuffer>> m_pictures;
    mwkwin::BoundedQueue<CPictureBuffer*> m_free;
    mwkwin::BoundedQueue<Event> m_events;
    std::deque<Waiting> m_waiting;
    uint32_t m_packets = 0; // non-empty frames read
    uint32_t m_decoded = 0; // pictures that came out of the decoder
    int m_result = 0;
    bool m_any = false;
    uint32_t m_last = 0;
    ThreadStartInfo m_thread;
    HANDLE m_threadHandle = nullptr;

    std::vector<std::unique_ptr<CVideoCodec>> m_apartDecoders;
    // One for each decoder of its own where they prepare the pictures, empty otherwise: the
    // decoder's preprocessor, and the picture it decodes into, which stays in its cache.
    std::vector<std::unique_ptr<CVideoPreprocessor>> m_apartPreprocessors;
    std::vector<std::unique_ptr<CPictureBuffer>> m_apartScratch;
    std::vector<std::thread> m_apartThreads;
    std::vector<Apart> m_aparts; // one for each copy, in m_pictures' order
    std::mutex m_apartLock;
    std::condition_variable m_jobsCame, m_jobDone;
    std::deque<Apart*> m_jobs;
    bool m_apartStop = false;
    bool m_apartPhase = false;     // the reading hands packets to the decoders now
    std::vector<uint8_t> m_latest; // the last frame's packet that held bytes
    std::vector<uint8_t> m_drawn;  // the packet of the last picture drawn apart
    int m_apartResult = 0;         // the failure of a frame decoded apart, in order
};
