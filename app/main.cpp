#include <QApplication>
#include <QIcon>

#include "MainApp.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("murvane"));
    QApplication::setDesktopFileName(QStringLiteral("io.murvane.Murvane"));
    QIcon icon(QStringLiteral(":/icons/io.murvane.Murvane.png"));
    icon.addFile(QStringLiteral(":/icons/io.murvane.Murvane.svg"));
    QApplication::setWindowIcon(icon);
    return theApp.Run();
}
