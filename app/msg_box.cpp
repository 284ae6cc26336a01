/*
 * Turns result codes and questions into message boxes. The public methods build text and caption
 * from the string table and pass them to the private Show, which logs the box to stderr, starts
 * the sound and then waits for the backend's answer. Backend and sound are reached through two
 * process-wide pointers that Set can redirect, so a replacement applies to each box shown
 * afterwards.
 */
#include "app/msg_box.h"

#include "app/app_resources.h"
#include "app/string_table.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace
{

// QMessageBox, as plain text: a file name such as "<b>x</b>.avi" shows as it is spelt.
class QtBoxes : public IMsgBoxBackend
{
public:
    // Blocks until the box is answered. Closing a Yes/No box with Escape counts as No, and with a
    // Cancel button as Cancel, since Qt picks those as the escape buttons.
    int Show(const CMsgBoxParams& p) override
    {
        QMessageBox box;
        box.setTextFormat(Qt::PlainText);
        box.setText(p.text);
        box.setWindowTitle(p.caption);
        box.setWindowModality(Qt::ApplicationModal); // Qt has no system-wide modality
        if (p.style & MB_USERICON) box.setIconPixmap(LoadResourceImage(p.iconId));
        // The type sits in the low four bits: 0x1084 (Yes/No, own icon, system-modal) masks to 4.
        switch (p.style & MB_TYPEMASK) {
        case MB_YESNO:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case MB_YESNOCANCEL:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        }
        switch (box.exec()) {
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Cancel:
            return IDCANCEL;
        default:
            return IDOK;
        }
    }
};

class QtSound : public ISoundService
{
public:
    void PlayExclamation() override { QApplication::beep(); }
};

QtBoxes g_qtBoxes;
QtSound g_qtSound;
// Never null, as Set falls back to the Qt service, so Boxes() can dereference it unchecked.
IMsgBoxBackend* g_boxes = &g_qtBoxes;
ISoundService* g_sound = &g_qtSound;

} // namespace

CMsgBoxParams::CMsgBoxParams(uintptr_t ownerWindow, const QString& boxText,
                             const QString& boxCaption, uint32_t boxStyle, void* moduleInstance)
    : owner(ownerWindow), instance(moduleInstance), text(boxText), caption(boxCaption),
      style(boxStyle | MB_SYSTEMMODAL)
{
}

// Flag and id go together: without MB_USERICON the Qt backend ignores iconId.
void CMsgBoxParams::SetUserIcon(unsigned id, void* moduleInstance)
{
    style |= MB_USERICON;
    iconId = id;
    instance = moduleInstance;
}

IMsgBoxBackend& MsgBoxServices::Boxes()
{
    return *g_boxes;
}
ISoundService& MsgBoxServices::Sound()
{
    return *g_sound;
}

// A replacement must outlive its use here, because only the pointer is kept.
void MsgBoxServices::Set(IMsgBoxBackend* boxes, ISoundService* sound)
{
    g_boxes = boxes ? boxes : &g_qtBoxes;
    g_sound = sound ? sound : &g_qtSound;
}

// A negative code has no string and gives an empty message. Code 26 with the detail "a.avi" gives
// "a.avi:", a line break and the string for 26.
QString CMsgBox::CodeText(int code, const QString& detail)
{
    const QString message =
        code >= 0 ? LoadString(ids::IDS_ERROR_BASE + unsigned(code)) : QString();
    return detail.isEmpty() ? message : detail + QStringLiteral(":\n") + message;
}

void CMsgBox::ShowError(int code, bool warning, const QString& detail) const
{
    Show(code, CodeText(code, detail), LoadString(ids::IDS_APP_TITLE), MB_OK,
         warning ? ids::IDI_WARNING : ids::IDI_ERROR);
}

int CMsgBox::AskYesNo(int code, const QString& detail) const
{
    return Show(code, CodeText(code, detail), LoadString(ids::IDS_APP_TITLE), MB_YESNO,
                ids::IDI_WARNING);
}

int CMsgBox::AskSaveChanges(const QString& fileName) const
{
    return Show(kSaveQuestion, LoadString(ids::IDS_SAVE_QUESTION) + ' ' + fileName + '?',
                LoadString(ids::IDS_MODIFIED), MB_YESNOCANCEL, ids::IDI_WARNING);
}

int CMsgBox::Show(int code, const QString& text, const QString& caption, uint32_t style,
                  unsigned icon) const
{
    // Every box also goes to stderr, one line each, so a run without a screen shows it too.
    QString line = text;
    // Backslashes are doubled first; the other way round, the ones written for line breaks would
    // be doubled too.
    line.replace('\\', QStringLiteral("\\\\")).replace('\n', QStringLiteral("\\n"));
    std::fprintf(stderr, "tessaly: box %s icon %u: %s\n",
                 code == kSaveQuestion ? "save" : qPrintable(QString::number(code)), icon,
                 qPrintable(line));
    // Flushed now because the box below blocks until someone answers it.
    std::fflush(stderr);
    CMsgBoxParams params(m_owner, text, caption, style, nullptr);
    params.SetUserIcon(icon, nullptr);
    MsgBoxServices::Sound().PlayExclamation();
    return MsgBoxServices::Boxes().Show(params);
}
