// The path pickers' dialog: the path the user confirms reaches the field with
// the system's own separators ("C:\zope\z2.py" on Windows, as typed elsewhere),
// from the real dialog as from the test hook.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "platform/widgets/open_dialog.h"
#include "tests/common/next_modal.h"

namespace {

// Asked at run time, so one table of rows holds the expected text for both kinds of system.
bool onWindows() { return QSysInfo::kernelType() == u"winnt"; }

} // namespace

class tst_OpenDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answer_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("windows");
        QTest::addColumn<QString>("elsewhere");
        QTest::newRow("drive letter") << QStringLiteral("C:/zope/z2.py") << QStringLiteral("C:\\zope\\z2.py")
                                      << QStringLiteral("C:/zope/z2.py");
        QTest::newRow("network share") << QStringLiteral("//servidor/zope/z2.py")
                                       << QStringLiteral("\\\\servidor\\zope\\z2.py")
                                       << QStringLiteral("//servidor/zope/z2.py");
        QTest::newRow("already with backslashes") << QStringLiteral("C:\\Arquivos de Programas\\python.exe")
                                                  << QStringLiteral("C:\\Arquivos de Programas\\python.exe")
                                                  << QStringLiteral("C:\\Arquivos de Programas\\python.exe");
        QTest::newRow("unix path") << QStringLiteral("/opt/zope/bin/python3")
                                   << QStringLiteral("\\opt\\zope\\bin\\python3")
                                   << QStringLiteral("/opt/zope/bin/python3");
    }
    void answer()
    {
        QFETCH(QString, answer);
        QFETCH(QString, windows);
        QFETCH(QString, elsewhere);
        TOpenDialog dialog(nullptr);
        TOpenDialog::setNextAnswer(answer);
        QVERIFY(dialog.Execute());
        QCOMPARE(dialog.FileName, onWindows() ? windows : elsewhere);
    }

    // The real dialog, a file name typed in full and confirmed as a user would.
    void confirmedInTheDialog()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("zope")));
        const QString typed = dir.filePath(QStringLiteral("zope/z2.py"));
        // The temporary QFile closes at the end of the statement and leaves an empty file, so the
        // name typed below exists on disk.
        QVERIFY(QFile(typed).open(QIODevice::WriteOnly));
        // Without a "/" in the typed path the last comparison would prove nothing about
        // separators.
        QVERIFY(typed.contains(QLatin1Char('/')));

        QWidget owner;
        owner.show();
        TOpenDialog dialog(&owner);
        dialog.FileName = QStringLiteral("z2.py");
        dialog.Filter = QStringLiteral("*.py");
        QString proposed;
        // Registered before Execute, which returns only once the dialog is closed. The captured
        // locals outlive the call, as it runs inside Execute.
        onNextModal([&](QWidget *w) {
            auto *files = qobject_cast<QFileDialog *>(w);
            QVERIFY(files);
            // With nothing selected, value(0) gives an empty string, and the check after Execute
            // fails instead of an index going out of range.
            proposed = files->selectedFiles().value(0);
            // The object name Qt gives the name field in its own dialog; a native one has no such
            // child.
            auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(typed);
            // accept is protected in QFileDialog but public in QDialog. Being virtual, it still
            // runs the file dialog's own handling of the typed name.
            static_cast<QDialog *>(files)->accept();
        });
        QVERIFY(dialog.Execute());
        // Qt itself gives the path with "/".
        QVERIFY2(proposed.endsWith(QStringLiteral("/z2.py")), qPrintable(proposed));
        // replace changes the string in place, so it works on a copy of the const path.
        QCOMPARE(dialog.FileName, onWindows() ? QString(typed).replace(QLatin1Char('/'), QLatin1Char('\\')) : typed);
    }
};

QTEST_MAIN(tst_OpenDialog)
#include "tst_open_dialog.moc"
