// The program's version block: fixed version numbers and, per language and code page, named
// texts. The build writes the program's own block (version.ini) into its Qt resources; any
// other block is read from a file of the same form:
//   [Fixed]            FileVersionMS=0x00010000, FileVersionLS=..., ProductVersionMS=..., ...
//   [040904E4]         ProductName=..., FileVersion=..., LegalCopyright=..., ...
#pragma once

#include <QString>

#include <cstdint>
#include <map>

class CVersionInfo
{
public:
    // The resource the build writes.
    static constexpr const char* kOwnBlock = ":/tessaly/version.ini";

    // The program's own block, read in the given language and code page ("040904E4").
    explicit CVersionInfo(const QString& languageCodePage);
    CVersionInfo(const QString& path, const QString& languageCodePage);

    // Replaces the block by the one at path (a file or ":/..."); false when it cannot be read.
    bool Load(const QString& path);

    // The entry of the language's table; null when the table or the entry is missing.
    const QString* GetString(const QString& name) const;

    // The fixed versions as "major,minor,build,revision" (empty when the block has none).
    const QString& FileVersion() const { return m_fileVersion; }
    const QString& ProductVersion() const { return m_productVersion; }

    // "%u,%u,%u,%u" of the high and low words of the most and least significant version words.
    static QString FormatVersion(uint32_t mostSignificant, uint32_t leastSignificant);

private:
    QString m_languageCodePage;
    QString m_fileVersion;
    QString m_productVersion;
    // section -> key -> value
    std::map<QString, std::map<QString, QString>> m_block;
};
