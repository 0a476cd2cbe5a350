/*
 * Drives the modal dialogs of CDialogPrompts and checks what they show and what they return. Such
 * a call does not return until its dialog is closed, so each test first gives AnswerNextModal a
 * callback and only then makes the call. The callback looks at the window, stores what it saw in
 * captured locals and closes it; the comparisons follow once the call is back. Remembered choices
 * outlive a CDialogPrompts object, so initTestCase points the settings at a file of this process
 * before any test runs.
 */
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include "DialogPrompts.h"
#include "ModalAnswer.h"
#include "support/TempDir.h"

namespace {

// Creates an empty file in dir and returns its path. QVERIFY can't be used here, because it
// returns without a value on failure, so a file that can't be opened ends the run through qFatal.
QString Make(const CTempDir& dir, const char* pszName) {
    const QString strPath = QString::fromStdString(dir.Path(pszName));
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", pszName);
    return strPath;
}

// Copies of the dialog's state, taken while it is open, so that a test can compare them after the
// dialog has closed.
struct SSeenFileDialog {
    QString strTitle;
    QString strFolder;
    QString strFilter;
    QStringList selected;
};

// Looks at the open-file dialog, then presses Open on what it shows
// selected, or Cancel.
void AnswerFileDialog(SSeenFileDialog& seen, bool bOpen) {
    // The callback runs after this function has returned, so bOpen is captured by value, while
    // seen, captured by reference, must outlive the dialog call.
    AnswerNextModal([&seen, bOpen](QWidget* pModal) {
        auto* pDialog = qobject_cast<QFileDialog*>(pModal);
        // Merely returning here would leave the modal window open and the test stuck in its call.
        if (pDialog == nullptr) qFatal("the modal window is not a file dialog");
        // The values follow the field order of SSeenFileDialog.
        seen = {pDialog->windowTitle(), pDialog->directory().absolutePath(), pDialog->selectedNameFilter(),
                pDialog->selectedFiles()};
        // QFileDialog::accept is protected, so the slot is invoked by name.
        QMetaObject::invokeMethod(pDialog, bOpen ? "accept" : "reject");
    });
}

}  // namespace

class CDialogPromptsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the first test function, and cleanupTestCase after the last.
    void initTestCase() {
        // Settings go to a folder of the tests' own, a file of this run's own.
        QStandardPaths::setTestModeEnabled(true);
        // A default-constructed QSettings takes its file from the organization and application
        // names, so both must be set before the first one is made.
        QCoreApplication::setOrganizationName(QStringLiteral("murvane-test"));
        // The process id keeps runs at the same time apart: process 4711 uses
        // DialogPromptsTest-4711.
        QCoreApplication::setApplicationName(
            QStringLiteral("DialogPromptsTest-%1").arg(QCoreApplication::applicationPid()));
        // A process id can come round again, so a file left by an earlier run is emptied.
        QSettings().clear();
    }
    // Each process id makes a new file name, so without this the files would pile up.
    void cleanupTestCase() { QFile::remove(QSettings().fileName()); }

    // The folder a file was chosen from last is where the next dialog opens.
    void fileDialogRemembersTheLastFolder() {
        const CTempDir first;
        const CTempDir second;
        const QString strPhoto = Make(first, "photo.jpg");
        const QString strOther = Make(second, "other.jpg");
        CDialogPrompts prompts;

        SSeenFileDialog seen;
        AnswerFileDialog(seen, false);
        // Cancel gives an empty path, and with no current picture the dialog opens in
        // StartFolder().
        QCOMPARE(prompts.ChooseImageFile(nullptr, QString(), EPictureUse::Hide), QString());
        QCOMPARE(seen.strFolder, CDialogPrompts::StartFolder());
        QVERIFY(seen.strFolder != QString::fromStdString(first.GetPath()));

        // The dialog opens with strPhoto already selected, so accepting it returns that same path
        // and makes its folder the remembered one.
        AnswerFileDialog(seen, true);
        QCOMPARE(prompts.ChooseImageFile(nullptr, strPhoto, EPictureUse::Hide), strPhoto);
        QCOMPARE(CDialogPrompts::StartFolder(), QString::fromStdString(first.GetPath()));

        // Asked for the other use this time: Hide and Retrieve share one remembered folder.
        AnswerFileDialog(seen, false);
        QCOMPARE(prompts.ChooseImageFile(nullptr, QString(), EPictureUse::Retrieve), QString());
        QCOMPARE(seen.strFolder, QString::fromStdString(first.GetPath()));
        QCOMPARE(seen.strFilter, CDialogPrompts::s_strJpegFilter);

        // Takes the path of a file, not of a folder, and needs no dialog.
        CDialogPrompts::RememberFolderOf(strOther);
        QCOMPARE(CDialogPrompts::StartFolder(), QString::fromStdString(second.GetPath()));
        // A remembered folder that has gone is passed over.
        QCOMPARE(QDir(QString::fromStdString(second.GetPath())).removeRecursively(), true);
        // Checks only that the missing folder is not offered, not which folder takes its place.
        QVERIFY(CDialogPrompts::StartFolder() != QString::fromStdString(second.GetPath()));
    }

    // A picture chosen by a drop: the dialog opens on it, with a filter that
    // lists it.
    // The dialog's title says what the picture is for.
    void fileDialogOpensOnTheChosenPicture_data() {
        QTest::addColumn<QString>("strName");
        QTest::addColumn<bool>("bJpegFilter");
        QTest::addColumn<bool>("bHide");
        QTest::addColumn<QString>("strTitle");
        // The upper-case extensions check that the filter is picked without regard to case:
        // drop.JPG gets the JPEG filter, drop.PNG the one for all pictures.
        QTest::newRow("jpeg") << "drop.JPG" << true << false << "Choose a picture to retrieve a message from";
        QTest::newRow("png") << "drop.PNG" << false << true << "Choose a picture to hide the message in";
    }
    void fileDialogOpensOnTheChosenPicture() {
        QFETCH(QString, strName);
        QFETCH(bool, bJpegFilter);
        QFETCH(bool, bHide);
        QFETCH(QString, strTitle);
        const CTempDir dir;
        const QString strDropped = Make(dir, strName.toUtf8().constData());
        CDialogPrompts prompts;
        SSeenFileDialog seen;
        AnswerFileDialog(seen, false);
        // Only what the dialog opened with matters here, so the empty result of Cancel is ignored.
        prompts.ChooseImageFile(nullptr, strDropped, bHide ? EPictureUse::Hide : EPictureUse::Retrieve);
        QCOMPARE(seen.strTitle, strTitle);
        QCOMPARE(seen.strFolder, QString::fromStdString(dir.GetPath()));
        QCOMPARE(seen.selected, QStringList{strDropped});
        QCOMPARE(seen.strFilter,
                 bJpegFilter ? CDialogPrompts::s_strJpegFilter : CDialogPrompts::PictureFilter());
        QVERIFY(CDialogPrompts::PictureFilter().contains(QStringLiteral("*.png")));
        // The dialog matches letter case: both cases are listed.
        QVERIFY(CDialogPrompts::PictureFilter().contains(QStringLiteral("*.PNG")));
        // Qt separates the filters of a file dialog with ";;", so the split yields three entries,
        // and their order counts.
        QCOMPARE(CDialogPrompts::ImageFilter().split(QStringLiteral(";;")),
                 (QStringList{QStringLiteral("JPEG pictures (*.jpg *.jpeg *.JPG *.JPEG)"),
                              CDialogPrompts::PictureFilter(), QStringLiteral("All files (*)")}));
    }

    // The save dialog proposes the name in the pictures folder.
    void saveDialogProposesTheNameAmongThePictures() {
        CDialogPrompts prompts;
        SSeenFileDialog seen;
        AnswerFileDialog(seen, false);
        QCOMPARE(prompts.ChooseSaveFile(nullptr, QStringLiteral("Save the picture with the message"),
                                        QStringLiteral("Beach_new.jpg"), CDialogPrompts::s_strJpegFilter),
                 QString());
        QCOMPARE(seen.strTitle, QStringLiteral("Save the picture with the message"));
        QCOMPARE(seen.strFolder, CDialogPrompts::PicturesFolder());
        // The bare name passed in comes back as a full path, since selectedFiles() reports
        // absolute paths.
        QCOMPARE(
            seen.selected,
            QStringList{QDir(CDialogPrompts::PicturesFolder()).filePath(QStringLiteral("Beach_new.jpg"))});
    }

    // A question whose Yes does something named says so, and defaults to Cancel.
    void namedAnswerDefaultsToCancel() {
        CDialogPrompts prompts;
        QStringList buttons;
        QString strDefault;
        AnswerNextModal([&](QWidget* pModal) {
            auto* pBox = qobject_cast<QMessageBox*>(pModal);
            for (QAbstractButton* pButton : pBox->buttons())
                buttons << pButton->text().remove(QLatin1Char('&'));
            strDefault = pBox->defaultButton()->text().remove(QLatin1Char('&'));
            // Return presses the default button, so the answer below also shows what a hasty
            // Return does.
            QTest::keyClick(pBox, Qt::Key_Return);
        });
        // The fifth value is the text for the Yes button; with it set, the other button is Cancel
        // instead of No.
        QVERIFY(!prompts.AskYesNo(nullptr, {QStringLiteral("Murvane"), QStringLiteral("Save it?"), QString(),
                                            QMessageBox::Question, QStringLiteral(u"Save…")}));
        // Sorted because the order of buttons() is not what is being tested.
        buttons.sort();
        QCOMPARE(buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral(u"Save…")}));
        QCOMPARE(strDefault, QStringLiteral("Cancel"));
    }

    // Without a fifth value the question offers Yes and No. Return must give false, and a click on
    // Yes true.
    void questionsDefaultToNo() {
        CDialogPrompts prompts;
        QString strDefault;
        QString strText;
        AnswerNextModal([&](QWidget* pModal) {
            auto* pBox = qobject_cast<QMessageBox*>(pModal);
            strDefault = pBox->defaultButton()->text();
            strText = pBox->text();
            QTest::keyClick(pBox, Qt::Key_Return);
        });
        QVERIFY(!prompts.AskYesNo(nullptr, {QStringLiteral("murvane"), QStringLiteral("Replace it?"),
                                            QString(), QMessageBox::Question}));
        QCOMPARE(strText, QStringLiteral("Replace it?"));
        QCOMPARE(strDefault.remove(QLatin1Char('&')), QStringLiteral("No"));

        AnswerNextModal(
            [&](QWidget* pModal) { qobject_cast<QMessageBox*>(pModal)->button(QMessageBox::Yes)->click(); });
        QVERIFY(prompts.AskYesNo(nullptr, {QStringLiteral("murvane"), QStringLiteral("Replace it?"),
                                           QString(), QMessageBox::Question}));
    }

    // The second line goes under the text; the icon is the one asked for.
    void messagesShowTheirDetailAndIcon() {
        CDialogPrompts prompts;
        QString strInformative;
        // Starts as NoIcon, so that Critical can only have come from the box.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        AnswerNextModal([&](QWidget* pModal) {
            auto* pBox = qobject_cast<QMessageBox*>(pModal);
            strInformative = pBox->informativeText();
            icon = pBox->icon();
            pBox->button(QMessageBox::Ok)->click();
        });
        prompts.ShowMessage(nullptr, {QStringLiteral("Error"), QStringLiteral("Too small"),
                                      QStringLiteral("The message needs 2 KiB."), QMessageBox::Critical});
        QCOMPARE(strInformative, QStringLiteral("The message needs 2 KiB."));
        QCOMPARE(icon, QMessageBox::Critical);
    }

    // The password comes back as a value; the dialog names the picture.
    void passwordComesBackAsAValue() {
        CDialogPrompts prompts;
        QString strNamed;
        AnswerNextModal([&](QWidget* pModal) {
            // The controls are found by object name, so renaming one in the dialog breaks these
            // lookups.
            strNamed = pModal->findChild<QLabel*>("m_stcPicture")->text();
            auto* pEdit = pModal->findChild<QLineEdit*>("m_editPassword");
            pEdit->setText(QStringLiteral(u"Grüße"));
            QTest::keyClick(pEdit, Qt::Key_Return);
        });
        const std::optional<CSecretString> password =
            prompts.AskPassword(nullptr, QStringLiteral("beach.jpg"));
        QVERIFY(password.has_value());
        // The password is expected as UTF-8: ü is c3 bc and ß is c3 9f. The literal is split
        // before the last "e", which would otherwise be read as another hex digit of \x9f.
        QCOMPARE(password->Get(), std::string("Gr\xc3\xbc\xc3\x9f"
                                              "e"));
        QCOMPARE(strNamed, QStringLiteral("Picture: beach.jpg"));

        // Escape gives no value at all, which differs from an empty password.
        AnswerNextModal([](QWidget* pModal) { QTest::keyClick(pModal, Qt::Key_Escape); });
        QVERIFY(!prompts.AskNewPassword(nullptr, QStringLiteral("beach.jpg")).has_value());
    }

    // The stealth choice is kept from one OK to the next dialog, in the
    // settings, so it outlives the program; Cancel leaves it as it was.
    void stealthChoiceIsRememberedAtOk() {
        // Forgets any earlier choice, so that the first step finds the box unchecked.
        QSettings().clear();
        CDialogPrompts prompts;
        // Each step: whether to click the box, OK or Cancel, and the state the
        // dialog opened with.
        struct SStep {
            bool bClick;
            bool bOk;
            bool bOpenedChecked;
        };
        // The steps build on each other: the state a row expects at opening is the one left by the
        // last row above it that ended in OK. Reordering them changes the expected values.
        const SStep steps[] = {
            {true, false, false},  // turned on, then Cancel: not kept
            {true, true, false},   // turned on, OK: kept
            {false, true, true},   // opens on
            {true, false, true},   // turned off, then Cancel: still on
            {true, true, true},    // turned off, OK
            {false, true, false},  // opens off
        };
        for (const SStep& step : steps) {
            bool bOpenedChecked = false;
            AnswerNextModal([&](QWidget* pModal) {
                auto* pStealth = pModal->findChild<QCheckBox*>("m_chkStealth");
                bOpenedChecked = pStealth->isChecked();
                // A click toggles whatever state was remembered, so the same flag turns the box on
                // in one step and off in another.
                if (step.bClick) pStealth->click();
                if (!step.bOk) {
                    QTest::keyClick(pModal, Qt::Key_Escape);
                    return;
                }
                pModal->findChild<QLineEdit*>("m_editPassword")->setText(QStringLiteral("pw"));
                pModal->findChild<QLineEdit*>("m_editConfirm")->setText(QStringLiteral("pw"));
                QTest::keyClick(pModal->findChild<QLineEdit*>("m_editConfirm"), Qt::Key_Return);
            });
            const std::optional<SNewPassword> answer = prompts.AskNewPassword(nullptr, QStringLiteral("beach.jpg"));
            // Compared out here because a failing QCOMPARE inside the callback would leave only
            // the callback, with the dialog still open.
            QCOMPARE(bOpenedChecked, step.bOpenedChecked);
            QCOMPARE(answer.has_value(), step.bOk);
            if (answer) {
                // The "!=" works as exclusive or: opened off and clicked gives on, opened on and
                // clicked gives off, and without a click the state stays.
                QCOMPARE(answer->bStealth, step.bOpenedChecked != step.bClick);
                QCOMPARE(answer->password.Get(), std::string("pw"));
            }
        }
    }
};

// Creates the QApplication that widgets need and runs the private slots as tests.
QTEST_MAIN(CDialogPromptsTest)
#include "DialogPromptsTest.moc"
