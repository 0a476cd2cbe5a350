#pragma once

#include <QByteArray>
#include <QString>

// Qt's BMP and GIF readers take a file that ends early and give back what
// they read, the rest of the picture blank; a picture encoded from that
// would keep the gap for good. Other formats fail to load when cut short.

// Whether the file at strPath, which Qt has read as a picture of format
// (QImageReader::format()), ends before the picture it describes does.
// False for formats whose readers fail on their own and for files it cannot
// read again.
bool EndsBeforeItsPicture(const QString& strPath, const QByteArray& format);
