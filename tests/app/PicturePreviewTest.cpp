/*
 * Tests how a picture is loaded, scaled and drawn into the preview surface. Solid red pictures are
 * written to a temporary folder, loaded, and painted over a black canvas, so that sampled pixels
 * tell where the picture landed. Load returns a message or nothing, and Draw reports whether it
 * drew the path it was given. The size computation is also checked alone, without any file.
 */
#include <QImage>
#include <QPainter>
#include <QTest>

#include "PicturePreview.h"
#include "support/TempDir.h"

namespace {

// The preview surface of the main window, in pixels at the 8-point font.
const QRect s_rcWindow(0, 0, 130, 160);

// Writes one solid red picture and returns its path. A failed write ends the program, so no test
// goes on without its input.
QString MakePicture(const CTempDir& dir, const char* pszName, const QSize& size, const char* pszFormat) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString strPath = QString::fromStdString(dir.Path(pszName));
    if (!image.save(strPath, pszFormat)) qFatal("cannot write the test picture");
    return strPath;
}

// Black, then whatever the preview draws over it.
QImage Paint(const CPicturePreview& preview, const QString& strPath, bool* pbDrawn = nullptr) {
    // The canvas has exactly the size of the surface and starts black, so a black pixel means that
    // nothing was drawn there.
    QImage canvas(s_rcWindow.size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    const bool bDrawn = preview.Draw(painter, strPath, s_rcWindow);
    if (pbDrawn != nullptr) *pbDrawn = bDrawn;
    return canvas;
}

// Tolerant limits, because JPEG compression and scaling can shift the red a little. Black is
// compared exactly, since it is the untouched canvas.
bool IsRed(const QImage& canvas, int x, int y) {
    const QColor color = canvas.pixelColor(x, y);
    return color.red() > 200 && color.green() < 60 && color.blue() < 60;
}

bool IsBlack(const QImage& canvas, int x, int y) {
    return canvas.pixelColor(x, y) == QColor(Qt::black);
}

}  // namespace

class CPicturePreviewTest : public QObject {
    Q_OBJECT

private slots:
    void fitsTheLongerSide_data() {
        QTest::addColumn<QSize>("hmExtent");
        QTest::addColumn<QSize>("szWindow");
        QTest::addColumn<QSize>("szDrawn");
        // The longer side gives a whole number of units per pixel: 20000 / 130 = 153, and 15000 /
        // 153 = 98. With an exact ratio the height would come to only 97.
        QTest::newRow("landscape") << QSize(20000, 15000) << QSize(130, 160) << QSize(130, 98);
        // Here the height leads: 20000 / 160 = 125 units per pixel, and 15000 / 125 = 120.
        QTest::newRow("portrait") << QSize(15000, 20000) << QSize(130, 160) << QSize(120, 160);
        // The width sets the scale, 13000 / 130 = 100, so the height is 130 although the surface
        // is only 65 high. Going by the height would give 65 x 65.
        QTest::newRow("square counts as landscape")
            << QSize(13000, 13000) << QSize(130, 65) << QSize(130, 130);
        // 26000 / 87 gives 298 after truncation, and 1000 / 298 leaves 3.
        QTest::newRow("ratio truncated") << QSize(26000, 1000) << QSize(87, 107) << QSize(87, 3);
        // 100 / 130 truncates to 0, which cannot serve as a divisor, so the result is the invalid
        // QSize() and not a size.
        QTest::newRow("smaller than a pixel per unit") << QSize(100, 50) << QSize(130, 160) << QSize();
        QTest::newRow("no window") << QSize(20000, 15000) << QSize(0, 0) << QSize();
    }
    void fitsTheLongerSide() {
        QFETCH(QSize, hmExtent);
        QFETCH(QSize, szWindow);
        QFETCH(QSize, szDrawn);
        QCOMPARE(CPicturePreview::ComputeDrawSize(hmExtent, szWindow), szDrawn);
    }

