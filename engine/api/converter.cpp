#include "engine/api/converter.h"

#include "engine/api/api_common.h"
#include "engine/api/file_info.h"
#include "engine/convert/qt_convert.h"
#include "engine/convert/std_convert.h"
#include "engine/probe/file_type.h"
#include "engine/probe/media_probe.h"
#include "engine/util/temp_file_manager.h"

#include <new>

CConverter::CConverter(bool useDirectShow)
{
    m_tempFiles.reset(new (std::nothrow) CTempFileManager);
    const bool directShow =
        useDirectShow && !Switched("MWK_NO_DIRECTSHOW") && IsDirectShowAvailable();
    // The DirectShow converter is not built yet, so the standard converter serves every clip
    // QuickTime does not.
    (void)directShow;
    m_directShowUsed = false;
    m_stdConvert.reset(new (std::nothrow) CStdConvert(m_tempFiles.get(), kModule));
    if (IsQuickTimeAvailable())
        m_qtConvert.reset(new (std::nothrow) CQTConvert(m_tempFiles.get(), kModule));
    m_setup.amr = &m_amr;
    m_setup.video = &m_video;
}

CConverter::~CConverter()
{
    if (m_threadHandle && m_current) m_current->CancelConversion(true);
    JoinThread();
    if (m_current) {
        m_current->ReleaseConvert();
        m_current->CloseInputFile();
    }
    m_current = nullptr;
    m_qtConvert.reset();
    m_stdConvert.reset();
    m_tempFiles.reset(); // deletes every temp file still listed
}

void CConverter::JoinThread()
{
    if (!m_threadHandle) return;
    WaitForSingleObject(m_threadHandle, INFINITE);
    CloseHandle(m_threadHandle);
    m_threadHandle = nullptr;
}

void CConverter::ClearInputState()
{
    m_inputOpen = false;
    m_converted = false;
    m_saved = false;
    m_savedAsAvi = false;
    m_state = 0;
}

int CConverter::OpenInputFile(const char* path, uint8_t* type)
{
    *type = 0;
    JoinThread();
    if (m_current) m_current->CloseInputFile();
    ClearInputState();
    m_input.audioFormat = m_input.videoFormat = FORMAT_NONE;
    uint8_t internalType = 0;
    if (const int r = CheckFileTypeByName(path, &internalType)) return MapResultCode(r);
    CConverterBase* chosen = nullptr;
    switch (internalType) {
    case FT_WMV:
    case FT_ASF:
    case FT_REALMEDIA:
        return CNV_ERR_UNSUPPORTED_FORMAT;
    case FT_QUICKTIME:
        chosen = m_qtConvert.get();
        break;
    case FT_UNKNOWN:
    case FT_MPEG:
    case FT_MP3:
    case FT_WMA:
        return CNV_ERR_UNSUPPORTED_FORMAT;
    default:
        chosen = m_stdConvert.get();
    }
    if (!chosen) return CNV_ERR_UNSUPPORTED_FORMAT;
    m_current = chosen;
    uint8_t converterType = internalType;
    const int r = m_current->OpenInputFile(path, &converterType);
    m_inputOpen = r == 0 || r == CNV_WARN_MULTIPLE_AUDIO || r == CNV_WARN_MULTIPLE_VIDEO;
    if (!m_inputOpen) return MapResultCode(r);
    FileInfoRecord record;
    const int q = m_current->GetFileInfo(&record, 1);
    FillFileInfo(&m_input, record);
    *type = MapFileType(internalType, true);
    if (q != 0) return MapResultCode(q);
    if (m_input.audioFormat == FORMAT_NONE && m_input.videoFormat == FORMAT_NONE)
        return CNV_ERR_UNSUPPORTED_FORMAT;
    return MapResultCode(r);
}

int CConverter::CloseInputFile()
{
    JoinThread();
    int r = 0;
    if (m_current) r = MapResultCode(m_current->CloseInputFile());
    ClearInputState();
    return r;
}

int CConverter::CheckFileType(const char* path, uint8_t* type)
{
    uint8_t internalType = 0;
    const int r = CheckFileTypeByName(path, &internalType);
    *type = MapFileType(internalType, true);
    return r;
}

int CConverter::SetConversionParameters(const _ConvertParametersStruct* p)
{
    if (!p || !m_current) return CNV_ERR_INVALID_CALL;
    const bool hasAudio = m_input.audioFormat != FORMAT_NONE;
    const bool hasVideo = m_input.videoFormat != FORMAT_NONE;
    if (hasAudio) {
        if (p->audioLevel > 100) return CNV_ERR_INVALID_CALL;
        switch (p->audioCodec) {
        case AUDIO_CODEC_AMR:
            if (!hasVideo) return CNV_ERR_INVALID_CALL;
            m_setup.audioCodec = AUDIO_CODEC_AMR;
            if (p->amrMode < 0 || p->amrMode > 7) return CNV_ERR_INVALID_CALL;
            m_amr = {uint32_t(p->amrMode), 0};
            break;
        case AUDIO_CODEC_ALAW:
            m_setup.audioCodec = AUDIO_CODEC_ALAW;
            if (hasVideo) return CNV_ERR_INVALID_CALL;
            break;
        case AUDIO_CODEC_IMA_ADPCM:
            m_setup.audioCodec = AUDIO_CODEC_IMA_ADPCM;
            break;
        default:
            return CNV_ERR_INVALID_CALL;
        }
        m_setup.channels = 1;
        m_setup.sampleRate = 8000;
        m_setup.audioLevel = p->audioLevel;
    }
    if (hasVideo) {
        if (p->videoPasses != 0) return CNV_ERR_INVALID_CALL;
        m_setup.videoPasses = 0;
        const uint32_t q = p->quantizer & 0xFF;
        if (q < 1 || q > 31 || p->maxWidth > 256 || p->maxHeight > 192) return CNV_ERR_INVALID_CALL;
        m_video = {uint8_t(q), p->frameRate, 0, p->intraPeriod};
        m_setup.targetWidth = p->maxWidth;
        m_setup.targetHeight = p->maxHeight;
        m_setup.reserved[0] = m_setup.reserved[1] = 0;
    }
    m_setup.startTime = 0;
    m_current->SetConversionParameters(&m_setup);
    m_state |= kParameters;
    return 0;
}

