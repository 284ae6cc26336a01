/*
 * Parses a UTF-8 text of sections and key=value lines into a nested map and answers lookups from
 * it. The constructors call Load and drop its result, so an unreadable path shows only as empty
 * versions and null entries.
 */
#include "app/version_info.h"

#include <QFile>
#include <QTextStream>

CVersionInfo::CVersionInfo(const QString& languageCodePage)
    : CVersionInfo(QString::fromLatin1(kOwnBlock), languageCodePage)
{
}

CVersionInfo::CVersionInfo(const QString& path, const QString& languageCodePage)
    : m_languageCodePage(languageCodePage)
{
    Load(path);
}

QString CVersionInfo::FormatVersion(uint32_t ms, uint32_t ls)
{
    // For example, 0x00010002 and 0x00030004 give "1,2,3,4".
    return QString::asprintf("%u,%u,%u,%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
}

bool CVersionInfo::Load(const QString& path)
{
    // Cleared before the open, so a failed load leaves nothing of the old block.
    m_block.clear();
    m_fileVersion.clear();
    m_productVersion.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;

    // Values are taken as they stand: commas and quotes are text, not lists.
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QString section;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // Skips lines without '=', with an empty key or ahead of the first section. The first '='
        // splits, so "A=b=c" gives A the value "b=c"; a repeated key keeps its last value.
        if (eq <= 0 || section.isEmpty()) continue;
        m_block[section][line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }

    const auto fixed = m_block.find(QStringLiteral("Fixed"));
    if (fixed != m_block.end()) {
        const auto word = [&](const char* key, bool* ok) -> uint32_t {
            const auto it = fixed->second.find(QString::fromLatin1(key));
            if (it == fixed->second.end()) {
                *ok = false;
                return 0;
            }
            bool good = false;
            // Base 0 goes by the prefix: "0x00010000" and "65536" give the same number. A missing
            // or malformed word clears ok, and a later good one does not set it again.
            const uint32_t value = it->second.toUInt(&good, 0);
            *ok = *ok && good;
            return value;
        };
        bool ok = true;
        const uint32_t fileMs = word("FileVersionMS", &ok), fileLs = word("FileVersionLS", &ok);
        if (ok) m_fileVersion = FormatVersion(fileMs, fileLs);
        // Reset, so a bad file version does not suppress the product version.
        ok = true;
        const uint32_t prodMs = word("ProductVersionMS", &ok),
                       prodLs = word("ProductVersionLS", &ok);
        if (ok) m_productVersion = FormatVersion(prodMs, prodLs);
    }
    return true;
}

// Names and the language section match case-sensitively. The pointer leads into m_block and is
// valid only until the next Load.
const QString* CVersionInfo::GetString(const QString& name) const
{
    const auto table = m_block.find(m_languageCodePage);
    if (table == m_block.end()) return nullptr;
    const auto entry = table->second.find(name);
    return entry == table->second.end() ? nullptr : &entry->second;
}