    // 400 x 100 pixels at 96 dpi: 10582 x 2645 hundredths of a millimetre,
    // 81 per pixel along the width, so 130 x 32 pixels drawn, centred: rows
    // 64 to 95.
    void drawsCentredInTheSurface() {
        const CTempDir dir;
        const QString strPath = MakePicture(dir, "wide.png", QSize(400, 100), "PNG");
        CPicturePreview preview;
        QCOMPARE(preview.Load(strPath), std::nullopt);
        bool bDrawn = false;
        const QImage canvas = Paint(preview, strPath, &bDrawn);
        QVERIFY(bDrawn);
        QVERIFY(IsRed(canvas, 0, 64));
        QVERIFY(IsRed(canvas, 129, 95));
        // Rows 62 and 97 lie one row clear of the edges at 63 and 96, which leaves room for
        // smoothing at the border.
        QVERIFY(IsBlack(canvas, 64, 62));
        QVERIFY(IsBlack(canvas, 64, 97));
        QVERIFY(IsBlack(canvas, 0, 0));
        QVERIFY(IsBlack(canvas, 0, 159));
    }

    void drawsTallPicturesToTheFullHeight() {
        const CTempDir dir;
        // At 96 dpi this is 1587 x 6350 hundredths of a millimetre. 6350 / 160 = 39 per pixel, and
        // 1587 / 39 = 40 pixels across.
        const QString strPath = MakePicture(dir, "tall.jpg", QSize(60, 240), "JPEG");
        CPicturePreview preview;
        QCOMPARE(preview.Load(strPath), std::nullopt);
        const QImage canvas = Paint(preview, strPath);
        // 40 pixels wide, centred: columns 45 to 84.
        QVERIFY(IsRed(canvas, 47, 158));
        QVERIFY(IsRed(canvas, 82, 1));
        QVERIFY(IsBlack(canvas, 42, 80));
        QVERIFY(IsBlack(canvas, 87, 80));
    }

    void redrawsFromMemoryAfterTheFileIsGone() {
        const CTempDir dir;
        const QString strPath = MakePicture(dir, "gone.png", QSize(50, 50), "PNG");
        CPicturePreview preview;
        QCOMPARE(preview.Load(strPath), std::nullopt);
        // Once the file is gone, a Draw that went back to the disk would have nothing to show.
        QVERIFY(QFile::remove(strPath));
        bool bDrawn = false;
        const QImage canvas = Paint(preview, strPath, &bDrawn);
        QVERIFY(bDrawn);
        QVERIFY(IsRed(canvas, 100, 100));
    }

    void drawsNothingForAnotherOrEmptyPath() {
        const CTempDir dir;
        const QString strPath = MakePicture(dir, "held.png", QSize(50, 50), "PNG");
        CPicturePreview preview;
        QCOMPARE(preview.Load(strPath), std::nullopt);
        for (const QString& strOther : {QString(), QString::fromStdString(dir.Path("other.png"))}) {
            // Starts as true, so the false checked below can only come from Draw.
            bool bDrawn = true;
            const QImage canvas = Paint(preview, strOther, &bDrawn);
            QVERIFY(!bDrawn);
            QVERIFY(IsBlack(canvas, 10, 10));
        }
    }

    // A file that is there but is no picture is reported; one that cannot be
    // read is passed over. Either way the picture held before is let go.
    void reportsOnlyUndecodableFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("bExists");
        QTest::addColumn<std::optional<QString>>("expectedMessage");
        const std::optional<QString> failed = QStringLiteral("Could not load image (hr failure)");
        QTest::newRow("text") << QByteArray("not a picture") << true << failed;
        QTest::newRow("empty file") << QByteArray() << true << failed;
        QTest::newRow("cut jpeg") << QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF") << true << failed;
        QTest::newRow("missing") << QByteArray() << false << std::optional<QString>();
    }
    void reportsOnlyUndecodableFiles() {
        QFETCH(QByteArray, content);
        QFETCH(bool, bExists);
        QFETCH(std::optional<QString>, expectedMessage);
        const CTempDir dir;
        const QString strGood = MakePicture(dir, "good.png", QSize(50, 50), "PNG");
        const QString strBad = QString::fromStdString(dir.Path("bad.jpg"));
        if (bExists) WriteFileBytes(strBad.toStdString(), content.toStdString());
        CPicturePreview preview;
        // A good picture is held first; without it the check that the old one is let go would
        // prove nothing.
        QCOMPARE(preview.Load(strGood), std::nullopt);

        // For the missing file the expected value is an empty optional, which is different from an
        // empty message.
        QCOMPARE(preview.Load(strBad), expectedMessage);
        QVERIFY(!preview.IsHolding(strBad));
        QVERIFY(!preview.IsHolding(strGood));
        bool bDrawn = true;
        Paint(preview, strBad, &bDrawn);
        QVERIFY(!bDrawn);
    }
};

QTEST_MAIN(CPicturePreviewTest)
#include "PicturePreviewTest.moc"
