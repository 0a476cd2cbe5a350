#pragma once

#include <QRect>
#include <QSize>

class QFont;
class QLabel;
class QWidget;

// Turns dialog-template units into pixels the way the classic dialog manager
// does: horizontal units are quarters of the font's average character width,
// vertical units eighths of its height, each rounded to the nearest pixel. The
// windows keep their templates' proportions whatever font the desktop uses.
class CDialogUnits {
public:
    CDialogUnits(int nBaseX, int nBaseY);
    // The base units of a font: the rounded average width of the 52 Latin
    // letters, and the line height.
    static CDialogUnits FromFont(const QFont& font);

    int X(int nUnits) const;
    int Y(int nUnits) const;
    QSize Size(int nWidth, int nHeight) const;
    QRect Rect(int nLeft, int nTop, int nWidth, int nHeight) const;

    // A control at its template position, and a window fixed at its
    // template size.
    void Place(QWidget* pControl, int nLeft, int nTop, int nWidth, int nHeight) const;
    void FixSize(QWidget* pWindow, int nWidth, int nHeight) const;
    // A label at its template position, widened when the desktop's font
    // needs more room for its text than the template's font did (never past
    // the window's right edge).
    void PlaceLabel(QLabel* pLabel, int nLeft, int nTop, int nWidth, int nHeight) const;

    int GetBaseX() const { return m_nBaseX; }
    int GetBaseY() const { return m_nBaseY; }

private:
    int m_nBaseX;
    int m_nBaseY;
};
