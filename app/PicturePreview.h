#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

class QPainter;

// The picture shown beside the editor. It is read once, when a path is
// chosen, and drawn from memory on every repaint after that, so that painting
// never reads a file or reports anything. The picture sits in the top-left
// corner; its longer side fills the window and the other side follows the
// picture's proportions and may be clipped.
class CPicturePreview {
public:
    // Reads and decodes the file, replacing whatever was held. Returns the text
    // to show when the file was read but is no picture; a file that cannot be
    // read at all is passed over without a word.
    std::optional<QString> Load(const QString& strPath);
    // Draws the held picture into rcWindow when it came from strPath. False
    // when nothing was drawn.
    bool Draw(QPainter& painter, const QString& strPath, const QRect& rcWindow) const;
    bool IsHolding(const QString& strPath) const;
    // The held picture's full size in pixels, turned as it is shown; empty
    // when nothing is held.
    QSize GetPixelSize() const { return m_szPixels; }

    // The drawn size of a picture whose physical extent is hmExtent
    // (hundredths of a millimetre) in a window of szWindow pixels: the extent
    // divided by the whole number of hundredths per pixel along the fitting
    // side. Empty when that number is 0 (a picture smaller than a pixel per
    // hundredth), which is then not drawn.
    static QSize ComputeDrawSize(const QSize& hmExtent, const QSize& szWindow);

    static const QString s_strLoadFailed;

private:
    void Clear();

    QString m_strPath;
    QImage m_picture;  // possibly reduced; m_hmExtent keeps the real size
    QSize m_hmExtent;
    QSize m_szPixels;
};
