/*
 * Runs the main window's Hide and Retrieve commands from start to end with scripted prompts in
 * place of real dialogs, then checks what was shown, what was asked and what is on disk. A test
 * queues files, passwords and answers in CScriptedPrompts, calls OnHide or OnRetrieve and compares
 * the lists that the prompts recorded. Two pictures made in initTestCase are shared; many tests
 * add a temporary folder of their own. Several outputs are read back by the engine or the
 * command-line program, so that the window is not its own judge.
 */
#include <sys/stat.h>
#include <unistd.h>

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

// Has a letter beyond ASCII, so its way through UTF-8 to the engine and through the environment to
// the command-line program is tested too. The wrong password in the failure rows differs from it
// only in the case of the first letter.
const QString s_strPassword = QStringLiteral(u"Tür zu!");
// Several lines, letters beyond ASCII and the BMP, a non-breaking space, a
// tab and a closing line end: each is a way for text to change on its way.
const QString s_strMessage =
    QStringLiteral(u"Grüße aus Köln,\nzweite Zeile — 東京 🔑\n10\u00a0km\tweit\n\nEnde\n");

SShellMessage Error(const char* pszText, const QString& strDetail = QString()) {
    return {QStringLiteral("Murvane"), QString::fromUtf8(pszText), strDetail, QMessageBox::Critical};
}

// The one error for a file that cannot serve: the path, then what to do.
SShellMessage NotSupported(const QString& strPath, const char* pszHint) {
    return Error(Messages::kFormatNotSupported, strPath + QLatin1Char('\n') + QString::fromUtf8(pszHint));
}

SShellMessage NothingFound(const char* pszText) {
    return Error(pszText, QString::fromUtf8(Messages::kNothingFoundHint));
}

SShellMessage Hidden(const QString& strOutput) {
    return {QStringLiteral("Murvane"), QStringLiteral("Messages are hidden successfully!"), strOutput,
            QMessageBox::Information};
}

QString QPath(const CTempDir& dir, const char* pszName) {
    return QString::fromStdString(dir.Path(pszName));
}

