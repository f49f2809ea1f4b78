// The shutdown address built from the three field texts.
#include <QTest>
#include <QUrl>

#include "server/shutdown_address.h"

// Feeds user, password and port texts to shutdown_address::build and checks the QUrl that comes
// back. Each data function fills the table that the test of the same name reads row by row with
// QFETCH. The rows of valid() look at the address twice, once directly and once after writing it
// out as encoded text and parsing it again, and expect the credentials back character for
// character. The rows of notAPort() expect an invalid address in which the password can't be
// found.
class TestShutdownAddress final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void valid_data();
    void valid();
    void notAPort_data();
    void notAPort();
};

void TestShutdownAddress::valid_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("number"); // what QUrl::port() gives, -1 for the default

    QTest::newRow("plain") << u"admin"_qs << u"secret"_qs << u"8080"_qs << 8080;
    // A null QString here, an empty one that is not null in the next row; both have to give an
    // address without a port, for which QUrl::port() returns -1.
    QTest::newRow("all empty") << QString() << QString() << QString() << -1;
    QTest::newRow("empty strings") << u""_qs << u""_qs << u""_qs << -1;
    QTest::newRow("empty port") << u"admin"_qs << u"secret"_qs << u""_qs << -1;
    QTest::newRow("empty password") << u"admin"_qs << u""_qs << u"80"_qs << 80;
    QTest::newRow("at sign") << u"ad@min"_qs << u"se@cr@et"_qs << u"8080"_qs << 8080;
    QTest::newRow("at sign and host") << u"x@evil.example"_qs << u"p@evil.example:81"_qs << u"8080"_qs << 8080;
    QTest::newRow("colon") << u"ad:min"_qs << u"se:cret"_qs << u"8080"_qs << 8080;
    QTest::newRow("slash") << u"ad/min"_qs << u"/se/cret/"_qs << u"8080"_qs << 8080;
    QTest::newRow("hash") << u"ad#min"_qs << u"#secret"_qs << u"8080"_qs << 8080;
    QTest::newRow("question mark") << u"ad?min"_qs << u"se?c=1"_qs << u"8080"_qs << 8080;
    // The percent sign itself needs escaping: "ad%40min" is written as "ad%2540min" and decodes
    // once to what was typed. Unescaped, it would come back as "ad@min".
    QTest::newRow("percent") << u"ad%40min"_qs << u"100%"_qs << u"8080"_qs << 8080;
    QTest::newRow("percent escape") << u"%3A"_qs << u"%2F%23%25"_qs << u"8080"_qs << 8080;
    QTest::newRow("blank") << u"ad min"_qs << u" se cret "_qs << u"8080"_qs << 8080;
    QTest::newRow("brackets") << u"[::1]"_qs << u"[x]"_qs << u"8080"_qs << 8080;
    QTest::newRow("non-ASCII password") << u"admin"_qs << u"senhaçãoé€😀"_qs << u"8080"_qs << 8080;
    QTest::newRow("everything") << u"@:/#%? "_qs << u"@:/#%? "_qs << u"1"_qs << 1;
    QTest::newRow("port 0") << u"a"_qs << u"b"_qs << u"0"_qs << 0;
    QTest::newRow("port 65535") << u"a"_qs << u"b"_qs << u"65535"_qs << 65535;
    // Six characters, but the value is 8080: the limit is on the number and not on the length of
    // the text.
    QTest::newRow("leading zeros") << u"a"_qs << u"b"_qs << u"008080"_qs << 8080;
}

void TestShutdownAddress::valid()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, port);
    QFETCH(int, number);

    const QUrl url = shutdown_address::build(user, password, port);
    QVERIFY2(url.isValid(), qPrintable(url.errorString()));
    QCOMPARE(url.scheme(), u"http"_qs);
    QCOMPARE(url.host(), u"localhost"_qs);
    QCOMPARE(url.port(), number);
    QCOMPARE(url.path(QUrl::FullyDecoded), u"/Control_Panel/manage_shutdown"_qs);
    QVERIFY(!url.hasQuery());
    QVERIFY(!url.hasFragment());
    QCOMPARE(url.userName(QUrl::FullyDecoded), user);
    QCOMPARE(url.password(QUrl::FullyDecoded), password);
    // Always there, so the request always carries the fields' credentials,
    // also when both are empty.
    QVERIFY(!url.userInfo().isNull());

    // The text form read back by a parser says the same: no character of the
    // credentials moves the host, the port or the path.
    const QUrl reparsed(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    // StrictMode refuses a malformed text where the tolerant mode would repair it, so an escape
    // left out can't go unnoticed here.
    QVERIFY2(reparsed.isValid(), qPrintable(reparsed.errorString()));
    QCOMPARE(reparsed.host(), u"localhost"_qs);
    QCOMPARE(reparsed.port(), number);
    QCOMPARE(reparsed.path(QUrl::FullyDecoded), u"/Control_Panel/manage_shutdown"_qs);
    QCOMPARE(reparsed.userName(QUrl::FullyDecoded), user);
    QCOMPARE(reparsed.password(QUrl::FullyDecoded), password);
}

void TestShutdownAddress::notAPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("hyphen") << u"-"_qs;
    QTest::newRow("letters") << u"http"_qs;
    QTest::newRow("digits and letters") << u"80a"_qs;
    QTest::newRow("70000") << u"70000"_qs;
    QTest::newRow("65536") << u"65536"_qs;
    // Too large even for 64 bits; the overflow has to count as a failure and not wrap to some
    // port.
    QTest::newRow("huge") << u"99999999999999999999"_qs;
    QTest::newRow("negative") << u"-1"_qs;
    QTest::newRow("blank") << u" 80"_qs;
    QTest::newRow("path") << u"80/evil"_qs;
    QTest::newRow("another host") << u"80@evil.example"_qs;
    // QChar::isDigit accepts these characters too, so only a test for ASCII 0 to 9 keeps them out.
    QTest::newRow("fullwidth digits") << u"８０"_qs;
}

void TestShutdownAddress::notAPort()
{
    QFETCH(QString, port);
    const QUrl url = shutdown_address::build(u"admin"_qs, u"secret"_qs, port);
    QVERIFY(!url.isValid());
    // Nothing of the credentials is kept in an address that is not sent.
    QVERIFY(!url.toString().contains(u"secret"));
    // QUrl's error text can quote the input that failed, so it is searched as well.
    QVERIFY(!url.errorString().contains(u"secret"));
    QVERIFY(url.password().isEmpty());
}

QTEST_APPLESS_MAIN(TestShutdownAddress)
#include "tst_shutdown_address.moc"
