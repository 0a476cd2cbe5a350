/*
 * Starts the desktop program: sets the application's identity and icon, reads the command line and
 * hands an optional picture path to theApp.Run, whose result becomes the exit code.
 */
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QUrl>

#include "MainApp.h"
#include "base/CoreDumps.h"

int main(int argc, char* argv[]) {
    // Comes first, so that it is done before any password can be typed.
    KeepSecretsOutOfCoreDumps();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("murvane"));
    QApplication::setOrganizationName(QStringLiteral("murvane"));
    QApplication::setApplicationVersion(QStringLiteral(MURVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("io.murvane.Murvane"));
    QIcon icon(QStringLiteral(":/icons/io.murvane.Murvane.png"));
    icon.addFile(QStringLiteral(":/icons/io.murvane.Murvane.svg"));
    QApplication::setWindowIcon(icon);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Hides a typed text message inside a JPEG photograph."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("picture"),
                                 QStringLiteral("A picture to choose at the start."),
                                 QStringLiteral("[picture]"));
    // Ends the process itself for --help, --version or an unknown option, so what follows runs
    // only on a normal start.
    parser.process(app);
    // A path, or the file URL some file managers hand over.
    const QStringList pictures = parser.positionalArguments();
    QString strPicture = pictures.isEmpty() ? QString() : pictures.first();
    // toLocalFile also decodes percent escapes, so a%20b.jpg becomes "a b.jpg"; a plain path skips
    // this, as a percent sign may belong to its name.
    if (strPicture.startsWith(QLatin1String("file:"))) strPicture = QUrl(strPicture).toLocalFile();
    return theApp.Run(strPicture);
}
