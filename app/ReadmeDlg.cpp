/*
 * Shows a text in a read-only, unwrapped, fixed-width view and sizes the window to fit it. The
 * constructor builds the view and the Close button once; each ShowText call then replaces the
 * text, measures it, and brings the same window forward.
 */
#include "ReadmeDlg.h"

#include <QDir>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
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
    // Delete-on-close is not set, so closing leaves the object alive and ShowText can be called on
    // it again.
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::close);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_editText);
    pLayout->addWidget(m_btnClose, 0, Qt::AlignRight);
}

// Wide enough for the longest line, so that nothing needs scrolling sideways
// unless the screen is narrower.
void CReadmeDlg::ShowText(const QString& strText, const QString& strPath) {
    m_editText->setPlainText(strText);
    const QFontMetrics metrics(m_editText->font());
    int nLongest = 0;
    for (const QString& strLine : strText.split(QLatin1Char('\n')))
        nLongest = std::max(nLongest, metrics.horizontalAdvance(strLine));
    const QMargins margins = layout()->contentsMargins();
    // With a longest line of 560 pixels, document margin 4, frame 1, scroll bar 16 and layout
    // margins of 9, this gives 560 + 8 + 2 + 16 + 18 + 8 = 612.
    const int nWidth = nLongest + 2 * int(m_editText->document()->documentMargin()) +
                       2 * m_editText->frameWidth() + m_editText->verticalScrollBar()->sizeHint().width() +
                       margins.left() + margins.right() + 8;
    // The window is only ever enlarged here, so a size the user has stretched it to is kept; the
    // minimum height asked for is 36 text lines.
    resize(std::max(width(), nWidth), std::max(height(), metrics.lineSpacing() * 36));
    m_editText->setToolTip(QDir::toNativeSeparators(strPath));
    show();
    raise();
    activateWindow();
}
