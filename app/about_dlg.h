// Help > About: the program icon, the product name in bold, the version and the two legal
// texts, all from the program's version block; closed by OK.
#pragma once

#include "app/scaled_dialog.h"

#include <QString>

class QLabel;

class CAboutDlg : public CScaledDialog
{
public:
    static constexpr int IDC_ICON = 1079, IDC_FRAME = 1077, IDC_VERSION = 1041, IDC_PRODUCT = 1038,
                         IDC_LEGAL = 1039, IDC_NOTICE = 1040;
    static constexpr const char* kLanguageCodePage = "040904E4";

    // versionBlock: where the version block is read; the program's own by default.
    explicit CAboutDlg(QWidget* parent = nullptr, const QString& versionBlock = QString());

    // Builds the dialog (OnInitDialog) and runs it modally.
    int DoModal();
    void OnInitDialog();

    QLabel* Product() const { return m_product; }
    QLabel* Version() const { return m_version; }
    QLabel* Legal() const { return m_legal; }
    QLabel* Notice() const { return m_notice; }
    CScaledButton* OkButton() const { return m_ok; }

protected:
    QWidget* CreateControl(const ControlTemplate& control) override;

private:
    QString m_versionBlock;
    QLabel* m_icon = nullptr;
    CScaledButton* m_ok = nullptr;
    QWidget* m_frame = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_product = nullptr;
    QLabel* m_legal = nullptr;
    QLabel* m_notice = nullptr;
    bool m_initialised = false;
};
