#include <QApplication>
#include <QFont>
#include <QTest>

#include "DialogUnits.h"

// Base units 6 x 13 are those of the 8-point dialog font the templates were
// drawn with, so these pixel sizes are the ones the original windows had.
class CDialogUnitsTest : public QObject {
    Q_OBJECT

private slots:
    void convertsTemplateRectangles_data() {
        QTest::addColumn<int>("nBaseX");
        QTest::addColumn<int>("nBaseY");
        QTest::addColumn<QRect>("rcUnits");
        QTest::addColumn<QRect>("rcPixels");
        QTest::newRow("main window") << 6 << 13 << QRect(0, 0, 382, 235) << QRect(0, 0, 573, 382);
        QTest::newRow("password dialog") << 6 << 13 << QRect(0, 0, 186, 90) << QRect(0, 0, 279, 146);
        QTest::newRow("editor") << 6 << 13 << QRect(2, 2, 279, 231) << QRect(3, 3, 419, 376);
        QTest::newRow("halves round up") << 6 << 12 << QRect(1, 1, 2, 3) << QRect(2, 2, 3, 4);
        QTest::newRow("larger font") << 8 << 16 << QRect(285, 123, 93, 24) << QRect(570, 246, 186, 48);
    }
    void convertsTemplateRectangles() {
        QFETCH(int, nBaseX);
        QFETCH(int, nBaseY);
        QFETCH(QRect, rcUnits);
        QFETCH(QRect, rcPixels);
        const CDialogUnits units(nBaseX, nBaseY);
        QCOMPARE(units.Rect(rcUnits.x(), rcUnits.y(), rcUnits.width(), rcUnits.height()), rcPixels);
    }

    // Two controls that touch in the template touch in pixels, whatever the
    // rounding of each one's own size would give.
    void keepsSharedEdges() {
        const CDialogUnits units(7, 15);
        for (int nLeft = 0; nLeft < 40; ++nLeft) {
            const QRect rcFirst = units.Rect(nLeft, nLeft, 3, 5);
            const QRect rcSecond = units.Rect(nLeft + 3, nLeft + 5, 3, 5);
            QCOMPARE(rcFirst.x() + rcFirst.width(), rcSecond.x());
            QCOMPARE(rcFirst.y() + rcFirst.height(), rcSecond.y());
        }
    }

    void growsWithTheFont() {
        QFont small = QApplication::font();
        small.setPixelSize(10);
        QFont large = small;
        large.setPixelSize(20);
        const CDialogUnits smallUnits = CDialogUnits::FromFont(small);
        const CDialogUnits largeUnits = CDialogUnits::FromFont(large);
        QVERIFY(smallUnits.GetBaseX() > 0);
        QVERIFY(smallUnits.GetBaseY() >= 10);
        QVERIFY(largeUnits.GetBaseX() >= 2 * smallUnits.GetBaseX() - 1);
        QVERIFY(largeUnits.GetBaseY() >= 2 * smallUnits.GetBaseY() - 1);
    }
};

QTEST_MAIN(CDialogUnitsTest)
#include "DialogUnitsTest.moc"
