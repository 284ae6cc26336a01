/*
 * Reads and writes named values in one per-user QSettings store; the numbers are checked for range
 * on reading, and a failed query leaves the caller's variable unchanged.
 */
#include "app/settings_key.h"

CSettingsKey::CSettingsKey()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                 QStringLiteral("Tessaly"))
{
}

std::unique_ptr<CSettingsKey> CSettingsKey::Open()
{
    std::unique_ptr<CSettingsKey> key(new CSettingsKey);
    if (!key->m_settings.isWritable()) return nullptr;
    return key;
}

bool CSettingsKey::QueryDword(const QString& name, uint32_t* value) const
{
    const QVariant v = m_settings.value(name);
    if (!v.isValid()) return false;
    bool ok = false;
    // Goes through text, so a number stored as a string is read as well.
    const qlonglong n = v.toString().trimmed().toLongLong(&ok);
    // Accepts the signed and the unsigned 32-bit range; the cast then wraps negatives, -1 to
    // 4294967295.
    if (!ok || n < INT32_MIN || n > UINT32_MAX) return false;
    *value = uint32_t(n);
    return true;
}

void CSettingsKey::SetDword(const QString& name, uint32_t value)
{
    m_settings.setValue(name, uint(value));
}

bool CSettingsKey::QueryString(const QString& name, QString* value) const
{
    const QVariant v = m_settings.value(name);
    if (!v.isValid()) return false;
    *value = v.toString();
    return true;
}

void CSettingsKey::SetString(const QString& name, const QString& value)
{
    m_settings.setValue(name, value);
}
