// The window as a screen reader sees it through Qt's accessibility: every
// control reachable from the window, buttons and tabs by their texts, text
// fields, the log view and the page viewer by an accessible name, and the
// password field marked as such without giving its text away.
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/principal.h"

namespace {

// Every interface reachable from the window by walking the tree as assistive
// technology does.
void collect(QAccessibleInterface *iface, QList<QAccessibleInterface *> &out, int depth = 0)
{
    // A missing child ends its branch. The window is depth 0, so levels 0 to 30 are collected, and
    // the cap ends the walk even if a child leads back to one of its ancestors.
    if (!iface || depth > 30)
        return;
    // A parent goes in before its children, so when two objects share a name, find() returns the
    // one met first on the way down from the window.
    out << iface;
    for (int i = 0; i < iface->childCount(); ++i)
        collect(iface->child(i), out, depth + 1);
}

} // namespace

class tst_WindowAccess : public QObject
{
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    // Not owned here: Qt's accessibility cache owns the interfaces and drops them when their
    // objects go, so these pointers are good only while the form lives.
    QList<QAccessibleInterface *> tree;

    QAccessibleInterface *find(const QString &objectName) const
    {
        // Some interfaces, such as single tabs, have no QObject behind them, so object() is tested
        // before its name is read.
        for (QAccessibleInterface *iface : tree)
            if (iface->object() && iface->object()->objectName() == objectName)
                return iface;
        // Null means not reachable from the window, even if the widget exists. Callers check it
        // before use.
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->show();
        // The pages behind come after the first paint; the tree holds them then.
        QTRY_VERIFY(form->findChild<QWidget *>(QStringLiteral("WebBrowser1")));
        tree.clear();
        collect(QAccessible::queryAccessibleInterface(form.get()), tree);
    }

    void cleanup()
    {
        // The reverse of init(): the interface pointers and the global go first, so neither is
        // left pointing into a deleted form.
        tree.clear();
        Form1 = nullptr;
        form.reset();
    }

    void windowIsNamed()
    {
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(form.get());
        QVERIFY(window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Quintrel"));
    }

    void named_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        const auto button = QAccessible::PushButton;
        const auto field = QAccessible::EditableText;
        QTest::newRow("Iniciar") << "Button6" << button << "Iniciar";
        QTest::newRow("Parar") << "Button7" << button << "Parar";
        QTest::newRow("Esconder") << "Button4" << button << "Esconder";
        QTest::newRow("Fechar") << "Button8" << button << "Fechar";
        QTest::newRow("Salvar") << "Button1" << button << "Salvar Configurações";
        QTest::newRow("Restaura") << "Button5" << button << "Restaura Configurações";
        // This button and the next share one text, which is why rows look controls up by object
        // name and carry row names of their own.
        QTest::newRow("Procurar z2.py") << "Button2" << button << "Procurar...";
        QTest::newRow("Procurar python.exe") << "Button3" << button << "Procurar...";
        QTest::newRow("user") << "Edit1" << field << "Usename:";
        QTest::newRow("password") << "Edit7" << field << "Senha:";
        QTest::newRow("z2.py") << "Edit2" << field << "Arquivo z2.py";
        QTest::newRow("python.exe") << "Edit3" << field << "Arquivo python.exe";
        QTest::newRow("HTTP") << "Edit4" << field << "HTTP";
        QTest::newRow("FTP") << "Edit5" << field << "FTP";
        QTest::newRow("WebDAV") << "Edit6" << field << "WebDAV";
        // NoRole marks a row whose role is not compared; named() then checks only reachability and
        // the name.
        QTest::newRow("log view") << "RichEdit1" << QAccessible::NoRole << "Iniciar";
        QTest::newRow("page viewer") << "WebBrowser1" << QAccessible::NoRole << "Parar";
    }

