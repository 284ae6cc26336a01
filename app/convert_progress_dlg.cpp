/*
 * Sets up the display of one conversion, starts the engine and follows the messages it posts.
 * Begin builds the controls, fills the step lines, registers the window for progress and end
 * messages, and only then starts the conversion. OnEngineMessage hands each message to its
 * handler; the step handlers share m_currentStep, the line in use, which the end of a step
 * advances. Once m_ended is set, by the end message or a failed start, later messages and Cancel
 * do nothing.
 */
#include "app/convert_progress_dlg.h"

#include "app/app_resources.h"
#include "app/gradient_progress_ctrl.h"
#include "app/msg_box.h"
#include "app/string_table.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTimerEvent>

namespace
{

constexpr int IDC_ICON = 1079, IDC_FRAME = 1052, IDC_CANCEL = 1046, IDC_BAR = 1021;
constexpr int kTextIds[CConvertProgressDlg::kLines] = {1022, 1023, 1024, 1025, 1026};
// 1052 is left out of the run because the template gives that id to the frame.
constexpr int kIconIds[CConvertProgressDlg::kLines] = {1048, 1049, 1050, 1051, 1053};

// The lines, in the order the engine runs the steps.
struct StepLine {
    uint8_t bit;
    unsigned text;
};
constexpr StepLine kStepLines[] = {
    {CONVERSION_STEP_PREPROCESS_VIDEO, ids::IDS_STEP_PREPROCESS_VIDEO},
    {CONVERSION_STEP_ENCODE_VIDEO, ids::IDS_STEP_ENCODE_VIDEO},
    {CONVERSION_STEP_PREPROCESS_AUDIO, ids::IDS_STEP_PREPROCESS_AUDIO},
    {CONVERSION_STEP_FILTER_AUDIO, ids::IDS_STEP_FILTER_AUDIO},
    {CONVERSION_STEP_ENCODE_AUDIO, ids::IDS_STEP_ENCODE_AUDIO},
};

constexpr int kBlinkMs = 500;
constexpr int kEndPauseMs = 500;

} // namespace

CConvertProgressDlg::CConvertProgressDlg(CEngine& engine, unsigned long handle,
                                         const QString& fileName, uint8_t steps, QWidget* parent)
    : CScaledDialog(IDD_PROGRESS, parent), m_engine(engine), m_handle(handle), m_fileName(fileName),
      m_steps(steps)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
}

int CConvertProgressDlg::DoModal()
{
    // Both paths return IDOK, so the owner learns of a failed start from Result, not from this
    // value.
    if (!Begin()) return IDOK;
    exec();
    return IDOK;
}

bool CConvertProgressDlg::Begin()
{
    CreateFromTemplate();
    m_icon = static_cast<QLabel*>(GetDlgItem(IDC_ICON));
    m_frame = GetDlgItem(IDC_FRAME);
    m_cancel = static_cast<QPushButton*>(GetDlgItem(IDC_CANCEL));
    m_bar = static_cast<CGradientProgressCtrl*>(GetDlgItem(IDC_BAR));
    for (int i = 0; i < kLines; ++i) {
        m_texts[i] = static_cast<QLabel*>(GetDlgItem(kTextIds[i]));
        m_icons[i] = static_cast<QLabel*>(GetDlgItem(kIconIds[i]));
    }
    m_bar->SetStartColor(QColor(0, 46, 173));
    m_bar->SetEndColor(QColor(5, 124, 0));
    m_bar->ShowPercent(true);
    m_cancelled = false;
    m_result = 0;
    m_currentStep = 0;
    m_cancel->setText(LoadString(ids::IDS_CANCEL));
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });

    if (m_dpiFont) {
        ScaleToDpi();
        ScaleControl(m_bar);
        ScaleControl(m_cancel);
        for (QLabel* t : m_texts) ScaleControl(t);
        ScaleControl(m_frame);
        for (QLabel* i : m_icons) ScaleControl(i);
        const QRect frame = m_frame->geometry();
        // Centres the icon in the space left of the frame and halfway down to the frame's bottom
        // edge, so the frame must be scaled first. With the frame at x = 54 and an icon 32 wide, x
        // is (54 - 32 + 1) / 2 = 11.
        m_icon->move((frame.x() - m_icon->width() + 1) / 2,
                     (frame.y() + frame.height() - m_icon->height() + 1) / 2);
    }

    int line = 0;
    for (const StepLine& s : kStepLines)
        if (m_steps & s.bit) m_texts[line++]->setText(LoadString(s.text));
    for (; line < kLines; ++line) m_texts[line]->hide();

    setWindowTitle(LoadString(ids::IDS_CONVERTING) + ' ' + m_fileName);
    // Centred over the owner's window, or the screen when it has none.
    QRect area(0, 0, 800, 600);
    if (parentWidget()) {
        area = parentWidget()->window()->geometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    move(area.center() - QPoint(width() / 2, height() / 2));

    // Both registrations come before the start, so the engine knows the window before it has a
    // step or an end to post.
    m_engine.SetProgressParameters(m_handle, hwnd(), UISIGNAL_WINDOW, 15, this);
    m_engine.SetEndOfConversionSignal(m_handle, hwnd(), UISIGNAL_WINDOW, WM_CONVERSION_END);
    const int started = m_engine.StartConversion(m_handle);
    if (started != 0) {
        // No end message follows a failed start: end here, with a code the owner can show.
        m_result = LoadString(ids::IDS_ERROR_BASE + unsigned(started)).isEmpty() ? 7 : started;
        m_ended = true;
        return false;
    }
    return true;
}

