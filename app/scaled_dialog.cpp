/*
 * Builds dialogs from templates at the screen's resolution and then scales them, either into a
 * given rectangle or back to 96 dpi. CreateScaled and ScaleToDpi set the scale factors and size
 * the dialog itself; its controls keep their template places until ScaleControl is called for
 * them. An engaged m_dpiFont doubles as the sign that the screen is not at 96 dpi. Engine messages
 * arrive as Qt events and go to OnEngineMessage, except buffering, which goes to one handler
 * shared by all dialogs.
 */
#include "app/scaled_dialog.h"

#include "app/app_resources.h"
#include "app/bridge/display_info.h"
#include "app/gradient_progress_ctrl.h"
#include "engine/api/mwk_types.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QRadioButton>

namespace
{

std::function<void(WPARAM)> g_bufferingHandler;

// Multiplies as double, so the product cannot overflow int, and rounds to nearest: 8 * 96 / 72 =
// 10.67 gives 11. The divisor must not be 0.
int MulDiv(int a, int b, int c)
{
    return int(std::lround(double(a) * b / c));
}

} // namespace

// The resolutions are filled in even when no font is returned. The font is 11 pixels high whatever
// the screen's resolution, to suit controls scaled back to 96 dpi.
std::optional<QFont> CreateDpiFont(int* dpiX, int* dpiY)
{
    const int x = DisplayInfo::DpiX(), y = DisplayInfo::DpiY();
    if (dpiX) *dpiX = x;
    if (dpiY) *dpiY = y;
    if (x == 96 && y == 96) return std::nullopt;
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(MulDiv(8, 96, 72));
    return font;
}

// Grows with the resolution, unlike the font above: 11 pixels at 96 dpi, 13 at 120.
QFont TemplateFont(int dpiY)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(MulDiv(8, dpiY, 72));
    return font;
}

// The caption keeps its height and only the rest is scaled. A 300 x 200 dialog put into 450 x 300
// with a caption of 20 has both scales at 1.5 and becomes 450 wide and 20 + 270 = 290 high.
// Neither side of the dialog may be 0, since both are divisors.
ScaledPlacement PlaceScaled(const QSize& dialog, int left, int top, int right, int bottom,
                            int captionHeight)
{
    ScaledPlacement p;
    p.xScale = double(right - left) / dialog.width();
    p.yScale = double(bottom - top) / dialog.height();
    const int width = int(dialog.width() * p.xScale + 0.5);
    const int height = captionHeight + int((dialog.height() - captionHeight) * p.yScale + 0.5);
    // Integer division toward zero, also when the dialog is wider than the rectangle.
    const int x = left + (right - left - width + 1) / 2;
    p.rect = QRect(x, top, width, height);
    return p;
}

// Rounds the edges, not the size, so that neighbours sharing an edge still meet. At scale 1.5, x =
// 3 with width 5 runs from 5 to 12, and a control starting at 8 also lands on 12.
QRect ScaleEdges(const QRect& r, double xScale, double yScale)
{
    const int left = int(r.x() * xScale + 0.5);
    const int right = int((r.x() + r.width()) * xScale + 0.5);
    const int top = int(r.y() * yScale + 0.5);
    const int bottom = int((r.y() + r.height()) * yScale + 0.5);
    return QRect(left, top, right - left, bottom - top);
}

// ---- CScaledDialog -------------------------------------------------------------------------

CScaledDialog::CScaledDialog(unsigned templateId, QWidget* parent)
    : QDialog(parent), m_templateId(templateId)
{
    // Only the resolution and font are settled here; the controls come with CreateFromTemplate.
    m_dpiFont = CreateDpiFont(&m_dpiX, &m_dpiY);
}

CScaledDialog::~CScaledDialog()
{
    // First of all: no engine thread may post to this window any more.
    m_window.Unregister();
}

// Replaces the previous handler; an empty one means buffering messages are swallowed.
void CScaledDialog::SetBufferingHandler(std::function<void(WPARAM)> handler)
{
    g_bufferingHandler = std::move(handler);
}

