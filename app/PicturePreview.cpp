#include "PicturePreview.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>

const QString CPicturePreview::s_strLoadFailed = QStringLiteral("Could not load image (hr failure)");

namespace {

// The preview is a few hundred pixels at most; a large photo is decoded
// reduced to this, which keeps tens of megabytes out of memory.
constexpr int s_nHeldSideMax = 1024;
// 96 dots per inch, for pictures that do not state their density.
constexpr int s_nDefaultDotsPerMeter = 3780;

int ToHimetric(int nPixels, int nDotsPerMeter) {
    if (nDotsPerMeter <= 0) nDotsPerMeter = s_nDefaultDotsPerMeter;
    return static_cast<int>(static_cast<long long>(nPixels) * 100000 / nDotsPerMeter);
}

}  // namespace

std::optional<QString> CPicturePreview::Load(const QString& strPath) {
    Clear();
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;

    QImageReader reader(&file);
    reader.setAutoTransform(true);
    QSize szFull = reader.size();
    if (szFull.isValid() && std::max(szFull.width(), szFull.height()) > s_nHeldSideMax)
        reader.setScaledSize(szFull.scaled(s_nHeldSideMax, s_nHeldSideMax, Qt::KeepAspectRatio));
    const QImage picture = reader.read();
    if (picture.isNull()) return s_strLoadFailed;

    // The reader reports the stored size; a rotation tag turns it.
    if (!szFull.isValid() || reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        szFull = szFull.isValid() ? szFull.transposed() : picture.size();
    m_strPath = strPath;
    m_picture = picture;
    m_szPixels = szFull;
    m_hmExtent = QSize(ToHimetric(szFull.width(), picture.dotsPerMeterX()),
                       ToHimetric(szFull.height(), picture.dotsPerMeterY()));
    return std::nullopt;
}

bool CPicturePreview::Draw(QPainter& painter, const QString& strPath, const QRect& rcWindow) const {
    if (strPath.isEmpty() || !IsHolding(strPath)) return false;
    const QSize szDrawn = ComputeDrawSize(m_hmExtent, rcWindow.normalized().size());
    if (szDrawn.isEmpty()) return false;
    painter.save();
    painter.setClipRect(rcWindow);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Centred in the surface, the way a photo sits in a frame.
    QRect rcDrawn(QPoint(), szDrawn);
    rcDrawn.moveCenter(rcWindow.normalized().center());
    painter.drawImage(rcDrawn, m_picture);
    painter.restore();
    return true;
}

bool CPicturePreview::IsHolding(const QString& strPath) const {
    return !m_picture.isNull() && m_strPath == strPath;
}

QSize CPicturePreview::ComputeDrawSize(const QSize& hmExtent, const QSize& szWindow) {
    const bool bWidthFits = hmExtent.width() >= hmExtent.height();
    const int nWindowSide = bWidthFits ? szWindow.width() : szWindow.height();
    if (nWindowSide <= 0) return QSize();
    const int nRatio = (bWidthFits ? hmExtent.width() : hmExtent.height()) / nWindowSide;
    if (nRatio == 0) return QSize();
    const double fScale = 1.0 / nRatio;
    return QSize(static_cast<int>(hmExtent.width() * fScale), static_cast<int>(hmExtent.height() * fScale));
}

void CPicturePreview::Clear() {
    m_strPath.clear();
    m_picture = QImage();
    m_hmExtent = QSize();
    m_szPixels = QSize();
}
