// Any bytes as a clip through the DirectShow stand-in: the first byte picks the name's
// extension (demuxers are chosen by it as well as by the content), the rest is the file. Both
// kinds of graph are built, probed as the converter probes them, and a few pictures read; then
// the first samples of each stream of a multimedia stream, as the converter reads them.

#include "engine/codecs/dshow_decoders.h"
#include "engine/probe/ds_probe.h"
#include "platform/dshow/dshow_test_hooks.h"
#include "platform/dshow/mmstream.h"
#include "tests/platform/dshow/graph_view.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

const char* const kExtensions[] = {".avi", ".wav", ".mpg", ".mp3", ".wma", ".mov", ".mkv", ".mp4"};
constexpr size_t kKinds = sizeof kExtensions / sizeof kExtensions[0];

const std::string& Path(size_t kind)
{
    static std::string paths[kKinds];
    if (paths[kind].empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mwkdshow-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        for (size_t i = 0; i < kKinds; ++i) paths[i] = tmpl + "/clip" + kExtensions[i];
        static std::string dir = tmpl;
        std::atexit([] {
            for (const std::string& p : paths) unlink(p.c_str());
            rmdir(dir.c_str());
        });
    }
    return paths[kind];
}

// A few samples of the primary video (into a surface) and audio (a small buffer).
void ReadFirstSamples(const std::string& path)
{
    IAMMultiMediaStream* stream = nullptr;
    if (FAILED(CreateMultiMediaStream(&stream))) return;
    if (SUCCEEDED(stream->Initialize(STREAMTYPE_READ, 0, nullptr)) &&
        SUCCEEDED(stream->AddMediaStream(nullptr, &MSPID_PrimaryVideo, 0, nullptr)) &&
        SUCCEEDED(stream->AddMediaStream(nullptr, &MSPID_PrimaryAudio, 0, nullptr)) &&
        SUCCEEDED(stream->OpenFile(path.c_str(), AMMSF_NOCLOCK))) {
        stream->SetState(STREAMSTATE_RUN);
        if (auto* video = GetStreamInterface<IDirectDrawMediaStream>(stream, MSPID_PrimaryVideo,
                                                                     IID_IDirectDrawMediaStream)) {
            IDirectDraw* dd = nullptr;
            IDirectDrawSurface* surface = nullptr;
            IStreamSample* sample = nullptr;
            DDSURFACEDESC desc;
            if (SUCCEEDED(video->GetFormat(&desc)) &&
                int64_t(desc.dwWidth) * desc.dwHeight <= (1 << 20) &&
                SUCCEEDED(DirectDrawCreate(nullptr, &dd, nullptr)) &&
                SUCCEEDED(dd->CreateSurface(&desc, &surface)) &&
                SUCCEEDED(video->CreateSample(surface, nullptr, 0, &sample))) {
                // Some pictures decoded ahead, one locked off the plan.
                void* plan = nullptr;
                if (SUCCEEDED(video->QueryInterface(IID_IVideoLockPlan, &plan))) {
                    const uint32_t planned[] = {1, 3, 5};
                    static_cast<IVideoLockPlan*>(plan)->SetLockedSamples(planned, 3);
                    static_cast<IVideoLockPlan*>(plan)->Release();
                }
                for (int i = 0; i < 8 && sample->Update(0) == S_OK; ++i) {
                    DDSURFACEDESC locked;
                    if (i % 2 == 1 && SUCCEEDED(surface->Lock(nullptr, &locked, DDLOCK_WAIT)))
                        surface->Unlock(nullptr);
                }
            }
            SafeRelease(sample);
            SafeRelease(surface);
            SafeRelease(dd);
            video->Release();
        }
        if (auto* audio = GetStreamInterface<IAudioMediaStream>(stream, MSPID_PrimaryAudio,
                                                                IID_IAudioMediaStream)) {
            WAVEFORMATEX format{};
            IAudioData* data = nullptr;
            IStreamSample* sample = nullptr;
            std::vector<uint8_t> buffer(4096);
            if (SUCCEEDED(audio->GetFormat(&format)) && SUCCEEDED(CreateAudioData(&data)) &&
                SUCCEEDED(data->SetFormat(&format)) &&
                SUCCEEDED(data->SetBuffer(uint32_t(buffer.size()), buffer.data(), 0)) &&
                SUCCEEDED(audio->CreateSample(data, 0, &sample))) {
                for (int i = 0; i < 8 && sample->Update(0) == S_OK; ++i) {
                }
            }
            SafeRelease(sample);
            SafeRelease(data);
            audio->Release();
        }
    }
    stream->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    RegisterDirectShowDecoders();
    dshowtest::SetRenderWithoutPlayback(true);
    const std::string& path = Path(data[0] % kKinds);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data + 1, 1, size - 1, f) != size - 1 || std::fclose(f) != 0)
        std::abort();

    for (const bool every : {false, true}) {
        IGraphBuilder* graph = dshowtest::MakeGraph();
        const HRESULT hr = every ? graph->RenderFile(path.c_str(), nullptr)
                                 : graph->RenderPrimaryStreams(path.c_str());
        if (SUCCEEDED(hr)) {
            CDSProbe probe;
            probe.SetGraph(graph);
            uint32_t kind = 0, videoCode = 0, audioCode = 0, unusable = 0;
            char videoName[128], audioName[34];
            probe.IdentifySource(&kind);
            probe.GetVideoInfo(videoName, &videoCode);
            probe.GetAudioInfo(audioName, &audioCode);
            const BITMAPINFOHEADER* video = nullptr;
            const WAVEFORMATEX* audio = nullptr;
            int64_t timePerFrame = 0;
            probe.GetResult(&video, &audio, &unusable, &timePerFrame);
            if (IVideoFrameSource* source = !every ? dshowview::VideoSource(graph) : nullptr) {
                int32_t w = 0, h = 0;
                source->GetPictureSize(&w, &h);
                // Pictures of a size worth decoding in a fuzz run.
                if (w > 0 && h > 0 && int64_t(w) * h <= (1 << 20)) {
                    std::vector<uint8_t> picture(size_t(w) * size_t(h) * 3);
                    REFERENCE_TIME start = 0, end = 0;
                    for (int i = 0; i < 8; ++i)
                        if (source->ReadPicture(picture.data(), w * 3, &start, &end) != S_OK) break;
                }
                source->Release();
            }
            probe.Reset();
        }
        graph->Release();
    }
    ReadFirstSamples(path);
    return 0;
}
