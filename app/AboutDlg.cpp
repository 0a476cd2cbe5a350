#include "AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "DialogUnits.h"

const QString CAboutDlg::s_strNameAndVersion = QStringLiteral("Murvane 2.1");

CAboutDlg::CAboutDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("About"));
    const CDialogUnits units = CDialogUnits::FromFont(font());

    m_stcVersion = new QLabel(s_strNameAndVersion, this);
    m_stcVersion->setObjectName(QStringLiteral("m_stcVersion"));
    m_btnOk = new QPushButton(QStringLiteral("OK"), this);
    m_btnOk->setObjectName(QStringLiteral("m_btnOk"));
    m_btnOk->setDefault(true);

    units.FixSize(this, 219, 107);
    units.Place(m_btnOk, 90, 86, 50, 14);
    units.PlaceLabel(m_stcVersion, 7, 7, 205, 8);

    connect(m_btnOk, &QPushButton::clicked, this, &CAboutDlg::accept);
}
