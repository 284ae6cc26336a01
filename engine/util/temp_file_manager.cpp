#include "engine/util/temp_file_manager.h"

#include "platform/win/file_ops.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <random>

namespace
{

constexpr const char* kPrefix = "tessalytmp";

} // namespace

CTempFileManager::CTempFileManager()
{
    // A generator of our own: the process-wide rand() state belongs to nobody in particular.
    std::random_device seed;
    std::minstd_rand generator(seed());
    m_counter = std::uniform_int_distribution<uint32_t>(0, 32767)(generator);

    std::string dir = mwkwin::CreatePrivateTempDirectory("tessalytmp.");
    if (!dir.empty()) m_tempFolder = dir + "/";
    m_names.Reset();
}

CTempFileManager::~CTempFileManager()
{
    CSimpleListNode* node = nullptr;
    for (int32_t n = m_names.GetCount(); n > 0; --n) {
        m_names.GetLast(&node);
        m_names.RemoveCurrent(&node);
        if (!node) break;
        auto* name = static_cast<NameNode*>(node);
        DeleteFile(name->name); // failures ignored: the sweep below or nobody can do better
        delete name;
    }
    m_names.Reset();
    // The folder is ours alone, so anything a user of a name left beside it goes too. Linux
    // deletes open files as well, so there is nothing to retry after we are gone.
    if (!m_tempFolder.empty())
        mwkwin::RemovePrivateTempDirectory(m_tempFolder.substr(0, m_tempFolder.size() - 1));
}

char* CTempFileManager::GetTmpFileName(const char* extension)
{
    if (m_tempFolder.empty() || !extension) return nullptr;
    auto* node = new (std::nothrow) NameNode;
    if (!node) return nullptr;
    const std::lock_guard<std::mutex> lock(m_lock);
    int n = std::snprintf(node->name, sizeof node->name, "%s%s%u.%s", m_tempFolder.c_str(), kPrefix,
                          m_counter, extension);
    if (n < 0 || n >= kMaxName) {
        delete node;
        return nullptr;
    }
    m_names.SeekEnd();
    m_names.Insert(node);
    ++m_counter;
    return node->name;
}

void CTempFileManager::ReturnTmpFileName(const char* name)
{
    if (!name) return;
    const std::lock_guard<std::mutex> lock(m_lock);
    CSimpleListNode* node = nullptr;
    m_names.GetFirst(&node);
    for (int32_t i = 0; node && i < m_names.GetCount(); ++i) {
        if (std::strcmp(static_cast<NameNode*>(node)->name, name) == 0) {
            m_names.RemoveCurrent(&node);
            delete static_cast<NameNode*>(node);
            return;
        }
        m_names.GetNext(&node);
    }
}