    void named()
    {
        QFETCH(QString, objectName);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        QAccessibleInterface *iface = find(objectName);
        // A failed check returns from the test function, so the lines below never use a null
        // interface.
        QVERIFY2(iface, "not reachable from the window");
        QCOMPARE(iface->text(QAccessible::Name), name);
        if (role != QAccessible::NoRole)
            QCOMPARE(iface->role(), role);
    }

    void tabsByTheirTexts_data()
    {
        QTest::addColumn<QString>("notebook");
        QTest::addColumn<QStringList>("tabs");
        QTest::newRow("outer") << "TabbedNotebook1"
                               << QStringList{QStringLiteral("Sobre..."), QStringLiteral("Configurações"),
                                              QStringLiteral("Log/Erros")};
        QTest::newRow("inner") << "TabbedNotebook2" << QStringList{QStringLiteral("Iniciar"), QStringLiteral("Parar")};
    }

    void tabsByTheirTexts()
    {
        QFETCH(QString, notebook);
        QFETCH(QStringList, tabs);
        auto *widget = form->findChild<QTabWidget *>(notebook);
        QVERIFY(widget);
        QAccessibleInterface *bar = nullptr;
        // The tab row is matched by the identity of its object, so it needs no object name.
        for (QAccessibleInterface *iface : tree)
            if (iface->object() == widget->tabBar())
                bar = iface;
        QVERIFY2(bar, "the tab row is not reachable");
        QStringList names;
        // The row's children can include scroll buttons as well as tabs, so only those with the
        // PageTab role are counted.
        for (int i = 0; i < bar->childCount(); ++i)
            if (bar->child(i)->role() == QAccessible::PageTab)
                names << bar->child(i)->text(QAccessible::Name);
        // Compares count and order too: a missing, extra or moved tab fails.
        QCOMPARE(names, tabs);
    }

    void everyControlReachable()
    {
        for (QWidget *w : form->findChildren<QWidget *>()) {
            const QString name = w->objectName();
            // findChildren() also returns Qt's own inner widgets. Only names of the form's pattern
            // are checked: "Edit7" matches, while an empty name or "Edit" without a number is
            // skipped.
            static const QRegularExpression control(
                QStringLiteral("^(Edit|Button|Label|GroupBox|TabbedNotebook)\\d+$|^Image1$|^RichEdit1$|^WebBrowser1$"));
            if (!control.match(name).hasMatch())
                continue;
            QVERIFY2(find(name), qPrintable(name + QStringLiteral(" is not reachable")));
        }
    }

    void passwordFieldKeepsItsSecret()
    {
        const QString secret = QStringLiteral("s3gr3do");
        // Set after the snapshot was taken, which is enough because the interfaces read the widget
        // when they are asked.
        form->Edit7->setText(secret);
        QAccessibleInterface *password = find(QStringLiteral("Edit7"));
        QVERIFY(password);
        QVERIFY(password->state().passwordEdit);
        QVERIFY(!password->text(QAccessible::Value).contains(secret));
        if (QAccessibleTextInterface *text = password->textInterface()) {
            QVERIFY(!text->text(0, text->characterCount()).contains(secret));
            // Asks for the first 7 characters whatever characterCount() reports, and looks for a
            // mere fragment, so a partly masked text fails too.
            QVERIFY(!text->text(0, secret.size()).contains(QStringLiteral("s3g")));
        }
        // Nor does anything else in the window tell it.
        for (QAccessibleInterface *iface : tree)
            for (QAccessible::Text t : {QAccessible::Name, QAccessible::Value, QAccessible::Description})
                QVERIFY(!iface->text(t).contains(secret));
        // The plain fields are no password fields.
        QVERIFY(!find(QStringLiteral("Edit1"))->state().passwordEdit);
    }
};

int main(int argc, char **argv)
{
    QTemporaryDir config;
    QTemporaryDir state;
    // Set before the application and any form exist, so that settings and state go to temporary
    // folders instead of the user's own. Both folders last until main returns.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    QApplication app(argc, argv);
    tst_WindowAccess test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window_access.moc"