QWidget* CScaledDialog::GetDlgItem(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CScaledDialog::CreateFromTemplate()
{
    const DialogTemplate* t = FindDialogTemplate(m_templateId);
    if (!t) return;
    // Set before the controls are made, so that they inherit it.
    setFont(TemplateFont(m_dpiY));
    for (const ControlTemplate& c : t->controls) {
        QWidget* w = CreateControl(c);
        if (!w) continue;
        w->setGeometry(DluToPixels(c.dlu, m_dpiX, m_dpiY));
        // An icon static takes its icon's size, whatever the template says.
        if (c.kind == ControlKind::Icon) w->resize(w->sizeHint());
        // If an id occurs twice, GetDlgItem finds the later control; the earlier one stays on the
        // dialog as a child.
        m_controls[c.id] = w;
    }
    // CreateScaled reads this size as the unscaled one.
    resize(DluToPixels(t->dlu, m_dpiX, m_dpiY));
}

// The dialog is the parent and so the owner of each control. Texts are not set here. A kind
// without a case gives null, which the caller skips.
QWidget* CScaledDialog::CreateControl(const ControlTemplate& c)
{
    switch (c.kind) {
    case ControlKind::GroupBox:
        return new QGroupBox(this);
    case ControlKind::RadioButton: {
        // Siblings of one dialog: the derived dialog groups them (QButtonGroup).
        auto* radio = new QRadioButton(this);
        // Left on, Qt would treat all radio buttons of the dialog as one group.
        radio->setAutoExclusive(false);
        return radio;
    }
    case ControlKind::Text: {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        return label;
    }
    case ControlKind::BitmapStatic: {
        auto* label = new QLabel(this);
        label->setAlignment(Qt::AlignCenter);
        return label;
    }
    case ControlKind::Icon: {
        auto* label = new QLabel(this);
        label->setPixmap(LoadResourceImage(ids::IDI_PROGRAM));
        return label;
    }
    case ControlKind::EtchedFrame: {
        auto* frame = new QFrame(this);
        frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
        return frame;
    }
    case ControlKind::PushButton: {
        auto* button = new QPushButton(this);
        // In a dialog Qt makes push buttons auto-default, and Enter would press one.
        button->setAutoDefault(false);
        return button;
    }
    case ControlKind::ProgressBar:
        return new CGradientProgressCtrl(this);
    case ControlKind::ReadOnlyEdit: {
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(true);
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        edit->setFocusPolicy(Qt::NoFocus);
        return edit;
    }
    case ControlKind::RightText: {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return label;
    }
    case ControlKind::SunkenText: {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return label;
    }
    case ControlKind::BlackRect: {
        auto* rect = new QWidget(this);
        // A plain child widget does not paint its palette's background unless told to.
        rect->setAutoFillBackground(true);
        QPalette palette = rect->palette();
        palette.setColor(QPalette::Window, Qt::black);
        rect->setPalette(palette);
        return rect;
    }
    }
    return nullptr;
}

// The template must be built before PlaceScaled, which needs its size. An unknown template returns
// false, yet the dialog has by then been reparented and placed.
bool CScaledDialog::CreateScaled(int left, int top, int right, int bottom, unsigned templateId,
                                 QWidget* parent, bool allowCancel)
{
    m_templateId = templateId;
    // Makes the dialog a child widget instead of a window. Qt hides a widget on reparenting, so it
    // has to be shown afterwards.
    setParent(parent, Qt::Widget);
    m_allowCancel = allowCancel;
    CreateFromTemplate();
    const ScaledPlacement p = PlaceScaled(size(), left, top, right, bottom);
    m_xScale = p.xScale;
    m_yScale = p.yScale;
    setGeometry(p.rect);
    if (m_dpiFont) setFont(*m_dpiFont);
    return FindDialogTemplate(templateId) != nullptr;
}

// Works from the current geometry, so a second call would scale the control again. Null is
// ignored, which allows passing GetDlgItem's result unchecked.
void CScaledDialog::ScaleControl(QWidget* control)
{
    if (!control) return;
    if (m_dpiFont) control->setFont(*m_dpiFont);
    control->setGeometry(ScaleEdges(control->geometry(), m_xScale, m_yScale));
    control->update();
}

// At 120 dpi the scale is 96 / 120 = 0.8, and a dialog 500 pixels wide becomes 400.
void CScaledDialog::ScaleToDpi()
{
    m_xScale = 96.0 / m_dpiX;
    m_yScale = 96.0 / m_dpiY;
    // The widget is the client area; the caption is the window manager's and keeps its height.
    resize(ScaleEdges(QRect(QPoint(0, 0), size()), m_xScale, m_yScale).size());
    if (m_dpiFont) setFont(*m_dpiFont);
}

// Escape ends up here; without m_allowCancel it leaves an embedded dialog in place.
void CScaledDialog::reject()
{
    if (m_allowCancel) QDialog::reject();
}

// Buffering counts as handled even when no handler is set. The message reference is good only
// during the call, so OnEngineMessage must copy what it keeps.
bool CScaledDialog::event(QEvent* e)
{
    if (e->type() == CEngineEvent::Type()) {
        const MSG& msg = static_cast<CEngineEvent*>(e)->Msg();
        if (msg.message == WM_PLAYER_BUFFERING) {
            if (g_bufferingHandler) g_bufferingHandler(msg.wParam);
        } else {
            OnEngineMessage(msg);
        }
        return true;
    }
    return QDialog::event(e);
}

// Stores the client area in screen coordinates, renewed on each move and resize of the dialog.
void CScaledDialog::UpdateWindowGeometry()
{
    m_window.SetGeometry(QRect(mapToGlobal(QPoint(0, 0)), size()));
}

void CScaledDialog::moveEvent(QMoveEvent* e)
{
    QDialog::moveEvent(e);
    UpdateWindowGeometry();
}

void CScaledDialog::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    UpdateWindowGeometry();
}

