// The main window's client area: the three panes side by side (source, settings, converted),
// with the Convert button centred 20 pixels under the settings pane.
#pragma once

#include <QPushButton>
#include <QWidget>

class CScaledButton;
class CTessalyDoc;

class CTessalyView : public QWidget
{
public:
    static constexpr int IDC_FOCUS = 1129, IDC_CONVERT = 1010;

    explicit CTessalyView(CTessalyDoc& doc, QWidget* parent = nullptr);

    // Has the document make the panes and places the Convert button under the settings pane.
    void OnInitialUpdate();

    CScaledButton* ConvertButton() const { return m_convert; }
    QWidget* FocusButton() const { return m_focus; }

private:
    CTessalyDoc& m_doc;
    QPushButton* m_focus = nullptr;
    CScaledButton* m_convert = nullptr;
};
