// The program's message boxes: every message the user sees comes from the string table through
// CMsgBox. Each box first starts the exclamation sound, then shows the box, application-modal,
// with one of the program's own icons, and returns the answer.
// Boxes and the sound are services: the product shows a QMessageBox and beeps; tests put in
// fakes that record the calls (MsgBoxServices::Set).
#pragma once

#include <QString>

#include <cstdint>

// Box styles and answers, with the values the program has always used.
constexpr uint32_t MB_OK = 0x0000;
constexpr uint32_t MB_YESNOCANCEL = 0x0003;
constexpr uint32_t MB_YESNO = 0x0004;
constexpr uint32_t MB_TYPEMASK = 0x000F;
constexpr uint32_t MB_USERICON = 0x0080;
constexpr uint32_t MB_SYSTEMMODAL = 0x1000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The description of one box, laid out as the system's box record: its size, owner, instance,
// text, caption, style, icon, help context, callback and language.
struct CMsgBoxParams {
    CMsgBoxParams(uintptr_t owner, const QString& text, const QString& caption, uint32_t style,
                  void* instance);
    void SetUserIcon(unsigned iconId, void* instance);

    uint32_t size = 40;
    uintptr_t owner = 0;
    void* instance = nullptr;
    QString text;
    QString caption;
    uint32_t style = 0;
    unsigned iconId = 0;
    uint32_t helpContextId = 0;
    void* callback = nullptr;
    uint32_t languageId = 0;
};

class IMsgBoxBackend
{
public:
    virtual ~IMsgBoxBackend() = default;
    virtual int Show(const CMsgBoxParams& params) = 0; // IDOK, IDYES, IDNO or IDCANCEL
};

class ISoundService
{
public:
    virtual ~ISoundService() = default;
    virtual void PlayExclamation() = 0; // starts the sound and returns at once
};

namespace MsgBoxServices
{
IMsgBoxBackend& Boxes();
ISoundService& Sound();
// Null puts back the product's service. The caller keeps ownership.
void Set(IMsgBoxBackend* boxes, ISoundService* sound);
} // namespace MsgBoxServices

class CMsgBox
{
public:
    explicit CMsgBox(uintptr_t owner = 0) : m_owner(owner) {}
    virtual ~CMsgBox() = default;

    // An OK box for a result code: the warning icon when warning is set, else the error icon.
    // A detail (a file name or path) leads the text, followed by ":\n".
    void ShowError(int code, bool warning, const QString& detail = QString()) const;
    int AskYesNo(int code, const QString& detail = QString()) const; // IDYES or IDNO
    int AskSaveChanges(const QString& fileName) const;               // IDYES, IDNO, IDCANCEL

    static QString CodeText(int code, const QString& detail);

private:
    static constexpr int kSaveQuestion = -1; // the save question has no result code
    // Also writes "tessaly: box <code> icon <icon>: <text>" to stderr ("\n" for line breaks).
    int Show(int code, const QString& text, const QString& caption, uint32_t style,
             unsigned icon) const;

    uintptr_t m_owner;
};
