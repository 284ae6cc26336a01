// The QVM file's open and close for both directions, and the type test.

#include "engine/media/mwk_qvm_rd_wr.h"

#include "engine/util/temp_file_manager.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace
{

constexpr size_t kMaxNameLength = 255; // its length is one byte in the header

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

} // namespace

mwkQvmRdWr::mwkQvmRdWr(CTempFileManager* tempFiles) : m_tempFiles(tempFiles) {}

mwkQvmRdWr::~mwkQvmRdWr()
{
    // Media files are closed by their users; what is left open here is given up unwritten.
    if (m_packets) std::fclose(m_packets);
    if (m_out) {
        std::fclose(m_out);
        std::remove(m_outPartName.c_str());
    }
    DropPacketFile();
}

void mwkQvmRdWr::DropPacketFile()
{
    if (!m_packetName) return;
    std::remove(m_packetName);
    m_tempFiles->ReturnTmpFileName(m_packetName);
    m_packetName = nullptr;
}

uint32_t mwkQvmRdWr::mwkOpenFile(const char* path, uint32_t mode)
{
    if (m_open) mwkCloseFile();
    if (!path || (mode != MEDIAFILE_MODE_READ && mode != MEDIAFILE_MODE_WRITE)) {
        return MEDIAFILE_ERR_PARAM;
    }
    m_mode = mode;
    if (mode == MEDIAFILE_MODE_READ) {
        if (!m_view.Open(path) || m_view.Size() > UINT32_MAX) {
            m_view.Close();
            return MEDIAFILE_ERR_OPEN;
        }
        m_fileSize = uint32_t(m_view.Size());
        m_open = true;
        m_headerStatus = ReadHeader();
        m_audioPartial = 0;
        m_audioUnescaper.Restart();
        return MEDIAFILE_OK;
    }

    const std::string p = path;
    // A folder cannot become the file: refused now, not when the rename fails at the end.
    std::error_code error;
    if (std::filesystem::is_directory(p, error)) return MEDIAFILE_ERR_OPEN;
    const size_t slash = p.find_last_of("\\/");
    m_name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (m_name.size() > kMaxNameLength) m_name.resize(kMaxNameLength);
    m_basePath = p.size() >= 4 ? p.substr(0, p.size() - 4) : p;
    m_outPath = p;

    m_packetName = m_tempFiles ? m_tempFiles->GetTmpFileName("tmp") : nullptr;
    if (!m_packetName) return MEDIAFILE_ERR_OPEN;
    m_packets = std::fopen(m_packetName, "wb");
    for (int attempt = 0; m_packets && !m_out && attempt < 100; ++attempt) {
        m_outPartName = p + "." + std::to_string(attempt) + ".part";
        m_out = std::fopen(m_outPartName.c_str(), "wbx");
        if (!m_out && errno != EEXIST) break;
    }
    if (!m_packets || !m_out) {
        if (m_packets) std::fclose(m_packets);
        m_packets = nullptr;
        DropPacketFile();
        m_outPartName.clear();
        return MEDIAFILE_ERR_OPEN;
    }
    m_writeFailed = false;
    m_describe = false;
    m_hasVideo = m_bih != nullptr;
    m_hasAudio = m_wfh != nullptr;
    m_open = true;
    return MEDIAFILE_OK;
}

uint32_t mwkQvmRdWr::mwkCloseFile()
{
    if (!m_open) return MEDIAFILE_ERR_NOT_OPEN;
    m_open = false;
    if (m_mode == MEDIAFILE_MODE_WRITE) return CloseWriter();
    CloseReader();
    return MEDIAFILE_OK;
}

bool mwkQvmRdWr::IsQvmFile(const char* path)
{
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    uint8_t b[12];
    const bool whole = std::fread(b, 1, sizeof(b), f) == sizeof(b);
    std::fclose(f);
    return whole && be32(b) == qvm::kMagic && be32(b + 4) == qvm::kMagicWord2 &&
           be32(b + 8) >= qvm::kMinHeaderLength;
}
