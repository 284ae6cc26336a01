// The base of every dialog and pane of the program, and what keeps them alike at any dpi.
// The layout is in pixels for 96 dpi. On another display every dialog gets an Arial font of
// 11 pixels (the DPI font) and its controls are scaled back by 96 / dpi, so the pixel sizes of
// 96 dpi stay.
// - Panes: CreateScaled makes a caption-less child from its template and fits it into a pixel
//   rectangle; ScaleControl then moves each control by the same factors.
// - Modal dialogs: ScaleToDpi scales the client area by 96 / dpi.
// - Cancel (Escape, the close box) does nothing unless the dialog allows it.
// - A WM_PLAYER_BUFFERING that the engine posts to any of them goes to the main frame.
#pragma once

#include "app/bridge/qt_window.h"
#include "app/dialog_templates.h"

#include <QDialog>
#include <QFont>
#include <QPushButton>

#include <functional>
#include <map>
#include <optional>

// SM_CYCAPTION: the caption height that the pane geometry reserves, ours for every display.
constexpr int kCaptionHeight = 19;

// Null on a 96 x 96 dpi display, else Arial at 11 pixels. Stores the display's dpi through the
// pointers.
std::optional<QFont> CreateDpiFont(int* dpiX, int* dpiY);

// The template font: Arial 8 points at the display's dpi.
QFont TemplateFont(int dpiY);

// Where CreateScaled puts a dialog of the given window size into the rectangle (left, top,
// right, bottom; right and bottom exclusive).
struct ScaledPlacement {
    double xScale;
    double yScale;
    QRect rect;
};
ScaledPlacement PlaceScaled(const QSize& dialogWindow, int left, int top, int right, int bottom,
                            int captionHeight = kCaptionHeight);

// Every edge times its factor, rounded: trunc(edge * factor + 0.5).
QRect ScaleEdges(const QRect& r, double xScale, double yScale);

class CScaledDialog : public QDialog
{
public:
    CScaledDialog(unsigned templateId, QWidget* parent);
    ~CScaledDialog() override;

    // Makes this dialog a child of parent from the template and fits it into the rectangle.
    bool CreateScaled(int left, int top, int right, int bottom, unsigned templateId,
                      QWidget* parent, bool allowCancel);
    void ScaleControl(QWidget* control);
    void ScaleToDpi();

    // Escape and the close box end the dialog only when it allows cancel.
    void reject() override;

    HWND hwnd() const { return m_window.hwnd(); }
    // The picture the engine draws for this dialog's window.
    std::shared_ptr<mwkwin::WindowSurface> Surface() const { return m_window.Surface(); }
    QWidget* GetDlgItem(int id) const;
    double XScale() const { return m_xScale; }
    double YScale() const { return m_yScale; }
    const std::optional<QFont>& DpiFont() const { return m_dpiFont; }

    // The main frame's OnBuffering, which gets wParam of every WM_PLAYER_BUFFERING posted to
    // any of these dialogs. Empty: the message is still taken out and dropped.
    static void SetBufferingHandler(std::function<void(WPARAM)> handler);

protected:
    // Creates the template's controls at their places for the display's dpi, in the template
    // font, and sizes the dialog's client area to the template.
    void CreateFromTemplate();
    virtual QWidget* CreateControl(const ControlTemplate& control);
    // Every other message the engine posts to this dialog, on the GUI thread.
    virtual void OnEngineMessage(const MSG& msg) { (void)msg; }

    bool event(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

    unsigned m_templateId;
    double m_xScale = 1.0;
    double m_yScale = 1.0;
    std::optional<QFont> m_dpiFont;
    int m_dpiX = 96;
    int m_dpiY = 96;
    bool m_allowCancel = false;

private:
    void UpdateWindowGeometry();

    std::map<int, QWidget*> m_controls;
    CQtWindow m_window{this};
};

// A push button with the DPI font, and a fixed size on displays that are not 96 dpi.
class CScaledButton : public QPushButton
{
public:
    explicit CScaledButton(QWidget* parent = nullptr);
    // Only with a DPI font: the edges scaled by cx / width and cy / height (truncated), the
    // size cx x cy, the DPI font. The caller places the button afterwards.
    void Resize(int cx, int cy);

private:
    std::optional<QFont> m_dpiFont;
    int m_dpiX = 96;
    int m_dpiY = 96;
};

// A property page that fits itself into a target rectangle, with the DPI font. The program
// builds no page from it yet.
class CTessalyPropertyPage : public QWidget
{
public:
    CTessalyPropertyPage(const QSize& pageSize, const QRect& target, QWidget* parent = nullptr);
    void OnInitDialog();
    bool Initialised() const { return m_initialised; }
    int LeftShift() const { return m_leftShift; }

private:
    std::optional<QFont> m_dpiFont;
    int m_dpiX = 96;
    int m_dpiY = 96;
    QRect m_target;
    bool m_initialised = false;
    double m_xScale = 1.0;
    double m_yScale = 1.0;
    int m_leftShift = 0;
};
