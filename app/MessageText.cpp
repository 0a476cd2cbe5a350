/*
 * Turns the editor's text into UTF-8 bytes and bytes back into text, with a Windows-1252 table for
 * input that is not valid UTF-8.
 */
#include "MessageText.h"

#include <QStringDecoder>

namespace {

// Windows-1252 differs from Latin-1 only in 0x80-0x9F. The five codes it
// leaves undefined map to the C1 controls, as Windows' own conversion does.
const char16_t s_szCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString FromWindows1252(const QByteArray& bytes) {
    QString strText;
    strText.reserve(bytes.size());
    for (const char ch : bytes) {
        // Plain char may be signed, so without the cast a byte such as 0x80 could compare as
        // negative and miss the table.
        const auto nByte = static_cast<unsigned char>(ch);
        strText.append(nByte >= 0x80 && nByte <= 0x9F ? QChar(s_szCp1252High[nByte - 0x80]) : QChar(nByte));
    }
    return strText;
}

}  // namespace

QByteArray EncodeMessageText(const QString& strText) {
    QString strPlain = strText;
    strPlain.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    strPlain.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return strPlain.toUtf8();
}

QString DecodeMessageText(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString strText = decoder.decode(bytes);
    // One bad sequence switches the whole input to Windows-1252: the bytes 63 61 66 E9 end in an
    // incomplete sequence and come out as "café".
    if (decoder.hasError()) strText = FromWindows1252(bytes);
    strText.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return strText;
}

bool IsUtf8Text(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // Converting the result to a QString is what runs the decoder, so this has to come before
    // hasError.
    const QString strText = decoder.decode(bytes);
    return !decoder.hasError();
}
