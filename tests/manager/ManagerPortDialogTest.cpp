// The configured-port list's editing: add, edit and delete through the port
// dialog and the dialog's validation of an entry.
#include "FormPortSet.h"
#include "FormSet.h"
#include "MessageRecorder.h"
#include "ScriptedHost.h"
#include "TestHostEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using Rows = QList<ReportItem>;

class TestManagerPortDialog : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the dialog caption, the row that is selected while editing (-1 for none), the
    // typed port digits and name, the single expected message or empty, and the rows after OK.
    void validatesAnEntry_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("editedRow"); // selected and focused row while editing
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<Rows>("rows");

        // Every row starts from COM5 with one name and COM7 with another.
        const ReportItem first{QStringLiteral("COM5"), {QStringLiteral("Касса")}};
        const ReportItem second{QStringLiteral("COM7"), {QStringLiteral("Склад")}};
        const QString add = FormPortSet::CaptionAdd;
        const QString edit = FormPortSet::CaptionEdit;
        const QString fill = QStringLiteral("Заполните оба поля");
        const QString taken = QStringLiteral("Такой порт уже задан в настройках");

        QTest::newRow("add: empty port") << add << -1 << ""
                                         << "x" << fill << Rows{first, second};
        QTest::newRow("add: blank name") << add << -1 << "3"
                                         << "   " << fill << Rows{first, second};
        QTest::newRow("add: port of a row") << add << -1 << "5"
                                            << "y" << taken << Rows{first, second};
        // The check compares port text after COM is prefixed, so "05" gives COM05, which counts as
        // a new port apart from COM5.
        QTest::newRow("add: COM05 is not COM5")
            << add << -1 << "05"
            << "y" << QString() << Rows{first, second, {QStringLiteral("COM05"), {QStringLiteral("y")}}};
        // Port and name are trimmed: " 9 " becomes COM9 and the name loses its outer spaces.
        QTest::newRow("add: trimmed") << add << -1 << " 9 "
                                      << "  Новая  " << QString()
                                      << Rows{first, second, {QStringLiteral("COM9"), {QStringLiteral("Новая")}}};
        // While editing, the row's own port is left out of the duplicate check: COM5 on row 0 is
        // accepted and only the name changes, while COM7 belongs to row 1 and is refused.
        QTest::newRow("edit: same port kept")
            << edit << 0 << "5"
            << "Касса 2" << QString() << Rows{{QStringLiteral("COM5"), {QStringLiteral("Касса 2")}}, second};
        QTest::newRow("edit: port of another row") << edit << 0 << "7"
                                                   << "Касса" << taken << Rows{first, second};
        QTest::newRow("edit: empty name") << edit << 1 << "7"
                                          << "" << fill << Rows{first, second};
        QTest::newRow("edit: new port") << edit << 1 << "12"
                                        << "Склад" << QString()
                                        << Rows{first, {QStringLiteral("COM12"), {QStringLiteral("Склад")}}};
    }

    void validatesAnEntry()
    {
        QFETCH(QString, mode);
        QFETCH(int, editedRow);
        QFETCH(QString, port);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(Rows, rows);

        ReportList list(QStringLiteral("lvVyxSet"));
        list.replaceAll(
            {{QStringLiteral("COM5"), {QStringLiteral("Касса")}}, {QStringLiteral("COM7"), {QStringLiteral("Склад")}}});
        list.select(editedRow);
        // prepare sets the caption and fields the way the form would, and the closeRequested count
        // tells whether OK would close the dialog.
        FormPortSet dialog(list);
        dialog.prepare(mode, port, name);
        QSignalSpy closed(&dialog, &FormPortSet::closeRequested);
        MessageRecorder recorder;

        dialog.btnOKClick();

        // A failed entry shows exactly one message, does not close the dialog and leaves the rows
        // unchanged. A valid one shows no message and closes once.
        QCOMPARE(recorder.texts(), message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(closed.count(), message.isEmpty() ? 1 : 0);
        QCOMPARE(list.items(), rows);
    }

    void editButtonsWorkOnTheSelectedRow()
    {
        TestHostEnvironment env;
        ScriptedHost scripted;
        FormSet form(scripted.host());
        form.tmr.stop();
        MessageRecorder recorder;
        int dialogShown = 0;
        // Showing the dialog is replaced by a counter, so the clicks never block on a modal loop.
        form.showPortDialog = [&] { ++dialogShown; };
        // The 150-character name shows that the edit dialog gets only its first 100 characters.
        const QString longName(150, QLatin1Char('n'));
        form.lvVyxSet.replaceAll(
            {{QStringLiteral("COM5"), {QStringLiteral("a")}}, {QStringLiteral("COM1234"), {longName}}});

        // Without a selected row only adding works.
        form.btnEditClick(FormSet::PortButton::btnEdit);
        // Three actions without a selection give two identical messages and no dialog.
        form.btnEditClick(FormSet::PortButton::btnDel);
        form.lvVyxSetDblClick();
        QCOMPARE(recorder.texts(), QStringList(2, QStringLiteral("Выберите порт")));
        QCOMPARE(dialogShown, 0);

        form.btnEditClick(FormSet::PortButton::btnAdd);
        QCOMPARE(dialogShown, 1);
        QCOMPARE(form.formPortSet.caption, FormPortSet::CaptionAdd);
        QVERIFY(form.formPortSet.edtKKMport.isEmpty() && form.formPortSet.edtKKMname.isEmpty());

        // A double-click on row 1 opens the dialog for editing. COM1234 shows as 123 because the
        // port field holds at most three digits.
        form.lvVyxSet.select(1);
        form.lvVyxSetDblClick();
        QCOMPARE(dialogShown, 2);
        QCOMPARE(form.formPortSet.caption, FormPortSet::CaptionEdit);
        QCOMPARE(form.formPortSet.edtKKMport, QStringLiteral("123"));
        QCOMPARE(form.formPortSet.edtKKMname, longName.left(100));

        // Delete asks nothing and forgets the selection.
        recorder.clear();
        // Delete removes the selected row without a message, clears the selection and opens no
        // dialog.
        form.btnEditClick(FormSet::PortButton::btnDel);
        QVERIFY(recorder.texts().isEmpty());
        QCOMPARE(form.lvVyxSet.items(), (Rows{{QStringLiteral("COM5"), {QStringLiteral("a")}}}));
        QCOMPARE(form.lvVyxSet.selectedIndex(), -1);
        QCOMPARE(dialogShown, 2);
    }
};

QTEST_MAIN(TestManagerPortDialog)
#include "ManagerPortDialogTest.moc"
