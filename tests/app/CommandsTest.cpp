#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <random>

#include "MainDlg.h"
#include "ScriptedPrompts.h"
#include "SizeText.h"
#include "base/Messages.h"
#include "carrier/CarrierFile.h"
#include "ops/Capacity.h"
#include "ops/HideJob.h"
#include "ops/RetrieveJob.h"
#include "support/DecoderCount.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

const QString s_strPassword = QStringLiteral(u"Tür zu!");
// Several lines, letters beyond ASCII and the BMP, a non-breaking space, a
// tab and a closing line end: each is a way for text to change on its way.
const QString s_strMessage =
    QStringLiteral(u"Grüße aus Köln,\nzweite Zeile — 東京 🔑\n10\u00a0km\tweit\n\nEnde\n");

SShellMessage Error(const char* pszText, const QString& strDetail = QString()) {
    return {QStringLiteral("Error"), QString::fromUtf8(pszText), strDetail, QMessageBox::Critical};
}

SShellMessage AppWarning(const QString& strText) {
    return {QStringLiteral("murvane"), strText, QString(), QMessageBox::Warning};
}

SShellMessage Hidden(const QString& strOutput) {
    return {QStringLiteral("Info"), QStringLiteral("Messages are hidden successfully!"), strOutput,
            QMessageBox::Information};
}

QString QPath(const CTempDir& dir, const char* pszName) {
    return QString::fromStdString(dir.Path(pszName));
}

QByteArray FileBytes(const QString& strPath) {
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

struct SCliResult {
    int nExitCode = -1;
    QByteArray out;
    QByteArray err;
};

SCliResult RunCli(const QStringList& arguments, const QString& strPassword = QString()) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!strPassword.isNull()) environment.insert(QStringLiteral("MURVANE_PASSWORD"), strPassword);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(MURVANE_CLI), arguments);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// A drag that enters the widget at its middle and drops there; true when the
// drop was taken.
bool DropOn(QWidget* pTarget, const QMimeData& mime) {
    const QPoint middle = pTarget->rect().center();
    QDragEnterEvent enter(middle, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(middle, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &move);
    QDropEvent drop(QPointF(middle), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &drop);
    return drop.isAccepted();
}

std::unique_ptr<QMimeData> FileDrag(const QString& strPath) {
    auto pMime = std::make_unique<QMimeData>();
    // As file managers send it: the URL list, and the URL as text too.
    pMime->setUrls({QUrl::fromLocalFile(strPath)});
    pMime->setText(QUrl::fromLocalFile(strPath).toString());
    return pMime;
}

}  // namespace

class CCommandsTest : public QObject {
    Q_OBJECT

    // The commands' own temporary folders go here, to be seen gone after.
    std::unique_ptr<CTempDir> m_pTemp;
    std::unique_ptr<CTempDir> m_pWork;
    QString m_strPhoto;   // room for the test message
    QString m_strHidden;  // a copy of the photo carrying "hidden text" under s_strPassword

    QPlainTextEdit* Editor(CMainDlg& dlg) { return dlg.findChild<QPlainTextEdit*>("m_editMessage"); }

    // What the editor holds, non-breaking spaces included (toPlainText()
    // would turn them into spaces).
    QString EditorText(CMainDlg& dlg) {
        QString strText = Editor(dlg)->document()->toRawText();
        strText.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        return strText;
    }

    // Types as a person would, so that the text counts as changed.
    void Type(CMainDlg& dlg, const QString& strText) {
        Editor(dlg)->selectAll();
        Editor(dlg)->insertPlainText(strText);
    }

    void VerifyNothingLeftBehind() {
        std::vector<std::string> left;
        for (const std::string& strName : m_pTemp->ListNames())
            if (!strName.starts_with("murvane-test-")) left.push_back(strName);  // the tests' own folders
        QCOMPARE(left, std::vector<std::string>());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void WaitForFacts(CMainDlg& dlg) { QTRY_VERIFY_WITH_TIMEOUT(dlg.GetPictureFacts().has_value(), 30000); }

private slots:
    void initTestCase() {
        m_pTemp = std::make_unique<CTempDir>();
        qputenv("TMPDIR", QByteArray::fromStdString(m_pTemp->GetPath()));
        m_pWork = std::make_unique<CTempDir>();
        m_strPhoto = QPath(*m_pWork, "Photo.JPG");
        WriteTestJpeg(m_strPhoto.toStdString(), {.nWidth = 320, .nHeight = 240});

        m_strHidden = QPath(*m_pWork, "hidden.jpg");
        WriteTestJpeg(m_strHidden.toStdString(), {.nWidth = 320, .nHeight = 240, .nSeed = 7});
        const std::string strMessageFile = m_pWork->Path("message.txt");
        WriteFileBytes(strMessageFile, std::string("hidden text"));
        CHideJob job;
        job.Prepare(m_strHidden.toStdString(), strMessageFile, s_strPassword.toStdString());
        job.Run(m_strHidden.toStdString());
        job.Release();
        QFile::remove(QString::fromStdString(strMessageFile));
    }

    void cleanupTestCase() {
        m_pWork.reset();
        m_pTemp.reset();
    }

    // The whole road: the editor's text hidden in a fresh copy of the chosen
    // picture, then read back into the editor through Retrieve.
    void hideThenRetrieveRestoresTheText() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, s_strMessage);
        prompts.m_files = {m_strPhoto};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();

