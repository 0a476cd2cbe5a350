#include "ReadmeDlg.h"

#include <QDir>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

CReadmeDlg::CReadmeDlg(QWidget* pParent) : QDialog(pParent, Qt::Window) {
    setObjectName(QStringLiteral("CReadmeDlg"));
    setWindowTitle(QStringLiteral("Murvane Help"));
    m_editText = new QPlainTextEdit(this);
    m_editText->setObjectName(QStringLiteral("m_editText"));
    m_editText->setReadOnly(true);
    m_editText->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The read-me is laid out in columns of spaces.
    m_editText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_btnClose = new QPushButton(QStringLiteral("Close"), this);
    m_btnClose->setObjectName(QStringLiteral("m_btnClose"));
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::close);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_editText);
    pLayout->addWidget(m_btnClose, 0, Qt::AlignRight);
    const QFontMetrics metrics(m_editText->font());
    resize(metrics.horizontalAdvance(QLatin1Char('x')) * 84, metrics.lineSpacing() * 36);
}

void CReadmeDlg::ShowText(const QString& strText, const QString& strPath) {
    m_editText->setPlainText(strText);
    m_editText->setToolTip(QDir::toNativeSeparators(strPath));
    show();
    raise();
    activateWindow();
}
