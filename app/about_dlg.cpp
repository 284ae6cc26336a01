/*
 * Builds the About dialog from its template on demand and fills its labels from a version block.
 * OnInitDialog works in a fixed order: create the controls, fetch them by id, scale and centre,
 * then set the texts. CreateControl supplies the OK button for it, and DoModal builds before it
 * runs the event loop. The label accessors return null until OnInitDialog has run.
 */
#include "app/about_dlg.h"

#include "app/msg_box.h"
#include "app/string_table.h"
#include "app/version_info.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace
{
constexpr unsigned IDS_ABOUT = 65267;
} // namespace

CAboutDlg::CAboutDlg(QWidget* parent, const QString& versionBlock)
    : CScaledDialog(IDD_ABOUT, parent), m_versionBlock(versionBlock)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint);
    setModal(true);
}

QWidget* CAboutDlg::CreateControl(const ControlTemplate& control)
{
    // OnInitDialog casts the control with id IDOK to CScaledButton, so this branch must go on
    // creating that type.
    if (control.id == IDOK) {
        auto* button = new CScaledButton(this);
        button->setAutoDefault(true);
        button->setDefault(true);
        return button;
    }
    return CScaledDialog::CreateControl(control);
}

int CAboutDlg::DoModal()
{
    OnInitDialog();
    exec();
    // The result of exec is dropped, so the caller gets IDOK however the dialog closed.
    return IDOK;
}

void CAboutDlg::OnInitDialog()
{
    // DoModal calls this as well, so a dialog its owner has already built is left as it is; a
    // second pass would create and connect everything again.
    if (m_initialised) return;
    m_initialised = true;
    CreateFromTemplate();
    m_icon = static_cast<QLabel*>(GetDlgItem(IDC_ICON));
    m_ok = static_cast<CScaledButton*>(GetDlgItem(IDOK));
    m_frame = GetDlgItem(IDC_FRAME);
    m_version = static_cast<QLabel*>(GetDlgItem(IDC_VERSION));
    m_product = static_cast<QLabel*>(GetDlgItem(IDC_PRODUCT));
    m_legal = static_cast<QLabel*>(GetDlgItem(IDC_LEGAL));
    m_notice = static_cast<QLabel*>(GetDlgItem(IDC_NOTICE));
    m_legal->setWordWrap(true);
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_ok->setText(QStringLiteral("OK"));
    QObject::connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });

    if (m_dpiFont) {
        ScaleToDpi();
        for (QWidget* w :
             {static_cast<QWidget*>(m_legal), static_cast<QWidget*>(m_product),
              static_cast<QWidget*>(m_version), static_cast<QWidget*>(m_notice), m_frame})
            ScaleControl(w);
        // 75 x 23 is the template's 50 x 14 units at 96 dpi: 50 * 6 / 4 = 75, and 14 * 13 / 8 =
        // 22.75, rounded to 23.
        m_ok->Resize(75, 23);
        m_ok->move((width() - m_ok->width()) / 2, height() - 7 - m_ok->height());
        m_icon->move(m_icon->x(), 15);
    }

    // Centred on the owner, or on the screen without one.
    const QRect around = parentWidget() ? parentWidget()->window()->frameGeometry()
                         : QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->geometry()
                             : QRect(QPoint(0, 0), size());
    // Uses the final width and height, so it has to follow the scaling above.
    move(around.center() - QPoint(width() / 2, height() / 2));
    setWindowTitle(LoadString(IDS_ABOUT));

    QFont bold = m_dpiFont ? *m_dpiFont : font();
    bold.setWeight(QFont::Bold);
    m_product->setFont(bold);

    const CVersionInfo version(
        m_versionBlock.isEmpty() ? QString::fromLatin1(CVersionInfo::kOwnBlock) : m_versionBlock,
        QString::fromLatin1(kLanguageCodePage));
    // A missing entry leaves its text empty.
    const auto text = [&](const char* name) {
        const QString* value = version.GetString(QString::fromLatin1(name));
        return value ? *value : QString();
    };
    m_legal->setText(text("LegalCopyright"));
    m_product->setText(text("ProductName"));
    m_version->setText(text("FileVersion"));
    m_notice->setText(text("LegalTrademarks"));
}