        const QString strOutput = QPath(*m_pWork, "photo_new.jpg");
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{Hidden(strOutput)});
        QCOMPARE(prompts.m_questions, QList<SShellMessage>());
        QCOMPARE(prompts.m_pictureNames, QStringList{"Photo.JPG"});
        VerifyNothingLeftBehind();

        // What the record carries, read by the engine directly.
        const std::unique_ptr<CPayload> pPayload =
            CRetrieveJob(strOutput.toStdString(), s_strPassword.toStdString()).Run();
        QCOMPARE(pPayload->GetFileName(), std::string("tmp.txt"));
        const QByteArray expected = s_strMessage.toUtf8();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(pPayload->GetMessage().data()),
                            qsizetype(pPayload->GetMessage().size())),
                 expected);

        Type(dlg, QStringLiteral("a draft to be replaced"));
        prompts.m_messages.clear();
        prompts.m_files = {strOutput};
        prompts.m_passwords = {s_strPassword};
        dlg.OnRetrieve();
        QCOMPARE(prompts.m_messages, QList<SShellMessage>());
        QCOMPARE(EditorText(dlg), s_strMessage);
        QCOMPARE(dlg.GetImagePath(), strOutput);
        QCOMPARE(prompts.m_pictureNames, (QStringList{"Photo.JPG", "photo_new.jpg"}));
        VerifyNothingLeftBehind();
        QFile::remove(strOutput);
    }

    // A stealth hide reads back with its password; a wrong one is answered
    // as a picture without a message is, not with "Password is incorrect!".
    void stealthHideAnswersAWrongPasswordLikeNoMessage() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, s_strMessage);
        prompts.m_files = {m_strPhoto};
        prompts.m_passwords = {s_strPassword};
        prompts.m_stealth = {true};
        dlg.OnHide();
        const QString strOutput = QPath(*m_pWork, "photo_new.jpg");
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{Hidden(strOutput)});
        // The Stealth box writes the lean sealed record (version 4).
        const std::unique_ptr<CPayload> pPayload =
            CRetrieveJob(strOutput.toStdString(), s_strPassword.toStdString()).Run();
        QCOMPARE(pPayload->GetVersion(), uint16_t{4});
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(pPayload->GetMessage().data()),
                            qsizetype(pPayload->GetMessage().size())),
                 s_strMessage.toUtf8());

        const struct {
            QString strPassword;
            QList<SShellMessage> messages;
            QString strText;
        } cases[] = {
            {s_strPassword, {}, s_strMessage},
            {QStringLiteral("not the password"), {Error(Messages::kCouldNotRetrieve)}, QStringLiteral("draft")},
        };
        for (const auto& retrieve : cases) {
            Type(dlg, QStringLiteral("draft"));
            prompts.m_messages.clear();
            prompts.m_files = {strOutput};
            prompts.m_passwords = {retrieve.strPassword};
            dlg.OnRetrieve();
            QCOMPARE(prompts.m_messages, retrieve.messages);
            QCOMPARE(EditorText(dlg), retrieve.strText);
        }
        VerifyNothingLeftBehind();
        QFile::remove(strOutput);
    }

    // Retrieve replaces the text as one step that Undo takes back.
    void retrieveIsUndoable() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        Type(dlg, QStringLiteral("my own draft\nsecond line"));
        prompts.m_files = {m_strHidden};
        prompts.m_passwords = {s_strPassword};
        dlg.OnRetrieve();
        QCOMPARE(EditorText(dlg), QStringLiteral("hidden text"));
        QTest::keyClick(Editor(dlg), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(EditorText(dlg), QStringLiteral("my own draft\nsecond line"));
        QTest::keyClick(Editor(dlg), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(EditorText(dlg), QStringLiteral("hidden text"));
    }

    void retrieveFailureLeavesTheEditorAlone_data() {
        QTest::addColumn<QString>("strImage");
        QTest::addColumn<QString>("strPassword");
        QTest::addColumn<SShellMessage>("expected");
        QTest::newRow("wrong password") << m_strHidden << "tür zu!" << Error(Messages::kPasswordIncorrect);
        QTest::newRow("no message") << m_strPhoto << "" << Error(Messages::kCouldNotRetrieve);
        QTest::newRow("too small to hold one")
            << QPath(*m_pWork, "tiny.jpg") << "" << Error(Messages::kNoHiddenMessage);
        QTest::newRow("not a jpeg") << QPath(*m_pWork, "picture.png") << ""
                                    << Error(Messages::kFormatNotSupported);
    }
    void retrieveFailureLeavesTheEditorAlone() {
        QFETCH(QString, strImage);
        QFETCH(QString, strPassword);
        QFETCH(SShellMessage, expected);
        WriteTestJpeg(QPath(*m_pWork, "tiny.jpg").toStdString(), {.nWidth = 8, .nHeight = 8});
        QImage(16, 16, QImage::Format_RGB32).save(QPath(*m_pWork, "picture.png"));

        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, s_strMessage);
        prompts.m_files = {strImage};
        prompts.m_passwords = {strPassword};
        dlg.OnRetrieve();
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{expected});
        QCOMPARE(EditorText(dlg), s_strMessage);
        QCOMPARE(dlg.GetImagePath(), strImage);
        VerifyNothingLeftBehind();
    }

    // A file that is no picture ends Hide before a password is asked for, and
    // a file already at the output path stays as it was.
    void hideStopsWhenTheImagePassFails() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "broken.jpg");
        const QString strOutput = QPath(dir, "broken_new.jpg");
        WriteFileBytes(strChosen.toStdString(), std::string("no picture in here"));
        // An older picture at the output path, as after an earlier Hide.
        WriteTestJpeg(strOutput.toStdString(), {.nWidth = 320, .nHeight = 240, .nSeed = 3});
        const QByteArray older = FileBytes(strOutput);

        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, s_strMessage);
        prompts.m_files = {strChosen};
        prompts.m_answers = {true};  // replace it
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        QCOMPARE(prompts.m_messages,
                 (QList<SShellMessage>{AppWarning("Could not load image (hr failure)"),
                                       AppWarning("Load image failed:\n3 - Unsupported image format")}));
        QCOMPARE(prompts.m_pictureNames, QStringList());
        QCOMPARE(FileBytes(strOutput), older);
        QCOMPARE(dir.ListNames(), (std::vector<std::string>{"broken.jpg", "broken_new.jpg"}));
        VerifyNothingLeftBehind();
    }

    // A JPEG that libjpeg reads only in part: one error, libjpeg's words and
    // the line that says the picture is damaged, before any password; the
    // status line says so too, and offers no capacity.
    void damagedPictureIsRefusedBeforeThePassword() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "cut.jpg");
        std::vector<uint8_t> jpeg = MakeTestJpeg({.nWidth = 320, .nHeight = 240, .bProgressive = true});
        jpeg.resize(jpeg.size() / 2);
        WriteFileBytes(strChosen.toStdString(), jpeg);
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, s_strMessage);
        prompts.m_files = {strChosen};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        const QString strText = QString::fromUtf8(Messages::kJpegReadPrefix) + "Premature end of JPEG file";
        QCOMPARE(prompts.m_messages,
                 (QList<SShellMessage>{Error(qPrintable(strText), QString::fromUtf8(Messages::kPictureDamaged))}));
        QCOMPARE(prompts.m_pictureNames, QStringList());
        QCOMPARE(dir.ListNames(), std::vector<std::string>{"cut.jpg"});
        WaitForFacts(dlg);
        QVERIFY2(dlg.GetStatusText().contains(QStringLiteral("damaged (Premature end of JPEG file)")),
                 qPrintable(dlg.GetStatusText()));
        VerifyNothingLeftBehind();
    }

    // A picture too small for the message: the engine's text, then the sizes.
    void hideReportsTheEngineFailureWithTheSizes() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "small.jpg");
        WriteTestJpeg(strChosen.toStdString(), {.nWidth = 16, .nHeight = 16});
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, s_strMessage);
        prompts.m_files = {strChosen};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        QCOMPARE(prompts.m_messages.size(), 1);
        const SShellMessage& shown = prompts.m_messages.first();
        QCOMPARE(shown.strText, QString::fromUtf8(Messages::kCarrierTooSmall));
        QCOMPARE(shown.icon, QMessageBox::Critical);
        const uint64_t nHeld = DescribePicture(strChosen.toStdString()).m_nRecordBits / 8;
        const QRegularExpression pattern(
            QStringLiteral("^The message needs (\\d+) bytes; this picture holds %1\\.$")
                .arg(QRegularExpression::escape(FormatBytes(nHeld))));
        const QRegularExpressionMatch match = pattern.match(shown.strDetail);
        QVERIFY2(match.hasMatch(), qPrintable(shown.strDetail));
        QVERIFY(match.captured(1).toULongLong() > nHeld);
        QCOMPARE(EditorText(dlg), s_strMessage);
        QCOMPARE(dir.ListNames(), std::vector<std::string>{"small.jpg"});
        VerifyNothingLeftBehind();
    }

    // Hide decodes the chosen picture once: it is read for its figures while
    // the dialogs are open and hidden in as read, and a refused hide reads it
    // no more. The only other decode checks the written file. Once the
    // command has ended, the picture is let go, also after a cancel.
    void hideDecodesThePictureOnce() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "once.jpg");
        const QString strSmall = QPath(dir, "small.jpg");
        WriteTestJpeg(strChosen.toStdString(), {.nWidth = 320, .nHeight = 240});
        WriteTestJpeg(strSmall.toStdString(), {.nWidth = 16, .nHeight = 16});
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, s_strMessage);

        int nStart = DecoderStarts();
        prompts.m_files = {strChosen};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{Hidden(QPath(dir, "once_new.jpg"))});
        QCOMPARE(DecoderStarts() - nStart, 2);
        QVERIFY(g_pCarrier == nullptr);

        nStart = DecoderStarts();
        prompts.m_messages.clear();
        prompts.m_files = {strSmall};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        QCOMPARE(prompts.m_messages.size(), 1);
        QCOMPARE(prompts.m_messages.first().strText, QString::fromUtf8(Messages::kCarrierTooSmall));
        QCOMPARE(DecoderStarts() - nStart, 1);
        QVERIFY(g_pCarrier == nullptr);

        nStart = DecoderStarts();
        prompts.m_messages.clear();
        prompts.m_files = {strChosen};
        prompts.m_passwords = {std::nullopt};
        dlg.OnHide();
        WaitForFacts(dlg);
        QTRY_VERIFY(g_pCarrier == nullptr);
        QCOMPARE(DecoderStarts() - nStart, 1);
        QCOMPARE(prompts.m_messages, QList<SShellMessage>());
        VerifyNothingLeftBehind();
    }

    // An earlier output that carries a message survives a failed Hide byte
    // for byte, even after the user agreed to replace it.
    void failedHideLeavesTheExistingNewFileAlone() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "board.jpg");
        WriteTestJpeg(strChosen.toStdString(), {.nWidth = 160, .nHeight = 120});
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, QStringLiteral("the first message"));
        prompts.m_files = {strChosen};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        const QString strOutput = QPath(dir, "board_new.jpg");
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{Hidden(strOutput)});
        const QByteArray first = FileBytes(strOutput);
        const std::vector<std::string> before = dir.ListNames();

        // Random letters barely compress: far more than the picture holds.
        QString strLarge;
        std::mt19937 random(5);
        for (int n = 0; n < 40000; ++n) strLarge += QChar('a' + int(random() % 26));
        Type(dlg, strLarge);
        prompts.m_messages.clear();
        prompts.m_files = {strChosen};
        prompts.m_answers = {true};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        QCOMPARE(prompts.m_questions.size(), 1);
        QCOMPARE(prompts.m_messages.size(), 1);
        QCOMPARE(prompts.m_messages.first().strText, QString::fromUtf8(Messages::kCarrierTooSmall));
        QCOMPARE(FileBytes(strOutput), first);
        QCOMPARE(dir.ListNames(), before);
        VerifyNothingLeftBehind();
    }

    void existingOutputIsReplacedOnlyWhenTheUserSaysSo() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "Beach.jpg");
        const QString strOutput = QPath(dir, "beach_new.jpg");
        WriteTestJpeg(strChosen.toStdString(), {.nWidth = 160, .nHeight = 120});
        WriteFileBytes(strOutput.toStdString(), std::string("an older file"));
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, QStringLiteral("meet at noon"));
        prompts.m_files = {strChosen};
        prompts.m_answers = {false};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        const SShellMessage question{
            QStringLiteral("murvane"), QStringLiteral("beach_new.jpg already exists. Replace it?"),
            QStringLiteral("The picture with the message would take its place in %1.")
                .arg(QDir::toNativeSeparators(QString::fromStdString(dir.GetPath()))),
            QMessageBox::Question};
        QCOMPARE(prompts.m_questions, QList<SShellMessage>{question});
        QCOMPARE(prompts.m_pictureNames, QStringList());  // no password asked for
        QCOMPARE(prompts.m_messages, QList<SShellMessage>());
        QCOMPARE(FileBytes(strOutput), QByteArray("an older file"));

        prompts.m_questions.clear();
        prompts.m_files = {strChosen};
        prompts.m_answers = {true};
        dlg.OnHide();
        QCOMPARE(prompts.m_questions, QList<SShellMessage>{question});
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{Hidden(strOutput)});
        const SCliResult retrieved = RunCli({"retrieve", strOutput}, s_strPassword);
        QCOMPARE(retrieved.nExitCode, 0);
        QCOMPARE(retrieved.out, QByteArray("meet at noon"));
        QCOMPARE(dir.ListNames(), (std::vector<std::string>{"Beach.jpg", "beach_new.jpg"}));
    }

    void emptyPasswordIsTakenOnlyWhenConfirmed() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "open.jpg");
        WriteTestJpeg(strChosen.toStdString(), {.nWidth = 160, .nHeight = 120});
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, QStringLiteral("not secret at all"));
        // No to the question asks for the password again; Cancel there ends it.
        prompts.m_files = {strChosen};
        prompts.m_passwords = {QString(), std::nullopt};
        prompts.m_answers = {false};
        dlg.OnHide();
        const SShellMessage question{
            QStringLiteral("murvane"),
            QStringLiteral("Hide without a password? Anyone with Murvane can read it."), QString(),
            QMessageBox::Question};
        QCOMPARE(prompts.m_questions, QList<SShellMessage>{question});
        QCOMPARE(prompts.m_pictureNames.size(), 2);
        QCOMPARE(dir.ListNames(), std::vector<std::string>{"open.jpg"});

        prompts.m_questions.clear();
        prompts.m_files = {strChosen};
        prompts.m_passwords = {QString()};
        prompts.m_answers = {true};
        dlg.OnHide();
        QCOMPARE(prompts.m_questions, QList<SShellMessage>{question});
        const SCliResult retrieved = RunCli({"retrieve", QPath(dir, "open_new.jpg")}, QString(""));
        QCOMPARE(retrieved.out, QByteArray("not secret at all"));
    }

    // Any other picture becomes a JPEG named *_new.jpg that carries the
    // message, as the command-line program reads it.
    void pngBecomesAHiddenNewJpeg() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "drawing.png");
        QImage drawing(400, 300, QImage::Format_RGB32);
        for (int y = 0; y < drawing.height(); ++y)
            for (int x = 0; x < drawing.width(); ++x)
                drawing.setPixel(x, y, qRgb((x * 7 + y) % 256, (x * y) % 256, (y * 5 + x * x) % 256));
        QVERIFY(drawing.save(strChosen));
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, s_strMessage);
        prompts.m_files = {strChosen};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        const QString strOutput = QPath(dir, "drawing_new.jpg");
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{Hidden(strOutput)});
        QCOMPARE(FileBytes(strOutput).left(2), QByteArray("\xFF\xD8"));
        QCOMPARE(dir.ListNames(), (std::vector<std::string>{"drawing.png", "drawing_new.jpg"}));

        const SCliResult retrieved = RunCli({"retrieve", strOutput}, s_strPassword);
        QCOMPARE(retrieved.nExitCode, 0);
        QCOMPARE(retrieved.out, s_strMessage.toUtf8());
        VerifyNothingLeftBehind();
    }

    // A JPEG goes to the engine as it is: no re-encode, so only the
    // coefficients the hide changed differ from the input's, each by one step.
    // A JPEG by content is one whatever its name says.
    void jpegIsHiddenInWithoutReencoding_data() {
        QTest::addColumn<QString>("strName");
        QTest::addColumn<QString>("strOutputName");
        QTest::newRow("named .jpg") << "Fine.jpg"
                                    << "fine_new.jpg";
        QTest::newRow("no extension") << "snapshot"
                                      << "snapshot_new.jpg";
    }
    void jpegIsHiddenInWithoutReencoding() {
        QFETCH(QString, strName);
        QFETCH(QString, strOutputName);
        const CTempDir dir;
        const QString strChosen = QDir(QString::fromStdString(dir.GetPath())).filePath(strName);
        WriteTestJpeg(strChosen.toStdString(),
                      {.nWidth = 400, .nHeight = 300, .nQuality = 98, .bProgressive = true, .nSeed = 11});
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, s_strMessage);
        prompts.m_files = {strChosen};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        const QString strOutput = QDir(QString::fromStdString(dir.GetPath())).filePath(strOutputName);
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{Hidden(strOutput)});

        const STestJpegContent in = ReadTestJpegFile(strChosen.toStdString());
        const STestJpegContent out = ReadTestJpegFile(strOutput.toStdString());
        QCOMPARE(out.nWidth, in.nWidth);
        QCOMPARE(out.nHeight, in.nHeight);
        QCOMPARE(out.components.size(), in.components.size());
        for (size_t c = 0; c < in.components.size(); ++c) {
            QCOMPARE(out.components[c].nHorizontalSampling, in.components[c].nHorizontalSampling);
            QCOMPARE(out.components[c].nVerticalSampling, in.components[c].nVerticalSampling);
        }
        QCOMPARE(out.coefficients.size(), in.coefficients.size());
        size_t nChanged = 0;
        size_t nNonzero = 0;
        for (size_t i = 0; i < in.coefficients.size(); ++i) {
            if (in.coefficients[i] != 0) ++nNonzero;
            if (out.coefficients[i] == in.coefficients[i]) continue;
            ++nChanged;
            QVERIFY2(std::abs(out.coefficients[i] - in.coefficients[i]) == 1,
                     "a change of more than one step");
        }
        QVERIFY(nChanged > 0);
        // The record takes about a third of a bit per sample it uses; the
        // rest of the picture is untouched.
        QVERIFY2(nChanged * 20 < nNonzero,
                 qPrintable(QStringLiteral("%1 of %2").arg(nChanged).arg(nNonzero)));
    }

    void cancelEndsTheCommandQuietly_data() {
        QTest::addColumn<bool>("bHide");
        QTest::addColumn<bool>("bChooseFile");
        QTest::newRow("hide, file dialog") << true << false;
        QTest::newRow("hide, password") << true << true;
        QTest::newRow("retrieve, file dialog") << false << false;
        QTest::newRow("retrieve, password") << false << true;
    }
    void cancelEndsTheCommandQuietly() {
        QFETCH(bool, bHide);
        QFETCH(bool, bChooseFile);
        const std::vector<std::string> before = m_pWork->ListNames();
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, s_strMessage);
        if (bChooseFile) prompts.m_files = {m_strPhoto};
        bHide ? dlg.OnHide() : dlg.OnRetrieve();
        QCOMPARE(prompts.m_messages, QList<SShellMessage>());
        QCOMPARE(dlg.GetImagePath(), bChooseFile ? m_strPhoto : QString());
        QCOMPARE(EditorText(dlg), s_strMessage);
        QCOMPARE(m_pWork->ListNames(), before);
        VerifyNothingLeftBehind();
    }

    // The chosen picture is on screen before the password is asked for.
    void retrieveShowsThePictureAtOnce() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QWidget* pSurface = dlg.findChild<QWidget*>("m_stcPreview");
        QColor shown;
        prompts.m_fnOnPassword = [&] { shown = pSurface->grab().toImage().pixelColor(3, 3); };
        prompts.m_files = {m_strPhoto};
        dlg.OnRetrieve();
        QVERIFY(shown.isValid());
        QVERIFY(shown != QColor(Qt::black));
        QVERIFY(dlg.GetPreview().IsHolding(m_strPhoto));
    }

    // Repaints draw from memory and stay silent; only choosing the file
    // again reports it again.
    void undecodablePictureIsReportedOncePerChoice() {
        const CTempDir dir;
        const QString strBroken = QPath(dir, "broken.jpg");
        WriteFileBytes(strBroken.toStdString(), std::string("no picture in here"));
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        prompts.m_files = {strBroken};
        dlg.OnRetrieve();
        const QList<SShellMessage> once{AppWarning("Could not load image (hr failure)")};
        QCOMPARE(prompts.m_messages, once);
        for (int n = 0; n < 3; ++n) {
            dlg.repaint();
            dlg.findChild<QWidget*>("m_stcPreview")->grab();
        }
        QCOMPARE(prompts.m_messages, once);
        prompts.m_files = {strBroken};
        dlg.OnRetrieve();
        QCOMPARE(prompts.m_messages.size(), 2);
    }

    // Key derivation and the hide run on the worker: meanwhile the window
    // goes on handling events, says what it does and takes no command.
    void windowAnswersWhileTheWorkerHides() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "large.jpg");
        WriteTestJpeg(strChosen.toStdString(), {.nWidth = 1600, .nHeight = 1200});
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        Type(dlg, s_strMessage);
        auto* pHide = dlg.findChild<QPushButton*>("m_btnHide");
        auto* pBusy = dlg.findChild<QProgressBar*>("m_prgBusy");
        int nTicks = 0;
        int nBusyTicks = 0;
        QStringList said;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] {
            ++nTicks;
            if (!dlg.IsBusy()) return;
            ++nBusyTicks;
            if (pHide->isEnabled() || !pBusy->isVisible() || !Editor(dlg)->isReadOnly() ||
                QApplication::overrideCursor() == nullptr)
                said << QStringLiteral("(not shown as busy)");
        });
        // Every line shown is recorded: a stage shorter than a timer tick
        // must not be missed.
        connect(&dlg, &CMainDlg::statusShown, this, [&](const QString& strText) {
            if (dlg.IsBusy()) said << strText;
        });
        timer.start(10);
        prompts.m_files = {strChosen};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        timer.stop();
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{Hidden(QPath(dir, "large_new.jpg"))});
        QVERIFY2(nBusyTicks >= 5, qPrintable(QString::number(nBusyTicks)));
        QVERIFY2(said.contains(QStringLiteral(u"Deriving the key from the password…")),
                 qPrintable(said.join('|')));
        QVERIFY2(said.contains(QStringLiteral(u"Hiding %1 in 1.9 MP…")
                                   .arg(FormatBytes(uint64_t(s_strMessage.toUtf8().size())))),
                 qPrintable(said.join('|')));
        QVERIFY(!said.contains(QStringLiteral("(not shown as busy)")));
        QVERIFY(pHide->isEnabled());
        QVERIFY(!pBusy->isVisible());
        QVERIFY(!Editor(dlg)->isReadOnly());
        Q_UNUSED(nTicks);
    }

    // Closing during a hide asks, then waits for the hide to end; a picture
    // dropped meanwhile is read only after it.
    void closingDuringAHideWaitsForIt() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "large.jpg");
        const QString strDropped = QPath(dir, "dropped.jpg");
        WriteTestJpeg(strChosen.toStdString(), {.nWidth = 1600, .nHeight = 1200});
        WriteTestJpeg(strDropped.toStdString(), {.nWidth = 320, .nHeight = 240});
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        Type(dlg, s_strMessage);
        const QString strOutput = QPath(dir, "large_new.jpg");
        bool bClosedWhileBusy = false;
        bool bStillShownAfterClose = false;
        bool bFactsBeforeTheOutput = false;
        // The hide itself, after the picture has been read and the password given.
        bool bPasswordGiven = false;
        prompts.m_fnOnPassword = [&bPasswordGiven] { bPasswordGiven = true; };
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] {
            if (!dlg.IsBusy() || !bPasswordGiven) return;
            if (!bClosedWhileBusy) {
                bClosedWhileBusy = true;
                const auto pDrag = FileDrag(strDropped);
                DropOn(&dlg, *pDrag);
                dlg.close();
                bStillShownAfterClose = dlg.isVisible();
            }
            // The read waits in the worker's queue until the hide has ended,
            // which is when its output is in place.
            if (dlg.GetPictureFacts() && !QFileInfo::exists(strOutput)) bFactsBeforeTheOutput = true;
        });
        timer.start(10);
        prompts.m_files = {strChosen};
        prompts.m_passwords = {s_strPassword};
        prompts.m_answers = {true};  // quit once done
        dlg.OnHide();
        timer.stop();
        QVERIFY(bClosedWhileBusy);
        QVERIFY(bStillShownAfterClose);
        QVERIFY(!bFactsBeforeTheOutput);
        QCOMPARE(prompts.m_questions.size(), 1);
        QCOMPARE(prompts.m_questions.first().strText,
                 QStringLiteral("Murvane is still at work. Quit once it is done?"));
        // The hide ended whole and the text is in the picture: no more questions.
        QVERIFY(!dlg.isVisible());
        QCOMPARE(prompts.m_messages, QList<SShellMessage>());
        const SCliResult retrieved = RunCli({"retrieve", strOutput}, s_strPassword);
        QCOMPARE(retrieved.out, s_strMessage.toUtf8());
        QCOMPARE(dlg.GetImagePath(), strDropped);
        WaitForFacts(dlg);
    }

    // A picture file dropped anywhere on the window, the editor included, is
    // chosen; text dropped on the editor is still typed into it.
    void dropChoosesAPicture_data() {
        QTest::addColumn<QString>("strTarget");
        QTest::newRow("on the editor") << "m_editMessage";
        QTest::newRow("on the preview") << "m_stcPreview";
        QTest::newRow("on a button") << "m_btnAbout";
    }
    void dropChoosesAPicture() {
        QFETCH(QString, strTarget);
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        Type(dlg, QStringLiteral("typed"));
        QWidget* pTarget =
            strTarget == "m_editMessage" ? Editor(dlg)->viewport() : dlg.findChild<QWidget*>(strTarget);
        // Qt hands a drag to the nearest widget that takes drops.
        while (!pTarget->acceptDrops()) pTarget = pTarget->parentWidget();
        const auto pDrag = FileDrag(m_strPhoto);
        QVERIFY(DropOn(pTarget, *pDrag));
        QCOMPARE(dlg.GetImagePath(), m_strPhoto);
        QVERIFY(dlg.GetPreview().IsHolding(m_strPhoto));
        QCOMPARE(EditorText(dlg), QStringLiteral("typed"));
        WaitForFacts(dlg);
        QCOMPARE(dlg.GetStatusText(),
                 QStringLiteral("320 × 240, holds about %1 of text. The message: 5 bytes.")
                     .arg(FormatBytes(dlg.GetPictureFacts()->nTextCapacity)));

        // The next file dialog opens on it.
        dlg.OnRetrieve();
        QCOMPARE(prompts.m_startPaths, QStringList{m_strPhoto});
    }

    void droppedTextGoesIntoTheEditor() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QMimeData mime;
        mime.setText(QStringLiteral("dropped words"));
        QVERIFY(DropOn(Editor(dlg)->viewport(), mime));
        QCOMPARE(EditorText(dlg), QStringLiteral("dropped words"));
        QCOMPARE(dlg.GetImagePath(), QString());
    }

    // The line under the preview says what murvane-cli info says for the
    // name the desktop program stores ("tmp.txt").
    void capacityLineAgreesWithTheCommandLine() {
        const CTempDir dir;
        const QString strPicture = QPath(dir, "wide.jpg");
        WriteTestJpeg(strPicture.toStdString(), {.nWidth = 1200, .nHeight = 500, .nQuality = 95});
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        dlg.ChoosePicture(strPicture);
        QVERIFY(dlg.GetStatusText().startsWith(QStringLiteral(u"1200 × 500, reading…")));
        WaitForFacts(dlg);

        const SCliResult info = RunCli({"info", strPicture, "--message-name", "tmp.txt", "--json"});
        QCOMPARE(info.nExitCode, 0);
        const QJsonObject figures = QJsonDocument::fromJson(info.out).object();
        const SPictureFacts& facts = *dlg.GetPictureFacts();
        QCOMPARE(facts.size, QSize(figures["width"].toInt(), figures["height"].toInt()));
        QCOMPARE(facts.nTextCapacity, uint64_t(figures["capacity_bytes"].toInteger()));
        QCOMPARE(facts.nRecordBits, uint64_t(figures["capacity_bits"].toInteger()));
        QVERIFY(facts.nTextCapacity > 1024);
        QCOMPARE(dlg.GetStatusText(), QStringLiteral(u"1200 × 500, holds about %1 of text")
                                          .arg(FormatBytes(uint64_t(figures["capacity_bytes"].toInteger()))));

        // Typing shows the message against it, and warns past it.
        auto* pStatus = dlg.findChild<QLabel*>("m_stcStatus");
        Type(dlg, QStringLiteral("x").repeated(int(facts.nTextCapacity)));
        QVERIFY(dlg.GetStatusText().endsWith(
            QStringLiteral(". The message: %1.").arg(FormatBytes(facts.nTextCapacity))));
        QVERIFY(!pStatus->property("warning").toBool());
        Type(dlg, QStringLiteral("x").repeated(int(facts.nTextCapacity) + 1));
        QVERIFY(dlg.GetStatusText().endsWith(
            QStringLiteral(". The message, %1, may not fit.").arg(FormatBytes(facts.nTextCapacity + 1))));
        QVERIFY(pStatus->property("warning").toBool());
    }
};

QTEST_MAIN(CCommandsTest)
#include "CommandsTest.moc"
