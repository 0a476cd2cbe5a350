#include "DialogUnits.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

namespace {

// nValue * nNumerator / nDenominator rounded half away from zero, as MulDiv
// does; template coordinates are never negative here, but stay exact if they
// are.
int MulDiv(int nValue, int nNumerator, int nDenominator) {
    const long long nProduct = static_cast<long long>(nValue) * nNumerator;
    const long long nHalf = nDenominator / 2;
    return static_cast<int>(nProduct >= 0 ? (nProduct + nHalf) / nDenominator
                                          : -((-nProduct + nHalf) / nDenominator));
}

}  // namespace

CDialogUnits::CDialogUnits(int nBaseX, int nBaseY) : m_nBaseX(nBaseX), m_nBaseY(nBaseY) {}

CDialogUnits CDialogUnits::FromFont(const QFont& font) {
    const QFontMetrics metrics(font);
    const int nExtent =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return CDialogUnits((nExtent / 26 + 1) / 2, metrics.height());
}

int CDialogUnits::X(int nUnits) const {
    return MulDiv(nUnits, m_nBaseX, 4);
}

int CDialogUnits::Y(int nUnits) const {
    return MulDiv(nUnits, m_nBaseY, 8);
}

QSize CDialogUnits::Size(int nWidth, int nHeight) const {
    return QSize(X(nWidth), Y(nHeight));
}

// Both corners are converted, not the size, so that neighbouring controls
// that share an edge in the template share it in pixels too.
QRect CDialogUnits::Rect(int nLeft, int nTop, int nWidth, int nHeight) const {
    const QPoint topLeft(X(nLeft), Y(nTop));
    const QPoint bottomRight(X(nLeft + nWidth), Y(nTop + nHeight));
    return QRect(topLeft, QSize(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y()));
}

void CDialogUnits::Place(QWidget* pControl, int nLeft, int nTop, int nWidth, int nHeight) const {
    pControl->setGeometry(Rect(nLeft, nTop, nWidth, nHeight));
}

void CDialogUnits::FixSize(QWidget* pWindow, int nWidth, int nHeight) const {
    pWindow->setFixedSize(Size(nWidth, nHeight));
}

void CDialogUnits::PlaceLabel(QLabel* pLabel, int nLeft, int nTop, int nWidth, int nHeight) const {
    QRect rc = Rect(nLeft, nTop, nWidth, nHeight);
    const int nRoom =
        pLabel->parentWidget() != nullptr ? pLabel->parentWidget()->width() - rc.left() : rc.width();
    rc.setWidth(qBound(rc.width(), pLabel->sizeHint().width(), qMax(rc.width(), nRoom)));
    pLabel->setGeometry(rc);
}