// An unreadable file gives a marker text and not empty bytes, so that a missing output cannot pass
// for an empty one in a comparison.
QByteArray FileBytes(const QString& strPath) {
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

struct SCliResult {
    int nExitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the command-line program to its end and collects what it printed; a crash gives -1 as the
// exit code. The password travels in an environment variable. A null string leaves that variable
// as it is, while QString("") is empty but not null and sets it to nothing, which is how the empty
// password is passed.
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
    // Follows the order Qt itself keeps: no move or drop after a refused enter. sendEvent delivers
    // at once, so each verdict can be read right after the call. The events hold only a pointer to
    // the mime data, which has to outlive them.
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

// QTest runs the private slots: initTestCase first, cleanupTestCase last, and each slot ending in
// _data before the test it supplies with rows. The tests share m_strPhoto and m_strHidden and have
// to leave both as they are. A test that writes an output beside the shared photo removes it
// again, or the next Hide there would ask about replacing it.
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
        // The raw text divides paragraphs with U+2029, which is turned back into the line feeds
        // the messages are written with.
        QString strText = Editor(dlg)->document()->toRawText();
        strText.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        return strText;
    }

    // Types as a person would, so that the text counts as changed.
    void Type(CMainDlg& dlg, const QString& strText) {
        // Selecting and inserting is an ordinary edit that Undo can take back. setPlainText()
        // would clear the undo history and mark the document as unmodified.
        Editor(dlg)->selectAll();
        Editor(dlg)->insertPlainText(strText);
    }

    void VerifyNothingLeftBehind() {
        // Finds what the commands left in the temporary folder, and a busy cursor that was never
        // taken back. A failing QCOMPARE returns from this helper only: the failure is recorded,
        // and the calling test goes on.
        std::vector<std::string> left;
        for (const std::string& strName : m_pTemp->ListNames())
            if (!strName.starts_with("murvane-test-")) left.push_back(strName);  // the tests' own folders
        QCOMPARE(left, std::vector<std::string>());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // The picture's figures arrive some time after it is chosen. The macro keeps the event loop
    // running while it polls, so that results posted to this thread can be delivered, and gives up
    // after 30 seconds.
    void WaitForFacts(CMainDlg& dlg) { QTRY_VERIFY_WITH_TIMEOUT(dlg.GetPictureFacts().has_value(), 30000); }

private slots:
    void initTestCase() {
        m_pTemp = std::make_unique<CTempDir>();
        // Temporary folders are looked up through TMPDIR on Unix, so from here on those of the
        // tests, of the commands and of child processes land in m_pTemp, where
        // VerifyNothingLeftBehind looks. m_pWork has to be made after this line to lie in there
        // too.
        qputenv("TMPDIR", QByteArray::fromStdString(m_pTemp->GetPath()));
        m_pWork = std::make_unique<CTempDir>();
        m_strPhoto = QPath(*m_pWork, "Photo.JPG");
        WriteTestJpeg(m_strPhoto.toStdString(), {.nWidth = 320, .nHeight = 240});

        m_strHidden = QPath(*m_pWork, "hidden.jpg");
        WriteTestJpeg(m_strHidden.toStdString(), {.nWidth = 320, .nHeight = 240, .nSeed = 7});
        // Under the name the window stores its text under, so that it reads back as text.
        const std::string strMessageFile = m_pWork->Path("tmp.txt");
        WriteFileBytes(strMessageFile, std::string("hidden text"));
        CHideJob job;
        // The engine hides the text without the window, so tests of Retrieve do not depend on
        // OnHide. Input and output are the same path: the picture is replaced by its copy with the
        // message.
        job.Prepare(m_strHidden.toStdString(), strMessageFile, s_strPassword.toStdString());
        job.Run(m_strHidden.toStdString());
        job.Release();
        QFile::remove(QString::fromStdString(strMessageFile));
    }

    void cleanupTestCase() {
        // m_pWork goes first because it lies inside the folder that m_pTemp holds.
        m_pWork.reset();
        m_pTemp.reset();
    }

    // The whole road: the editor's text hidden in a fresh copy of the chosen
    // picture, then read back into the editor through Retrieve.
    void hideThenRetrieveRestoresTheText() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, s_strMessage);
        // The answers have to be queued before the command starts, since OnHide goes through its
        // dialogs before it returns.
        prompts.m_files = {m_strPhoto};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();

        // The name gets _new before the extension, and the extension keeps its capitals.
        const QString strOutput = QPath(*m_pWork, "Photo_new.JPG");
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{Hidden(strOutput)});
        QCOMPARE(prompts.m_questions, QList<SShellMessage>());
        // The prompts note the picture's name each time a password is asked for, so one entry
        // means one password dialog, and an empty list means none.
        QCOMPARE(prompts.m_pictureNames, QStringList{"Photo.JPG"});
        VerifyNothingLeftBehind();

        // What the record carries, read by the engine directly.
        const std::unique_ptr<CPayload> pPayload =
            CRetrieveJob(strOutput.toStdString(), s_strPassword.toStdString()).Run();
        // The name matters to Retrieve: text stored as tmp.txt goes into the editor, while a
        // message under another name is offered as a file, as fileMessageIsOfferedForSaving shows.
        QCOMPARE(pPayload->GetFileName(), std::string("tmp.txt"));
        const QByteArray expected = s_strMessage.toUtf8();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(pPayload->GetMessage().data()),
                            qsizetype(pPayload->GetMessage().size())),
                 expected);

        // Without this the editor would still hold the message just hidden, and the comparison
        // after Retrieve would pass even if nothing had been read.
        Type(dlg, QStringLiteral("a draft to be replaced"));
        prompts.m_messages.clear();
        prompts.m_files = {strOutput};
        prompts.m_passwords = {s_strPassword};
        dlg.OnRetrieve();
        QCOMPARE(prompts.m_messages, QList<SShellMessage>());
        QCOMPARE(EditorText(dlg), s_strMessage);
        QCOMPARE(dlg.GetImagePath(), strOutput);
        // The list was not cleared between the two commands, so it holds one entry from each.
        QCOMPARE(prompts.m_pictureNames, (QStringList{"Photo.JPG", "Photo_new.JPG"}));
        // The picture written last is where Retrieve's dialog opened.
        QCOMPARE(prompts.m_startPaths.last(), strOutput);
        QCOMPARE(prompts.m_uses, (QList<EPictureUse>{EPictureUse::Hide, EPictureUse::Retrieve}));
        VerifyNothingLeftBehind();
        // The stealth test hides in the same shared photo. A Photo_new.JPG left here would lead it
        // to the question about replacing, for which it queues no answer.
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
        const QString strOutput = QPath(*m_pWork, "Photo_new.JPG");
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{Hidden(strOutput)});
        // The Stealth box writes the lean sealed record (version 4).
        const std::unique_ptr<CPayload> pPayload =
            CRetrieveJob(strOutput.toStdString(), s_strPassword.toStdString()).Run();
        QCOMPARE(pPayload->GetVersion(), uint16_t{4});
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(pPayload->GetMessage().data()),
                            qsizetype(pPayload->GetMessage().size())),
                 s_strMessage.toUtf8());

        // The same file is opened with the right and with a wrong password. With the right one no
        // box appears and the text is replaced; with the wrong one the general "nothing found"
        // error appears and the draft stays.
        const struct {
            QString strPassword;
            QList<SShellMessage> messages;
            QString strText;
        } cases[] = {
            {s_strPassword, {}, s_strMessage},
            {QStringLiteral("not the password"),
             {NothingFound(Messages::kCouldNotRetrieve)},
             QStringLiteral("draft")},
        };
        for (const auto& retrieve : cases) {
            // Typed anew for each case, so the text found afterwards can come only from this
            // retrieve or from this draft.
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
        // The test sends key presses to the editor, so it waits until the window is active and can
        // have the keyboard focus.
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        Type(dlg, QStringLiteral("my own draft\nsecond line"));
        prompts.m_files = {m_strHidden};
        prompts.m_passwords = {s_strPassword};
        dlg.OnRetrieve();
        QCOMPARE(EditorText(dlg), QStringLiteral("hidden text"));
        // A single Ctrl+Z has to bring back the whole draft, both lines of it. If Retrieve cleared
        // the text and inserted the new one as two steps, this would stop at an empty editor.
        QTest::keyClick(Editor(dlg), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(EditorText(dlg), QStringLiteral("my own draft\nsecond line"));
        QTest::keyClick(Editor(dlg), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(EditorText(dlg), QStringLiteral("hidden text"));
    }

    // One error each; a file that cannot hold a message at all is refused
    // before the password.
    void retrieveFailureLeavesTheEditorAlone_data() {
        QTest::addColumn<QString>("strImage");
        QTest::addColumn<QString>("strPassword");
        QTest::addColumn<SShellMessage>("expected");
        // Whether the refusal comes after the password dialog. A JPEG gets that far even when it
        // is too small for a message; a file that is no JPEG, no picture at all or not there is
        // refused first.
        QTest::addColumn<bool>("bPasswordAsked");
        QTest::newRow("wrong password")
            << m_strHidden << "tür zu!" << Error(Messages::kPasswordIncorrect) << true;
        QTest::newRow("no message") << m_strPhoto << "" << NothingFound(Messages::kCouldNotRetrieve) << true;
        QTest::newRow("too small to hold one")
            << QPath(*m_pWork, "tiny.jpg") << "" << NothingFound(Messages::kNoHiddenMessage) << true;
        QTest::newRow("a picture, not a jpeg")
            << QPath(*m_pWork, "picture.png") << ""
            << NotSupported(QPath(*m_pWork, "picture.png"), Messages::kNotAJpegHint) << false;
        QTest::newRow("no picture") << QPath(*m_pWork, "notes.jpg") << ""
                                    << NotSupported(QPath(*m_pWork, "notes.jpg"), Messages::kNotAPictureHint)
                                    << false;
        QTest::newRow("gone") << QPath(*m_pWork, "gone.jpg") << ""
                              << Error(Messages::kCouldNotOpen,
                                       QPath(*m_pWork, "gone.jpg") + " (No such file or directory)")
                              << false;
    }
    void retrieveFailureLeavesTheEditorAlone() {
        QFETCH(QString, strImage);
        QFETCH(QString, strPassword);
        QFETCH(SShellMessage, expected);
        QFETCH(bool, bPasswordAsked);
        // The rows only name their paths; the files are made here for each row. No one makes
        // gone.jpg, which is the point of its row.
        WriteTestJpeg(QPath(*m_pWork, "tiny.jpg").toStdString(), {.nWidth = 8, .nHeight = 8});
        QImage(16, 16, QImage::Format_RGB32).save(QPath(*m_pWork, "picture.png"));
        WriteFileBytes(QPath(*m_pWork, "notes.jpg").toStdString(), std::string("just some notes"));

        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, s_strMessage);
        prompts.m_files = {strImage};
        prompts.m_passwords = {strPassword};
        dlg.OnRetrieve();
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{expected});
        QCOMPARE(prompts.m_pictureNames.size(), bPasswordAsked ? 1 : 0);
        QCOMPARE(EditorText(dlg), s_strMessage);
        // The choice of picture stays even though the command failed, also for the path where no
        // file exists.
        QCOMPARE(dlg.GetImagePath(), strImage);
        VerifyNothingLeftBehind();
        QFile::remove(QPath(*m_pWork, "notes.jpg"));
    }

    // A file that is no picture ends Hide with one error before a password
    // is asked for, and a file already at the output path stays as it was.
    void hideRefusesAFileThatIsNoPictureOnce() {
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
        // An answer and a password are queued although neither should be needed. If the command
        // did ask for one, it would get it and go on, and the empty lists checked below would no
        // longer be empty.
        prompts.m_answers = {true};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        QCOMPARE(prompts.m_messages,
                 QList<SShellMessage>{NotSupported(strChosen, Messages::kNotAPictureHint)});
        QCOMPARE(prompts.m_questions, QList<SShellMessage>());
        QCOMPARE(prompts.m_pictureNames, QStringList());
        // The status line says in short what the box says, not "Reading…".
        QCOMPARE(dlg.GetStatusText(), QString::fromUtf8(Messages::kFormatNotSupported));
        QCOMPARE(FileBytes(strOutput), older);
        QCOMPARE(dir.ListNames(), (std::vector<std::string>{"broken.jpg", "broken_new.jpg"}));
        VerifyNothingLeftBehind();
    }

    // A JPEG that libjpeg reads only in part: one error, libjpeg's words,
    // the file and the line that says the picture is damaged, before any
    // password; the status line says so too, and offers no capacity.
    void damagedPictureIsRefusedBeforeThePassword() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "cut.jpg");
        // Half of a progressive file still has its header and first scans, so it counts as a JPEG
        // and can be decoded in part. What refuses it is libjpeg's report that the data ends too
        // early, not a failure to recognise the format.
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
                 (QList<SShellMessage>{Error(
                     qPrintable(strText), strChosen + '\n' + QString::fromUtf8(Messages::kPictureDamaged))}));
        QCOMPARE(prompts.m_pictureNames, QStringList());
        QCOMPARE(dir.ListNames(), std::vector<std::string>{"cut.jpg"});
        // The figures may come in after the command has ended, and the status line shows the
        // damage only once they are there.
        WaitForFacts(dlg);
        QVERIFY2(dlg.GetStatusText().contains(QStringLiteral("damaged (Premature end of JPEG file)")),
                 qPrintable(dlg.GetStatusText()));
        VerifyNothingLeftBehind();
    }

    // A picture too small for the message: the engine's text, then the
    // sizes, in the status line's own figure; before any password.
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
        // Sizes are counted in UTF-8 bytes, not in characters: in this message "ü" takes two
        // bytes, "東" three and the key sign four. The box and the status line both have to use
        // that count.
        QCOMPARE(shown.strDetail, QStringLiteral("The message is %1; this picture holds hardly any text.")
                                      .arg(FormatBytes(uint64_t(s_strMessage.toUtf8().size()))));
        QCOMPARE(dlg.GetStatusText(),
                 QStringLiteral("16 × 16, holds hardly any text. The message, %1, may not fit.")
                     .arg(FormatBytes(uint64_t(s_strMessage.toUtf8().size()))));
        QCOMPARE(prompts.m_pictureNames, QStringList());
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

        // The counter is never reset here, so each part notes where it stands and checks the
        // difference: 2 for a hide that succeeds, 1 for one refused as too small and 1 for one
        // cancelled at the password.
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
        // After a cancel the picture may still be being read when OnHide returns, so its release
        // is waited for, while the two runs above can check it at once.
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
        // The fixed seed gives the same letters on each run. One of 26 equally likely letters
        // carries about 4.7 bits, so 40000 of them need some 23,500 bytes however well they are
        // packed, against a picture of 160 × 120 pixels.
        std::mt19937 random(5);
        for (int n = 0; n < 40000; ++n) strLarge += QChar('a' + int(random() % 26));
        Type(dlg, strLarge);
        prompts.m_messages.clear();
        prompts.m_files = {strChosen};
        // Agreement and password are both at hand, so if the refusal came too late, the command
        // would go past the question and the counts below would show it.
        prompts.m_answers = {true};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        // Refused before the question about replacing it and before the password.
        QCOMPARE(prompts.m_questions.size(), 0);
        // This one entry is from the first, successful hide; the list was not cleared, so a second
        // entry would mean that the refused hide had asked as well.
        QCOMPARE(prompts.m_pictureNames.size(), 1);
        QCOMPARE(prompts.m_messages.size(), 1);
        QCOMPARE(prompts.m_messages.first().strText, QString::fromUtf8(Messages::kCarrierTooSmall));
        QCOMPARE(FileBytes(strOutput), first);
        QCOMPARE(dir.ListNames(), before);
        VerifyNothingLeftBehind();
    }

    void existingOutputIsReplacedOnlyWhenTheUserSaysSo() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "Beach.jpg");
        const QString strOutput = QPath(dir, "Beach_new.jpg");
        WriteTestJpeg(strChosen.toStdString(), {.nWidth = 160, .nHeight = 120});
        // Not a picture at all: the question depends on whether something is at the output path,
        // not on what it holds.
        WriteFileBytes(strOutput.toStdString(), std::string("an older file"));
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, QStringLiteral("meet at noon"));
        prompts.m_files = {strChosen};
        prompts.m_answers = {false};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        const SShellMessage question{
            QStringLiteral("Murvane"), QStringLiteral("Beach_new.jpg already exists. Replace it?"),
            QStringLiteral("The picture with the message would take its place in %1.")
                .arg(QDir::toNativeSeparators(QString::fromStdString(dir.GetPath()))),
            QMessageBox::Question};
        QCOMPARE(prompts.m_questions, QList<SShellMessage>{question});
        QCOMPARE(prompts.m_pictureNames, QStringList());  // no password asked for
        QCOMPARE(prompts.m_messages, QList<SShellMessage>());
        QCOMPARE(FileBytes(strOutput), QByteArray("an older file"));

        // The password queued above was never asked for, so it is still there for this second run,
        // which needs only a new file and a new answer.
        prompts.m_questions.clear();
        prompts.m_files = {strChosen};
        prompts.m_answers = {true};
        dlg.OnHide();
        QCOMPARE(prompts.m_questions, QList<SShellMessage>{question});
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{Hidden(strOutput)});
        // A separate process reads the file back, and its standard output has to be the message
        // alone, without a line end added.
        const SCliResult retrieved = RunCli({"retrieve", strOutput}, s_strPassword);
        QCOMPARE(retrieved.nExitCode, 0);
        QCOMPARE(retrieved.out, QByteArray("meet at noon"));
        QCOMPARE(dir.ListNames(), (std::vector<std::string>{"Beach.jpg", "Beach_new.jpg"}));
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
        // One command uses up both entries: the empty password brings up the question, No brings
        // back the password dialog, and nullopt cancels that one. Hence the two picture names
        // recorded below for a single hide, and no new file.
        prompts.m_passwords = {QString(), std::nullopt};
        prompts.m_answers = {false};
        dlg.OnHide();
        const SShellMessage question{
            QStringLiteral("Murvane"),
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
        // QString("") and not QString(): RunCli then sets the variable to an empty value.
        const SCliResult retrieved = RunCli({"retrieve", QPath(dir, "open_new.jpg")}, QString(""));
        QCOMPARE(retrieved.out, QByteArray("not secret at all"));
    }

    // Any other picture becomes a JPEG named *_new.jpg that carries the
    // message, as the command-line program reads it.
    void pngBecomesAHiddenNewJpeg() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "drawing.png");
        QImage drawing(400, 300, QImage::Format_RGB32);
        // Gives neighbouring pixels different colours. An even area would leave hardly any nonzero
        // coefficients once encoded as a JPEG.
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
        // These two bytes open every JPEG file, so the content has been converted and not just the
        // name.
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
                                    << "Fine_new.jpg";
        // The file has no extension to keep, so the output gets .jpg.
        QTest::newRow("no extension") << "snapshot"
                                      << "snapshot_new.jpg";
    }
    void jpegIsHiddenInWithoutReencoding() {
        QFETCH(QString, strName);
        QFETCH(QString, strOutputName);
        const CTempDir dir;
        // A fine quality, a progressive file and a fixed seed: encoding such a picture again with
        // another quantization would move many coefficients by more than one step, and the loop
        // below would catch it.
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
        // The loop uses one index for both lists, so their sizes have to agree before it starts.
        QCOMPARE(out.coefficients.size(), in.coefficients.size());
        size_t nChanged = 0;
        size_t nNonzero = 0;
        for (size_t i = 0; i < in.coefficients.size(); ++i) {
            if (in.coefficients[i] != 0) ++nNonzero;
            if (out.coefficients[i] == in.coefficients[i]) continue;
            ++nChanged;
            // Hiding turns a sample's residue by moving it to a neighbouring value, so a larger
            // difference would mean that the picture had been encoded anew or the wrong values
            // were written.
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
        // An empty list acts as Cancel. Without a file the command ends at the file dialog; with
        // one it goes on to the password, for which nothing is queued in any row.
        if (bChooseFile) prompts.m_files = {m_strPhoto};
        bHide ? dlg.OnHide() : dlg.OnRetrieve();
        QCOMPARE(prompts.m_messages, QList<SShellMessage>());
        // Cancelling the password dialog does not undo the choice of the picture, while cancelling
        // the file dialog leaves none chosen.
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
        // The callback runs while the password is being asked for, so the grab catches the preview
        // at that moment. No password is queued, so the command then ends as cancelled and cannot
        // change the picture's display by succeeding.
        prompts.m_fnOnPassword = [&] {
            const QImage shot = pSurface->grab().toImage();
            shown = shot.pixelColor(shot.rect().center());
        };
        prompts.m_files = {m_strPhoto};
        dlg.OnRetrieve();
        // A default QColor is invalid, so this fails if the callback never ran; the next check
        // would pass in that case, as an invalid colour differs from black.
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
        const QList<SShellMessage> once{NotSupported(strBroken, Messages::kNotAPictureHint)};
        QCOMPARE(prompts.m_messages, once);
        // repaint() paints at once instead of waiting for the event loop, and grab() renders the
        // preview once more. A preview that tried to decode the file while painting would add
        // messages here.
        for (int n = 0; n < 3; ++n) {
            dlg.repaint();
            dlg.findChild<QWidget*>("m_stcPreview")->grab();
        }
        QCOMPARE(prompts.m_messages, once);
        // Choosing the same path again counts as a new choice, so a second message is expected.
        prompts.m_files = {strBroken};
        dlg.OnRetrieve();
        QCOMPARE(prompts.m_messages.size(), 2);
    }

    // Key derivation and the hide run on the worker: meanwhile the window
    // goes on handling events, says what it does and takes no command.
    void windowAnswersWhileTheWorkerHides() {
        const CTempDir dir;
        const QString strChosen = QPath(dir, "large.jpg");
        // 1600 × 1200 is 1.92 million pixels, which the status line expected below rounds to 1.9
        // MP. The size also keeps the worker occupied long enough for several timer ticks.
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
        // This timer lives in the window's thread, so it fires during OnHide only if events are
        // still handled there. If the hide blocked that thread, nBusyTicks would stay at 0. Each
        // tick while busy also checks the signs of it: Hide disabled, progress bar visible, editor
        // read-only and the busy cursor set.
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
        // Five ticks of a 10 ms timer, so the event loop ran again and again during the work, not
        // just once at its start or end.
        QVERIFY2(nBusyTicks >= 5, qPrintable(QString::number(nBusyTicks)));
        QVERIFY2(said.contains(QStringLiteral(u"Deriving the key from the password…")),
                 qPrintable(said.join('|')));
        QVERIFY2(said.contains(QStringLiteral(u"Hiding %1 in 1.9 MP…")
                                   .arg(FormatBytes(uint64_t(s_strMessage.toUtf8().size())))),
                 qPrintable(said.join('|')));
        QVERIFY(!said.contains(QStringLiteral("(not shown as busy)")));
        // Once the command has returned, the three signs have to be taken back, or the window
        // would stay locked.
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
            // The first tick during the hide does this once. The drop comes before the close, so
            // the dropped picture is already waiting to be read when the window is asked to quit.
            if (!bClosedWhileBusy) {
                bClosedWhileBusy = true;
                const auto pDrag = FileDrag(strDropped);
                DropOn(&dlg, *pDrag);
                dlg.close();
                // The close has to be put off: a window that vanished here would take the running
                // hide's owner with it.
                bStillShownAfterClose = dlg.isVisible();
            }
            // The read waits in the worker's queue until the hide has ended,
            // which is when its output is in place.
            if (dlg.GetPictureFacts() && !QFileInfo::exists(strOutput)) bFactsBeforeTheOutput = true;
        });
        timer.start(10);
        prompts.m_files = {strChosen};
        prompts.m_passwords = {s_strPassword};
        // The single answer is for the question about quitting. A further question, say about
        // unsaved text, would show in the count checked below.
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
        // Not even the success box appears, as the window closes once the work is done. That the
        // output is whole is shown by reading it back in another process.
        QCOMPARE(prompts.m_messages, QList<SShellMessage>());
        const SCliResult retrieved = RunCli({"retrieve", strOutput}, s_strPassword);
        QCOMPARE(retrieved.out, s_strMessage.toUtf8());
        // The dropped picture stays the chosen one: the end of the hide must not put the earlier
        // choice back. Its figures still arrive, although the window is no longer visible.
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
        // A text edit receives its drops through its viewport, the child widget that covers its
        // text area, so the event has to go there.
        QWidget* pTarget =
            strTarget == "m_editMessage" ? Editor(dlg)->viewport() : dlg.findChild<QWidget*>(strTarget);
        // Qt hands a drag to the nearest widget that takes drops.
        while (!pTarget->acceptDrops()) pTarget = pTarget->parentWidget();
        const auto pDrag = FileDrag(m_strPhoto);
        QVERIFY(DropOn(pTarget, *pDrag));
        QCOMPARE(dlg.GetImagePath(), m_strPhoto);
        QVERIFY(dlg.GetPreview().IsHolding(m_strPhoto));
        // The drag carries the file's URL as text too, so an editor that took the drop for itself
        // would have inserted that address.
        QCOMPARE(EditorText(dlg), QStringLiteral("typed"));
        WaitForFacts(dlg);
        // The word in the editor is five plain letters, hence 5 bytes.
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
        // Text without any URL, so nothing in this drag could be taken for a picture.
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
        // The dimensions are shown at once, while the capacity has to wait for the rest of the
        // picture to be read.
        QVERIFY(dlg.GetStatusText().startsWith(QStringLiteral(u"1200 × 500, reading…")));
        WaitForFacts(dlg);

        // The window and the command-line program work out the same picture's figures separately,
        // and both have to assume the same stored name to agree.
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
        // Each x is one byte in UTF-8, so the text is exactly as long as the capacity and must not
        // warn; one letter more has to. Repeated letters would compress to far less, so the line
        // goes by the plain size and says "may not fit", not that it cannot.
        Type(dlg, QStringLiteral("x").repeated(int(facts.nTextCapacity)));
        QVERIFY(dlg.GetStatusText().endsWith(
            QStringLiteral(". The message: %1.").arg(FormatBytes(facts.nTextCapacity))));
        QVERIFY(!pStatus->property("warning").toBool());
        Type(dlg, QStringLiteral("x").repeated(int(facts.nTextCapacity) + 1));
        QVERIFY(dlg.GetStatusText().endsWith(
            QStringLiteral(". The message, %1, may not fit.").arg(FormatBytes(facts.nTextCapacity + 1))));
        QVERIFY(pStatus->property("warning").toBool());
    }

    // Nothing to hide: said once, and no dialog opens.
    void emptyEditorAsksForTheMessageFirst() {
        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        // A file is ready for the dialog, so if the command opened it, m_startPaths would not stay
        // empty.
        prompts.m_files = {m_strPhoto};
        dlg.OnHide();
        QCOMPARE(prompts.m_messages, (QList<SShellMessage>{{QStringLiteral("Murvane"),
                                                            QStringLiteral("Type the message to hide first."),
                                                            QString(), QMessageBox::Information}}));
        QCOMPARE(prompts.m_startPaths, QStringList());
        QCOMPARE(prompts.m_pictureNames, QStringList());
    }

    // Whatever can refuse a hide without the password does so before the
    // password dialog would open, in one box, and leaves the folder as it was.
    void refusalsComeBeforeThePassword_data() {
        QTest::addColumn<QString>("strName");
        QTest::addColumn<int>("nMessageBytes");
        QTest::addColumn<QString>("strBlocked");  // made a folder, so that no file can go there
        QTest::addColumn<QString>("strText");
        QTest::newRow("message cannot fit") << "small.jpg" << 40000 << "" << Messages::kCarrierTooSmall;
        QTest::newRow("picture too small for any message")
            << "tiny.jpg" << 1 << "" << Messages::kCarrierTooSmall;
        QTest::newRow("no picture") << "notes.jpg" << 10 << "" << Messages::kFormatNotSupported;
        // This row is the one that ends in a question, the offer to save elsewhere; the other
        // three end in an error. That is why the test below counts messages and questions
        // together.
        QTest::newRow("output cannot be written") << "fine.jpg" << 10 << "fine_new.jpg"
                                                  << "fine_new.jpg cannot be saved there.";
    }
    void refusalsComeBeforeThePassword() {
        QFETCH(QString, strName);
        QFETCH(int, nMessageBytes);
        QFETCH(QString, strBlocked);
        QFETCH(QString, strText);
        const CTempDir dir;
        const QString strChosen = QPath(dir, strName.toUtf8().constData());
        if (strName == "notes.jpg")
            WriteFileBytes(strChosen.toStdString(), std::string("just some notes"));
        else
            WriteTestJpeg(strChosen.toStdString(), {.nWidth = strName == "tiny.jpg" ? 8 : 160,
                                                    .nHeight = strName == "tiny.jpg" ? 8 : 120});
        if (!strBlocked.isEmpty()) QVERIFY(QDir(QString::fromStdString(dir.GetPath())).mkdir(strBlocked));
        const std::vector<std::string> before = dir.ListNames();

        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        QString strRandom;
        std::mt19937 random(9);
        // Random letters, so that the row with 40000 of them stays too large even after
        // compression. The fixed seed keeps the text the same on each run.
        for (int n = 0; n < nMessageBytes; ++n) strRandom += QChar('a' + int(random() % 26));
        Type(dlg, strRandom);
        prompts.m_files = {strChosen};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        // No answer is queued, so the question in the last row is not agreed to and the command
        // ends there.
        QCOMPARE(prompts.m_messages.size() + prompts.m_questions.size(), 1);
        const SShellMessage shown =
            prompts.m_messages.isEmpty() ? prompts.m_questions.first() : prompts.m_messages.first();
        QCOMPARE(shown.strText, strText);
        QCOMPARE(prompts.m_pictureNames, QStringList());
        QCOMPARE(dir.ListNames(), before);
        QCOMPARE(EditorText(dlg), strRandom);
        VerifyNothingLeftBehind();
    }

    // A folder that cannot take the new picture is named with the reason,
    // and the save dialog offers another place; Retrieve then opens on it.
    void unwritableFolderLeadsToTheSaveDialog_data() {
        QTest::addColumn<bool>("bReadOnlyFolder");
        QTest::newRow("a folder in the way") << false;
        QTest::newRow("read-only folder") << true;
    }
    void unwritableFolderLeadsToTheSaveDialog() {
        QFETCH(bool, bReadOnlyFolder);
        if (bReadOnlyFolder && geteuid() == 0) QSKIP("root writes into read-only folders");
        const CTempDir dir;
        const CTempDir elsewhere;
        const QString strFolder = QPath(dir, "card");
        QVERIFY(QDir().mkdir(strFolder));
        const QString strChosen = strFolder + QStringLiteral("/IMG_0001.JPG");
        WriteTestJpeg(strChosen.toStdString(), {.nWidth = 160, .nHeight = 120});
        const QString strBeside = strFolder + QStringLiteral("/IMG_0001_new.JPG");
        QString strReason;
        if (bReadOnlyFolder) {
            // The owner may still list and open what is in the folder, so the picture can be read,
            // but no file can be created in it.
            QVERIFY(QFile::setPermissions(strFolder, QFile::ReadOwner | QFile::ExeOwner));
            strReason = QStringLiteral("Permission denied");
        } else {
            // A folder under the output's own name: files can be made beside it, but none can take
            // its place.
            QVERIFY(QDir().mkdir(strBeside));
            strReason = QStringLiteral("Is a directory");
        }
        const QString strSaved = QPath(elsewhere, "kept.jpg");

        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, QStringLiteral("meet at noon"));
        prompts.m_files = {strChosen};
        prompts.m_answers = {true};
        prompts.m_saveFiles = {strSaved};
        prompts.m_passwords = {s_strPassword};
        dlg.OnHide();
        // The write permission comes back right after the command and before the checks, because a
        // failing check leaves the function and the folder could then not be emptied.
        QFile::setPermissions(strFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const SShellMessage question{
            QStringLiteral("Murvane"), QStringLiteral("IMG_0001_new.JPG cannot be saved there."),
            QStringLiteral("%1 (%2)\nChoose another place for it?").arg(strBeside, strReason),
            QMessageBox::Warning, QStringLiteral(u"Choose Another Place…")};
        QCOMPARE(prompts.m_questions, QList<SShellMessage>{question});
        // The save dialog starts with the name the output would have had, while the file ends up
        // under the name chosen there.
        QCOMPARE(prompts.m_saveNames, QStringList{"IMG_0001_new.JPG"});
        QCOMPARE(prompts.m_messages, QList<SShellMessage>{Hidden(strSaved)});
        const SCliResult retrieved = RunCli({"retrieve", strSaved}, s_strPassword);
        QCOMPARE(retrieved.out, QByteArray("meet at noon"));

        // With no file queued this retrieve is cancelled at once, but it shows that its dialog
        // opens on the place chosen for saving and not on the folder that refused the file.
        dlg.OnRetrieve();
        QCOMPARE(prompts.m_startPaths.last(), strSaved);
        VerifyNothingLeftBehind();
    }

    // A message that is not this program's text is offered as a file, saved
    // private to the user, and never put in the editor.
    void fileMessageIsOfferedForSaving_data() {
        QTest::addColumn<QString>("strStoredName");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("bSave");
        std::mt19937 random(300);
        QByteArray noise;
        for (int n = 0; n < 300; ++n) noise.append(char(random()));
        QTest::newRow("random bytes, saved") << "noise.bin" << noise << true;
        QTest::newRow("text stored under another name, cancelled")
            << "notes.txt" << QByteArray("plain words") << false;
        // The stored name is the one for editor text, but the bytes are not valid UTF-8: 0xE9
        // needs continuation bytes and is followed by a space, and 0xFF and 0xFE occur in no UTF-8
        // text. So the content decides as well as the name.
        QTest::newRow("not UTF-8 under the program's own name, saved")
            << "tmp.txt" << QByteArray("caf\xe9 \xff\xfe") << true;
    }
    void fileMessageIsOfferedForSaving() {
        QFETCH(QString, strStoredName);
        QFETCH(QByteArray, message);
        QFETCH(bool, bSave);
        const CTempDir dir;
        const QString strPicture = QPath(dir, "carrier.jpg");
        WriteTestJpeg(strPicture.toStdString(), {.nWidth = 320, .nHeight = 240});
        const CTempDir source;
        const std::string strMessageFile = source.Path(strStoredName.toUtf8().constData());
        WriteFileBytes(strMessageFile, message.toStdString());
        CHideJob job;
        job.Prepare(strPicture.toStdString(), strMessageFile, s_strPassword.toStdString());
        job.Run(strPicture.toStdString());
        job.Release();

        CScriptedPrompts prompts;
        CMainDlg dlg(prompts);
        Type(dlg, QStringLiteral("my draft"));
        const QString strSaved = QPath(dir, "saved.bin");
        prompts.m_files = {strPicture};
        prompts.m_passwords = {s_strPassword};
        prompts.m_answers = {bSave};
        // Queued for the cancelled row too. If the command opened the save dialog in spite of the
        // No, it would find this path, and the checks on m_saveNames and on the file would fail.
        prompts.m_saveFiles = {strSaved};
        dlg.OnRetrieve();
        const SShellMessage question{
            QStringLiteral("Murvane"),
            QStringLiteral("This message is a file: %1, %2.")
                .arg(strStoredName, FormatBytes(uint64_t(message.size()))),
            QStringLiteral("Save it as a file of its own? The text in the editor stays as it is."),
            QMessageBox::Information, QStringLiteral(u"Save…")};
        QCOMPARE(prompts.m_questions, QList<SShellMessage>{question});
        QCOMPARE(prompts.m_messages, QList<SShellMessage>());
        QCOMPARE(EditorText(dlg), QStringLiteral("my draft"));
        // The dialog suggests the name stored in the record, although the test then saves under
        // another.
        QCOMPARE(prompts.m_saveNames, bSave ? QStringList{strStoredName} : QStringList());
        QCOMPARE(QFileInfo::exists(strSaved), bSave);
        if (bSave) {
            QCOMPARE(FileBytes(strSaved), message);
            struct stat info {};
            QCOMPARE(stat(QFile::encodeName(strSaved).constData(), &info), 0);
            // The mask leaves the permission bits without the file type. 0600 lets the owner read
            // and write and gives the group and others nothing.
            QCOMPARE(info.st_mode & 0777, 0600u);
        }
        VerifyNothingLeftBehind();
    }
};

// Supplies a main() that creates the QApplication the widgets need and then runs the slots of the
// class.
QTEST_MAIN(CCommandsTest)
#include "CommandsTest.moc"