// ---- CScaledButton -------------------------------------------------------------------------

CScaledButton::CScaledButton(QWidget* parent) : QPushButton(parent)
{
    m_dpiFont = CreateDpiFont(&m_dpiX, &m_dpiY);
}

// Does nothing at 96 dpi. The position follows the ratio of new to old size: a button of 80 x 20
// at (100, 40) resized to 64 x 16 moves to (80, 32). A side of 0 leaves its coordinate unscaled.
void CScaledButton::Resize(int cx, int cy)
{
    if (!m_dpiFont) return;
    const QRect r = geometry();
    const double fx = r.width() ? double(cx) / r.width() : 1.0;
    const double fy = r.height() ? double(cy) / r.height() : 1.0;
    // Truncated edges could make the size cx +- 1; the size is what the caller asked for.
    setGeometry(int(r.x() * fx), int(r.y() * fy), cx, cy);
    setFont(*m_dpiFont);
}

// ---- CTessalyPropertyPage ------------------------------------------------------------------

CTessalyPropertyPage::CTessalyPropertyPage(const QSize& pageSize, const QRect& target,
                                           QWidget* parent)
    : QWidget(parent), m_target(target)
{
    m_dpiFont = CreateDpiFont(&m_dpiX, &m_dpiY);
    resize(pageSize);
}

// The height alone sets the scale for both directions, and the page is centred across the target.
// A 500 x 500 page in a target 600 wide and 400 high at x = 0 has scale 0.8 and width 400; off 96
// dpi it shifts left by 8, to x = 92. Run it once: it reads the page's current size, which must
// not be 0 high.
void CTessalyPropertyPage::OnInitDialog()
{
    m_initialised = true;
    const double scale = double(m_target.height()) / height();
    m_xScale = m_yScale = scale;
    m_leftShift = m_dpiFont ? int(m_xScale * 10 + 0.5) : 0;
    const int w = int(width() * scale + 0.5);
    const int h = kCaptionHeight + int((height() - kCaptionHeight) * scale + 0.5);
    const int x = m_target.x() + (m_target.width() - w) / 2 - m_leftShift;
    setGeometry(x, m_target.y(), w, h);
    if (m_dpiFont) setFont(*m_dpiFont);
}
