#pragma once

#include <QSize>
#include <QString>
#include <cstdint>

// How sizes read on screen. 1 KiB is 1024 bytes.

// "1 byte", "900 bytes", "13.9 KiB", "2.4 MiB".
QString FormatBytes(uint64_t nBytes);
// "0.3 MP", "1.2 MP", "24 MP": one decimal below 10 megapixels.
QString FormatMegapixels(const QSize& size);
// "4000 × 3000"
QString FormatPictureSize(const QSize& size);
