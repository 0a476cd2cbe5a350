/*
 * Tests the two password dialogs, the one that asks twice for a new password and the one that asks
 * once, by typing into their fields and pressing their buttons. Most tests show the dialog, wait
 * until it is active so that focus and keys work, type, and close it by button or key. Then they
 * read the result and take the password, which can be taken once. Where entries differ, a timer
 * that was armed beforehand answers the message box.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ModalAnswer.h"
#include "PasswordDlg.h"
#include "VerifyPasswordDlg.h"

namespace {

const QString s_strPicture = QStringLiteral("beach.jpg");

// Turns the taken password into a QString for comparing. fromStdString reads UTF-8, so the
// non-ascii row also checks how the dialog encodes what was typed.
QString Taken(CSecretString password) {
    return QString::fromStdString(password.Get());
}

// Matches both the name and the type, so a control of another class under the same name counts as
// missing and ends the program.
template <typename TWidget>
TWidget* Find(QWidget& dlg, const char* pszName) {
    auto* pWidget = dlg.findChild<TWidget*>(QLatin1String(pszName));
    if (pWidget == nullptr) qFatal("no control %s", pszName);
    return pWidget;
}

// Types each character as a key press; QTest::keyClicks knows only ASCII.
void Type(QWidget* pWidget, const QString& strText) {
    // The field inserts the text carried by the event, so the key code does not matter. The loop
    // runs over UTF-16 units: a character outside the BMP would arrive in two halves. An empty
    // string sends nothing.
    for (const QChar ch : strText)
        QTest::sendKeyEvent(QTest::Click, pWidget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// The labels' texts, each checked to have the room it needs in the
// desktop's font, which is wider than the one the template was made for.
QStringList LabelTexts(QWidget& dlg) {
    // A label that is too narrow adds an extra "(cut off)" entry after its text. The caller's list
    // comparison then fails, and the entry's place shows which label it was.
    QStringList texts;
    for (const QLabel* pLabel : dlg.findChildren<QLabel*>()) {
        texts << pLabel->text();
        if (pLabel->width() < pLabel->sizeHint().width()) texts << QStringLiteral("(cut off)");
    }
    return texts;
}

// On the box itself, as a person clicks it.
void ClickBox(QCheckBox* pBox) {
    // A check box reacts only on its indicator and text, and the widget may be wider than both.
    // Four pixels from the left edge lands on the indicator, where the centre might miss.
    QTest::mouseClick(pBox, Qt::LeftButton, Qt::NoModifier, QPoint(4, pBox->height() / 2));
}

// The object names met by pressing Tab from the first field until the
// focus comes back to it.
QStringList TabOrder(QWidget& dlg, QWidget* pFirst) {
    // Works only in an active window; otherwise there is no focus widget to send the keys to.
    pFirst->setFocus();
    QStringList names{pFirst->objectName()};
    // The limit of ten stops a chain that does not lead back to the first field. The names met so
    // far are then returned, and the comparison shows them.
    for (int n = 0; n < 10; ++n) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == pFirst) return names;
        names << QApplication::focusWidget()->objectName();
    }
    Q_UNUSED(dlg);
    return names;
}

}  // namespace

class CPasswordDlgTest : public QObject {
    Q_OBJECT

private slots:
    // Covers the fixed texts, the hidden input, the tab order and the starting state of the
    // new-password dialog.
    void newPasswordDialogLooksAsDesigned() {
        CPasswordDlg dlg(s_strPicture);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Password"));
        QCOMPARE(LabelTexts(dlg),
                 (QStringList{"Picture: beach.jpg", "Input Password:", "Input Password Again:"}));
        QCOMPARE(Find<QPushButton>(dlg, "m_btnOk")->text(), QStringLiteral("OK"));
        QVERIFY(Find<QPushButton>(dlg, "m_btnOk")->isDefault());
        QCOMPARE(Find<QPushButton>(dlg, "m_btnCancel")->text(), QStringLiteral("Cancel"));
        QCOMPARE(Find<QLineEdit>(dlg, "m_editPassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(Find<QLineEdit>(dlg, "m_editConfirm")->echoMode(), QLineEdit::Password);
        QCOMPARE(TabOrder(dlg, Find<QLineEdit>(dlg, "m_editPassword")),
                 (QStringList{"m_editPassword", "m_editConfirm", "m_chkShow", "m_chkStealth", "m_btnOk",
                              "m_btnCancel"}));
        auto* pStealth = Find<QCheckBox>(dlg, "m_chkStealth");
        QCOMPARE(pStealth->text(), QStringLiteral("Stealth: only the password can tell the picture holds a message"));
        // LabelTexts looks at QLabel only, so the long caption of this check box is measured
        // separately.
        QVERIFY(pStealth->width() >= pStealth->sizeHint().width());
        QVERIFY(!pStealth->isChecked());
        // Equal minimum and maximum mean that the dialog cannot be resized.
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
    }

    // The check box starts as the caller says and reports what the user left.
    void stealthChoiceIsReported_data() {
        QTest::addColumn<bool>("bStartChecked");
        QTest::addColumn<bool>("bClick");
        QTest::newRow("off, left off") << false << false;
        QTest::newRow("off, turned on") << false << true;
        QTest::newRow("on, left on") << true << false;
        QTest::newRow("on, turned off") << true << true;
    }
    // Runs through the four pairs of starting state and click, and accepts the dialog each time.
    void stealthChoiceIsReported() {
        QFETCH(bool, bStartChecked);
        QFETCH(bool, bClick);
        CPasswordDlg dlg(s_strPicture, bStartChecked);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* pStealth = Find<QCheckBox>(dlg, "m_chkStealth");
        QCOMPARE(pStealth->isChecked(), bStartChecked);
        if (bClick) ClickBox(pStealth);
        // Both entries have to agree, or OK would open the message box and leave the dialog open.
        Type(Find<QLineEdit>(dlg, "m_editPassword"), QStringLiteral("secret"));
        Type(Find<QLineEdit>(dlg, "m_editConfirm"), QStringLiteral("secret"));
        QTest::mouseClick(Find<QPushButton>(dlg, "m_btnOk"), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // A click flips the starting state, so the expected value is an exclusive or: checked and
        // clicked gives true != true, which is false.
        QCOMPARE(dlg.IsStealth(), bStartChecked != bClick);
        QCOMPARE(Taken(dlg.TakePassword()), QStringLiteral("secret"));
    }

    void mismatchKeepsTheDialogOpenWithEmptyFields_data() {
        QTest::addColumn<QString>("strFirst");
        QTest::addColumn<QString>("strSecond");
        QTest::newRow("different") << "secret"
                                   << "sacred";
        // The comparison tells upper from lower case, and the last row shows that spaces at the
        // end are not trimmed away.
        QTest::newRow("letter case only") << "Secret"
                                          << "secret";
        QTest::newRow("second empty") << "secret"
                                      << "";
        QTest::newRow("first empty") << ""
                                     << "secret";
        QTest::newRow("trailing space") << "secret"
                                        << "secret ";
    }
    void mismatchKeepsTheDialogOpenWithEmptyFields() {
        QFETCH(QString, strFirst);
        QFETCH(QString, strSecond);
        CPasswordDlg dlg(s_strPicture);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* pFirst = Find<QLineEdit>(dlg, "m_editPassword");
        auto* pSecond = Find<QLineEdit>(dlg, "m_editConfirm");
        Type(pFirst, strFirst);
        Type(pSecond, strSecond);

        // The timer's answer writes into this variable through a reference, so it has to outlive
        // the click below.
        SSeenMessageBox seen;
        AnswerNextMessageBox(seen, &dlg);
        // The click returns after the message box has been closed by the armed answer, so what it
        // said can be checked right away.
        QTest::mouseClick(Find<QPushButton>(dlg, "m_btnOk"), Qt::LeftButton);

        QVERIFY(seen.bSeen);
        QCOMPARE(seen.strCaption, QStringLiteral("Murvane"));
        QCOMPARE(seen.strText, QStringLiteral("Password is not identical, please input them again!"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QVERIFY(dlg.isVisible());
        // Both fields are emptied, whichever of them held the typing mistake, so the user starts
        // over.
        QCOMPARE(pFirst->text(), QString());
        QCOMPARE(pSecond->text(), QString());
        // Entries that did not match must not be available to the caller.
        QVERIFY(dlg.TakePassword().IsEmpty());
    }

    void matchingEntriesAreHandedOver_data() {
        QTest::addColumn<QString>("strPassword");
        // Two empty entries agree, so an empty password is accepted here; it comes back as an
        // empty string.
        QTest::newRow("both empty") << "";
        QTest::newRow("non-ascii") << QStringLiteral(u"pässwörd ✓");
    }
    void matchingEntriesAreHandedOver() {
        QFETCH(QString, strPassword);
        CPasswordDlg dlg(s_strPicture);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        Type(Find<QLineEdit>(dlg, "m_editPassword"), strPassword);
        Type(Find<QLineEdit>(dlg, "m_editConfirm"), strPassword);
        QTest::mouseClick(Find<QPushButton>(dlg, "m_btnOk"), Qt::LeftButton);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(Taken(dlg.TakePassword()), strPassword);
        // Handed over once, and gone from the fields.
        QVERIFY(dlg.TakePassword().IsEmpty());
        // Clearing the fields as well leaves no copy of the password in the dialog's controls.
        QCOMPARE(Find<QLineEdit>(dlg, "m_editPassword")->text(), QString());
        QCOMPARE(Find<QLineEdit>(dlg, "m_editConfirm")->text(), QString());
    }

    // Goes through a refused pair first and then cancels with a new entry typed, so neither the
    // old nor the new text may come out.
    void cancelAfterMismatchCopiesNothing() {
        CPasswordDlg dlg(s_strPicture);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        Type(Find<QLineEdit>(dlg, "m_editPassword"), QStringLiteral("one"));
        Type(Find<QLineEdit>(dlg, "m_editConfirm"), QStringLiteral("two"));
        SSeenMessageBox seen;
        AnswerNextMessageBox(seen, &dlg);
        QTest::mouseClick(Find<QPushButton>(dlg, "m_btnOk"), Qt::LeftButton);
        QVERIFY(seen.bSeen);
        // Goes into a field that the mismatch has just emptied.
        Type(Find<QLineEdit>(dlg, "m_editPassword"), QStringLiteral("three"));
        QTest::mouseClick(Find<QPushButton>(dlg, "m_btnCancel"), Qt::LeftButton);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(dlg.TakePassword().IsEmpty());
    }

    // The toggle shows what is typed in both fields, and hides it again.
    void showPasswordTogglesBothFields() {
        CPasswordDlg dlg(s_strPicture);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* pShow = Find<QCheckBox>(dlg, "m_chkShow");
        QCOMPARE(pShow->text(), QStringLiteral("&Show password"));
        QVERIFY(!pShow->isChecked());
        // One click has to change both fields together, and the second click has to put them back.
        ClickBox(pShow);
        QCOMPARE(Find<QLineEdit>(dlg, "m_editPassword")->echoMode(), QLineEdit::Normal);
        QCOMPARE(Find<QLineEdit>(dlg, "m_editConfirm")->echoMode(), QLineEdit::Normal);
        ClickBox(pShow);
        QCOMPARE(Find<QLineEdit>(dlg, "m_editPassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(Find<QLineEdit>(dlg, "m_editConfirm")->echoMode(), QLineEdit::Password);

        // The dialog with one field gets the same check. It opens while the first is still
        // visible, so the test waits for it to become the active one.
        CVerifyPasswordDlg verify(s_strPicture);
        verify.show();
        QVERIFY(QTest::qWaitForWindowActive(&verify));
        ClickBox(Find<QCheckBox>(verify, "m_chkShow"));
        QCOMPARE(Find<QLineEdit>(verify, "m_editPassword")->echoMode(), QLineEdit::Normal);
    }

    // A long name keeps its start and its extension, and fits.
    void longPictureNameIsShortenedInTheMiddle() {
        // The name has 8 + 200 + 4 = 212 characters, far more than the label can show.
        const QString strLong = QStringLiteral("holiday-") + QStringLiteral("x").repeated(200) + ".jpg";
        CVerifyPasswordDlg dlg(strLong);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* pLabel = Find<QLabel>(dlg, "m_stcPicture");
        QVERIFY(pLabel->text().startsWith(QStringLiteral("Picture: holiday-")));
        QVERIFY(pLabel->text().endsWith(QStringLiteral(".jpg")));
        // U+2026 is the single ellipsis character that stands for the part left out in the middle.
        QVERIFY(pLabel->text().contains(QChar(0x2026)));
        QVERIFY(pLabel->sizeHint().width() <= pLabel->width());
        // The full name stays available as the tool tip.
        QCOMPARE(pLabel->toolTip(), strLong);
    }

    void verifyDialogLooksAsDesigned() {
        CVerifyPasswordDlg dlg(s_strPicture);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Password"));
        // There is no second entry here, so the list has two labels, and the tab order below lacks
        // the confirm field and the stealth box.
        QCOMPARE(LabelTexts(dlg), (QStringList{"Picture: beach.jpg", "Input Password:"}));
        QCOMPARE(Find<QLineEdit>(dlg, "m_editPassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(TabOrder(dlg, Find<QLineEdit>(dlg, "m_editPassword")),
                 (QStringList{"m_editPassword", "m_chkShow", "m_btnOk", "m_btnCancel"}));
    }

    // Return in the field presses the default button.
    void verifyDialogHandsOverOnReturn() {
        CVerifyPasswordDlg dlg(s_strPicture);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* pEdit = Find<QLineEdit>(dlg, "m_editPassword");
        Type(pEdit, QStringLiteral("Open Sesame"));
        // Sent to the field and not to the button: the dialog has to pass Return on to its default
        // button.
        QTest::keyClick(pEdit, Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(Taken(dlg.TakePassword()), QStringLiteral("Open Sesame"));
        QCOMPARE(pEdit->text(), QString());
    }

    void verifyDialogCancelCopiesNothing() {
        CVerifyPasswordDlg dlg(s_strPicture);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        Type(Find<QLineEdit>(dlg, "m_editPassword"), QStringLiteral("typed"));
        // The line edit has no use for Escape, so the key travels up to the dialog, which rejects.
        QTest::keyClick(Find<QLineEdit>(dlg, "m_editPassword"), Qt::Key_Escape);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(dlg.TakePassword().IsEmpty());
    }
};

QTEST_MAIN(CPasswordDlgTest)
#include "PasswordDlgTest.moc"
