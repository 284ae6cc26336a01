// The dialog that runs one conversion: one line per announced step, a blinking arrow on the
// running step and a check mark on each finished one, the running step's progress on a
// gradient bar, and Cancel. It starts the conversion itself and ends when the engine posts the
// end message; the owner then reads the result and whether the user cancelled.
#pragma once

#include "app/engine.h"
#include "app/scaled_dialog.h"

#include <QBasicTimer>
#include <QString>

#include <cstdint>

class CGradientProgressCtrl;
class QLabel;
class QPushButton;

constexpr unsigned WM_CONVERSION_END = 2555; // the end message the dialog asks the engine for

class CConvertProgressDlg : public CScaledDialog
{
public:
    static constexpr int kLines = 5;

    CConvertProgressDlg(CEngine& engine, unsigned long handle, const QString& fileName,
                        uint8_t steps, QWidget* parent = nullptr);

    // Sets the dialog up and starts the conversion, then runs modally until the end. A start
    // that fails ends the dialog at once, with its code as the result (7 for a code that has
    // no message).
    int DoModal();
    // The set-up and start alone, for a caller that runs the event loop itself; false when the
    // start failed and the dialog has ended.
    bool Begin();

    int Result() const { return m_result; }
    bool Cancelled() const { return m_cancelled; }
    bool Ended() const { return m_ended; }
    int CurrentStep() const { return m_currentStep; }
    CGradientProgressCtrl* Bar() const { return m_bar; }
    QLabel* StepText(int line) const { return m_texts[line]; }
    QLabel* StepIcon(int line) const { return m_icons[line]; }
    QPushButton* CancelButton() const { return m_cancel; }

    void OnCancel();

protected:
    void OnEngineMessage(const MSG& msg) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void OnConversionStepBegin(uint32_t length);
    void OnConversionProgress(uint32_t position);
    void OnConversionStepEnd();
    void OnConversionSetRange(uint32_t length);
    void OnConversionEnd(int result);

    CEngine& m_engine;
    QLabel* m_icon = nullptr;
    QLabel* m_texts[kLines] = {};
    QLabel* m_icons[kLines] = {};
    QWidget* m_frame = nullptr;
    QPushButton* m_cancel = nullptr;
    CGradientProgressCtrl* m_bar = nullptr;
    unsigned long m_handle;
    QString m_fileName;
    uint8_t m_steps;
    int m_currentStep = 0;
    bool m_cancelled = false;
    int m_result = 0;
    uint32_t m_stepLength = 0;
    bool m_blink = false;
    bool m_ended = false; // the end message came (or the start failed): nothing more to do
    QBasicTimer m_blinkTimer;
};
