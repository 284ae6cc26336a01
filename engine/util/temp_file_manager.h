// Hands out the names of a conversion handle's intermediate and output files and deletes what is
// left of them when it goes.
//
// Names are <folder>tessalytmp<counter>.<extension> in a private folder (mode 0700) that the
// manager makes and owns, so no other user or running copy can guess, pre-create or take them.
// The manager creates no file. Names are taken and returned under a lock: during a conversion the
// audio road's worker takes them beside the conversion thread.
#pragma once

#include "engine/util/simple_list.h"

#include <cstdint>
#include <mutex>
#include <string>

class CTempFileManager
{
public:
    static constexpr int kMaxName = 260; // a name and its terminator fit into this

    CTempFileManager();
    virtual ~CTempFileManager();
    CTempFileManager(const CTempFileManager&) = delete;
    CTempFileManager& operator=(const CTempFileManager&) = delete;

    // A fresh name, valid until it is returned or the manager goes; null when the private folder
    // could not be made, memory runs out or the name would not fit into kMaxName.
    char* GetTmpFileName(const char* extension);
    // Forgets a name (exact match); the caller has deleted its file. Unknown names change nothing.
    void ReturnTmpFileName(const char* name);

    // The private folder with its trailing '/', empty when it could not be made.
    const std::string& GetTempFolder() const { return m_tempFolder; }

private:
    struct NameNode : CSimpleListNode {
        char name[kMaxName];
    };

    std::string m_tempFolder;
    std::mutex m_lock; // over the list and the counter
    CSimpleList m_names;
    uint32_t m_counter = 0;
};
