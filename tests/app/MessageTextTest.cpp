/*
 * Checks the two conversions between message bytes and editor text with tables of input and
 * expected output. Decoding takes valid UTF-8 as such, otherwise reads the bytes as windows-1252,
 * and turns CR LF into LF. Encoding gives UTF-8 with LF for Qt's separators.
 */
#include <QTest>

#include "MessageText.h"

class CMessageTextTest : public QObject {
    Q_OBJECT

private slots:
    void decodesRetrievedBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("strExpected");
        QTest::newRow("ascii") << QByteArray("plain text") << QStringLiteral("plain text");
        // The literal is split because the e after \x9f would be read as another hex digit.
        QTest::newRow("utf-8") << QByteArray(
                                      "Gr\xc3\xbc\xc3\x9f"
                                      "e \xe2\x82\xac \xf0\x9f\x94\x91")
                               << QStringLiteral(u"Grüße € 🔑");
        QTest::newRow("utf-8 crlf") << QByteArray("one\r\ntwo\r\n") << QStringLiteral("one\ntwo\n");
        QTest::newRow("windows-1252")
            << QByteArray("\x80 \x93quoted\x94 caf\xe9 \x85") << QStringLiteral(u"€ “quoted” café …");
        QTest::newRow("windows-1252 crlf") << QByteArray(
                                                  "Stra\xdf"
                                                  "e\r\nna\xefve\r\n")
                                           << QStringLiteral(u"Straße\nnaïve\n");
        // 81, 8d and 9d have no character in windows-1252 and come back as the control codes of
        // the same number.
        QTest::newRow("windows-1252 table ends")
            << QByteArray("\x81\x8a\x8d\x9d\x9f\xa0\xff") << QStringLiteral(u"\u0081Š\u008d\u009dŸ\u00a0ÿ");
        // C3 opens a two-byte sequence that never ends, so the whole text falls back to
        // windows-1252, where C3 is Ã.
        QTest::newRow("cut utf-8 sequence") << QByteArray("abc\xc3") << QStringLiteral(u"abcÃ");
        QTest::newRow("lone cr kept") << QByteArray("a\rb\n") << QStringLiteral("a\rb\n");
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void decodesRetrievedBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, strExpected);
        QCOMPARE(DecodeMessageText(bytes), strExpected);
    }

    void encodesEditorText_data() {
        QTest::addColumn<QString>("strText");
        QTest::addColumn<QByteArray>("expected");
        // U+2029 is how Qt's text documents separate paragraphs internally.
        QTest::newRow("paragraphs") << QStringLiteral(u"one\u2029two\u2029") << QByteArray("one\ntwo\n");
        QTest::newRow("line separator") << QStringLiteral(u"a\u2028b") << QByteArray("a\nb");
        QTest::newRow("non-breaking space kept")
            << QStringLiteral(u"10\u00a0km") << QByteArray("10\xc2\xa0km");
        QTest::newRow("outside the BMP") << QStringLiteral(u"🔑") << QByteArray("\xf0\x9f\x94\x91");
        QTest::newRow("tab") << QStringLiteral("a\tb") << QByteArray("a\tb");
    }
    void encodesEditorText() {
        QFETCH(QString, strText);
        QFETCH(QByteArray, expected);
        QCOMPARE(EncodeMessageText(strText), expected);
    }
};

QTEST_MAIN(CMessageTextTest)
#include "MessageTextTest.moc"