void CConvertProgressDlg::OnEngineMessage(const MSG& msg)
{
    switch (msg.message) {
    case WM_CONVERSION_STEP_BEGIN:
        OnConversionStepBegin(uint32_t(msg.wParam));
        break;
    case WM_CONVERSION_PROGRESS:
        OnConversionProgress(uint32_t(msg.wParam));
        break;
    case WM_CONVERSION_STEP_END:
        OnConversionStepEnd();
        break;
    case WM_CONVERSION_SET_RANGE:
        OnConversionSetRange(uint32_t(msg.wParam));
        break;
    case WM_CONVERSION_END:
        OnConversionEnd(int(msg.wParam));
        break;
    default:
        break;
    }
}

// A step past the last line (an engine announcing more steps than there are lines) is let
// through without showing anything.
void CConvertProgressDlg::OnConversionStepBegin(uint32_t length)
{
    if (m_ended || m_currentStep >= kLines) return;
    m_icons[m_currentStep]->setPixmap(LoadResourceImage(ids::IDB_ARROW));
    m_icons[m_currentStep]->show();
    m_blink = true;
    m_blinkTimer.start(kBlinkMs, this);
    m_stepLength = length;
    m_bar->SetRange32(0, int(length));
    m_bar->SetPos(int(length / 101)); // a sliver of the bar shows at once
}

void CConvertProgressDlg::OnConversionProgress(uint32_t position)
{
    if (m_ended || m_currentStep >= kLines) return;
    m_bar->SetPos(int(position));
}

void CConvertProgressDlg::OnConversionSetRange(uint32_t length)
{
    if (m_ended || m_currentStep >= kLines) return;
    // Kept because OnConversionStepEnd fills the bar to this length, which may differ from the one
    // the step began with.
    m_stepLength = length;
    m_bar->SetRange32(0, int(length));
}

void CConvertProgressDlg::OnConversionStepEnd()
{
    if (m_ended || m_currentStep >= kLines) return;
    m_bar->SetPos(int(m_stepLength));
    m_blinkTimer.stop();
    // The blink may have hidden the icon at this moment, so it is shown again for the check mark.
    m_icons[m_currentStep]->show();
    m_icons[m_currentStep]->setPixmap(LoadResourceImage(ids::IDB_CHECK));
    ++m_currentStep;
}

void CConvertProgressDlg::OnConversionEnd(int result)
{
    if (m_ended) return;
    // Set before the pause, so that a click on Cancel or a second end message during those 500 ms
    // changes nothing.
    m_ended = true;
    m_result = result;
    m_blinkTimer.stop();
    // The last state stays in view for a moment; the GUI thread goes on painting meanwhile.
    QTimer::singleShot(kEndPauseMs, this, [this] { accept(); });
}

void CConvertProgressDlg::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != m_blinkTimer.timerId()) {
        CScaledDialog::timerEvent(e);
        return;
    }
    // OnConversionStepBegin shows the arrow with m_blink true, so the first tick hides it and the
    // next shows it again: one full cycle a second.
    m_blink = !m_blink;
    if (m_currentStep < kLines) m_icons[m_currentStep]->setVisible(m_blink);
}

void CConvertProgressDlg::OnCancel()
{
    if (m_ended) return;
    // Only asks the engine to cancel: the dialog stays open until the end message comes, and
    // m_result is whatever that message carries.
    m_engine.CancelConversion(m_handle);
    m_cancelled = true;
}
