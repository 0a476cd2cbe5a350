/*
 * Turns byte counts and picture dimensions into short display text, without any shared state.
 */
#include "SizeText.h"

QString FormatBytes(uint64_t nBytes) {
    if (nBytes == 1) return QStringLiteral("1 byte");
    if (nBytes < 1024) return QStringLiteral("%1 bytes").arg(nBytes);
    if (nBytes < 1024 * 1024) return QStringLiteral("%1 KiB").arg(double(nBytes) / 1024, 0, 'f', 1);
    return QStringLiteral("%1 MiB").arg(double(nBytes) / (1024 * 1024), 0, 'f', 1);
}

QString FormatMegapixels(const QSize& size) {
    const double fMegapixels = double(size.width()) * double(size.height()) / 1e6;
    // One decimal would round 9.95 and above up to 10.0, so from there the decimal is dropped:
    // 9.96 gives "10 MP".
    return QStringLiteral("%1 MP").arg(fMegapixels, 0, 'f', fMegapixels < 9.95 ? 1 : 0);
}

QString FormatPictureSize(const QSize& size) {
    return QStringLiteral(u"%1 × %2").arg(size.width()).arg(size.height());
}
