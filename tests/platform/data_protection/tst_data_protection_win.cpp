// Sealing on Windows with the system's data-protection API: what seal() gives
// another program unseals with CryptUnprotectData and the other way round (a
// text in the ANSI code page, as older programs sealed it), anything else is
// refused, and the test hook's "other machine" cannot unseal.
#include <QTest>

#include "platform/data_protection/data_protection.h"
#include "tests/common/other_program.h"

namespace {

std::vector<std::byte> bytes(const QByteArray &a)
{
    const auto *p = reinterpret_cast<const std::byte *>(a.constData());
    return {p, p + a.size()};
}

QByteArray array(const std::vector<std::byte> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

} // namespace

class tst_DataProtectionWin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { data_protection::setMachineIdForTesting(std::nullopt); }
    void sharedWithOtherPrograms_data();
    void sharedWithOtherPrograms();
    void sealsDifferentlyEachTime();
    void rejects_data();
    void rejects();
    void otherMachineCannotUnseal();
};

void tst_DataProtectionWin::sharedWithOtherPrograms_data()
{
    QTest::addColumn<QByteArray>("plain");  // as Quintrel holds it: UTF-8
    QTest::addColumn<QByteArray>("theirs"); // as the other program seals it
    const auto same = [](const QByteArray &a) { return std::pair{a, a}; };
    const auto text = [](const QString &t) { return std::pair{t.toUtf8(), other_program::ansi(t).chopped(1)}; };
    const std::pair<const char *, std::pair<QByteArray, QByteArray>> rows[] = {
        {"empty", same(QByteArray())},
        {"one byte", same("x")},
        {"with NUL", same(QByteArray("a\0b", 3))},
        {"64 KiB", same(QByteArray(65536, 'p'))},
        // Older programs sealed the text in the ANSI code page.
        {"accents", text(QStringLiteral("s3nh@ çom acentuação"))},
        // Not in that code page: UTF-8 both ways.
        {"beyond the code page", same(QStringLiteral("senha \u65e5\u672c").toUtf8())},
    };
    for (const auto &[name, row] : rows)
        QTest::newRow(name) << row.first << row.second;
}

void tst_DataProtectionWin::sharedWithOtherPrograms()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, theirs);
    const auto sealed = data_protection::seal(bytes(plain));
    QVERIFY(sealed);
    if (plain.size() >= 8)
        QVERIFY(!array(*sealed).contains(plain) && !array(*sealed).contains(theirs));
    const auto back = data_protection::unseal(*sealed);
    QVERIFY(back);
    QCOMPARE(array(*back), plain);
    // Another program of this machine reads it, and what it sealed reads here.
    QCOMPARE(other_program::unprotect(array(*sealed)), std::optional(theirs));
    const auto blob = other_program::protect(theirs);
    QVERIFY(blob);
    const auto ours = data_protection::unseal(bytes(*blob));
    QVERIFY(ours);
    QCOMPARE(array(*ours), plain);
    QVERIFY(data_protection::looksSealed(*sealed));
    QVERIFY(data_protection::looksSealed(bytes(*blob)));
}

void tst_DataProtectionWin::sealsDifferentlyEachTime()
{
    const auto a = data_protection::seal(bytes("same"));
    const auto b = data_protection::seal(bytes("same"));
    QVERIFY(a && b);
    QVERIFY(*a != *b);
}

void tst_DataProtectionWin::rejects_data()
{
    QTest::addColumn<int>("change"); // how the seal of "senha" is altered
    QTest::addColumn<bool>("form");  // whether it still has the form of a blob
    QTest::newRow("empty") << 0 << false;
    QTest::newRow("cut by one byte") << 1 << true;
    QTest::newRow("first byte changed") << 2 << false;
    QTest::newRow("a byte near the end changed") << 3 << true;
    QTest::newRow("last byte changed") << 4 << true;
    QTest::newRow("half of it") << 5 << true;
    QTest::newRow("plain text") << 6 << false;
    QTest::newRow("the blob's head alone") << 7 << false;
}

void tst_DataProtectionWin::rejects()
{
    QFETCH(int, change);
    QFETCH(bool, form);
    auto s = *data_protection::seal(bytes("senha"));
    switch (change) {
    case 0: s.clear(); break;
    case 1: s.pop_back(); break;
    case 2: s.front() ^= std::byte(1); break;
    // Near the end: the cipher text or its signature in every implementation (the
    // header's fields are not all checked by every one).
    case 3: s[s.size() - 30] ^= std::byte(0x80); break;
    case 4: s.back() ^= std::byte(1); break;
    case 5: s.resize(s.size() / 2); break;
    case 6: s = bytes("senha em texto puro, longa o bastante para parecer um selo"); break;
    case 7: s.resize(20); break;
    }
    QVERIFY(!data_protection::unseal(s));
    QCOMPARE(data_protection::looksSealed(s), form);
}

void tst_DataProtectionWin::otherMachineCannotUnseal()
{
    data_protection::setMachineIdForTesting(std::string("0123456789abcdef0123456789abcdef"));
    const auto sealed = data_protection::seal(bytes("senha"));
    QVERIFY(sealed);
    QVERIFY(data_protection::unseal(*sealed));
    data_protection::setMachineIdForTesting(std::string("fedcba9876543210fedcba9876543210"));
    QVERIFY(!data_protection::unseal(*sealed));
    data_protection::setMachineIdForTesting(std::nullopt);
    QVERIFY(!data_protection::unseal(*sealed));
    // Known as a seal that does not open here, not taken for a plain text.
    QVERIFY(data_protection::looksSealed(*sealed));
    data_protection::setMachineIdForTesting(std::string());
    QVERIFY(!data_protection::seal(bytes("senha")));
}

QTEST_GUILESS_MAIN(tst_DataProtectionWin)
#include "tst_data_protection_win.moc"