uint8_t CConverter::GetConversionSteps()
{
    return m_current ? m_current->GetConversionSteps() : 0;
}

int CConverter::SetProgressParameters(uintptr_t target, _UISignalType type, int granularity,
                                      uintptr_t user)
{
    if (!m_current || (type != UISIGNAL_WINDOW && type != UISIGNAL_CALLBACK))
        return CNV_ERR_INVALID_CALL;
    // Taken as it comes: a negative granularity is a huge unsigned one, a message at every unit.
    m_current->SetProgressParameters(target, type, granularity, user);
    return 0;
}

int CConverter::SetEndOfConversionSignal(uintptr_t target, _UISignalType type, uint32_t message)
{
    if (!m_current || type < UISIGNAL_EVENT || type > UISIGNAL_CALLBACK)
        return CNV_ERR_INVALID_CALL;
    m_current->SetEndOfConversionSignal(target, type, message);
    m_state |= kEndSignal;
    return 0;
}

int CConverter::StartConversion()
{
    if (m_state != (kParameters | kEndSignal) || !m_inputOpen || !m_current)
        return CNV_ERR_INVALID_CALL;
    JoinThread();
    m_saved = m_savedAsAvi = false;
    m_current->ReleaseConvert();
    // Cleared here, not on the new thread: a cancel right after the start must hold.
    m_current->CancelConversion(false);
    m_thread.Set(this, &CConverter::ConvertThreadProc, THREAD_PRIORITY_NORMAL, 0);
    m_threadHandle = StartThread(m_thread);
    if (!m_threadHandle) return CNV_ERR_INTERNAL;
    return 0;
}

void CConverter::ConvertThreadProc(uintptr_t)
{
    int r;
    try {
        r = m_current->Convert(0);
    } catch (const std::bad_alloc&) {
        r = CNV_ERR_OUT_OF_MEMORY;
    }
    if (r == CNV_CANCELLED) {
        m_current->ReleaseConvert();
        r = 0;
    } else if (r != 0) {
        m_current->ReleaseConvert();
    }
    m_lastResult = r;
    m_converted = true;
    m_current->SignalEndOfConversion(r);
}

void CConverter::CancelConversion()
{
    if (m_current) m_current->CancelConversion(true);
}

int CConverter::SaveOutputFile(const char* path, uint8_t type)
{
    if (!m_inputOpen || !m_converted || m_saved || !m_current || !path) return CNV_ERR_INVALID_CALL;
    JoinThread();
    const bool hasVideo = m_input.videoFormat != FORMAT_NONE;
    const bool hasAudio = m_input.audioFormat != FORMAT_NONE;
    if (hasVideo) {
        if (type == 0) type = FILE_TYPE_QVM;
        if (type != FILE_TYPE_AVI && type != FILE_TYPE_QVM) return CNV_ERR_INVALID_CALL;
    } else {
        if (type == 0 && hasAudio) type = FILE_TYPE_WAV;
        if (type != FILE_TYPE_WAV) return CNV_ERR_INVALID_CALL;
    }
    // Only what exists is saved: a WAV needs coded audio, the others coded audio or video.
    if (type == FILE_TYPE_WAV ? !m_current->HasCodedAudio()
                              : !m_current->HasCodedAudio() && !m_current->HasCodedVideo())
        return CNV_ERR_INVALID_CALL;
    const int r = m_current->SaveOutputFile(path, MapFileType(type, false));
    if (r == 0) {
        if (type == FILE_TYPE_AVI)
            m_savedAsAvi = true;
        else
            m_saved = true;
        FileInfoRecord record;
        m_current->GetFileInfo(&record, 0);
        m_output = _FileInfoStruct{};
        FillFileInfo(&m_output, record);
    }
    return MapResultCode(r);
}

char* CConverter::GetTmpFileName(const char* extension)
{
    return m_tempFiles && extension ? m_tempFiles->GetTmpFileName(extension) : nullptr;
}

void CConverter::ReturnTmpFileName(const char* name)
{
    if (m_tempFiles && name) m_tempFiles->ReturnTmpFileName(name);
}

void CConverter::SetASFDuration(unsigned long ms)
{
    if (m_current) m_current->SetASFDuration(ms);
}

void CConverter::SetProfessionalConverter(int on)
{
    if (m_stdConvert) m_stdConvert->SetProfessional(on);
    if (m_qtConvert) m_qtConvert->SetProfessional(on);
}
