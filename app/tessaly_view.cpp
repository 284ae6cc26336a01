#include "app/tessaly_view.h"

#include "app/dialog_templates.h"
#include "app/scaled_dialog.h"
#include "app/string_table.h"
#include "app/tessaly_doc.h"

#include <QPushButton>

CTessalyView::CTessalyView(CTessalyDoc& doc, QWidget* parent) : QWidget(parent), m_doc(doc)
{
    const DialogTemplate* t = FindDialogTemplate(IDD_VIEW);
    // The template's buttons at 96 dpi: the view keeps the 96-dpi pixel sizes on every display.
    auto place = [&](QPushButton* button, int id) {
        for (const ControlTemplate& c : t->controls)
            if (c.id == id) button->setGeometry(DluToPixels(c.dlu, 96, 96));
        button->setAutoDefault(false);
        button->hide();
    };
    m_focus = new QPushButton(this);
    place(m_focus, IDC_FOCUS);
    m_convert = new CScaledButton(this);
    place(m_convert, IDC_CONVERT);
    // The hidden button cannot hold the focus in Qt: a zero-size one that never shows does.
    m_focus->setGeometry(0, 0, 0, 0);
    m_focus->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(m_convert, &QPushButton::clicked, this, [this] { m_doc.OnConvert(); });
}

void CTessalyView::OnInitialUpdate()
{
    const QRect settings = m_doc.CreatePanes(this);
    m_convert->Resize(75, 23);
    const QSize size = m_convert->size();
    m_convert->move(settings.left() + (settings.width() - size.width() + 1) / 2,
                    settings.top() + settings.height() + 20);
    m_convert->setText(LoadString(ids::IDS_CONVERT));
    m_convert->show();
    m_convert->setEnabled(false);
    m_doc.SetConvertButton(m_convert);
    m_focus->show();
    m_focus->setFocus();
}
