// The program's registry key ("Software\Quorvel\Tessaly"), kept per user by QSettings in the
// native format: $XDG_CONFIG_HOME/Quorvel/Tessaly.conf, else ~/.config/Quorvel/Tessaly.conf.
// A store that cannot be written when the key is opened is no key at all: Open gives null, and
// the program then reads its defaults and writes nothing.
#pragma once

#include <QSettings>
#include <QString>

#include <cstdint>
#include <memory>

class CSettingsKey
{
public:
    static std::unique_ptr<CSettingsKey> Open();

    // False when the value is missing or is not a number.
    bool QueryDword(const QString& name, uint32_t* value) const;
    void SetDword(const QString& name, uint32_t value);
    bool QueryString(const QString& name, QString* value) const;
    void SetString(const QString& name, const QString& value);

private:
    CSettingsKey();
    QSettings m_settings;
};
