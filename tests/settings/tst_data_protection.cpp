// Sealing: what seal() gives back only unseal() on the same machine can open.
#include <QTest>

#include "platform/data_protection.h"

namespace {

// Seals byte strings with data_protection::seal and checks what unseal makes of them: the same
// bytes when nothing has changed, no value when the seal was altered or the machine id differs.
// The id can be replaced through setMachineIdForTesting, which acts on seal and unseal alike and
// stays in force until it is changed, so cleanup() clears it after every test. bytes() turns text
// into the byte vectors both functions work with.
std::vector<std::byte> bytes(std::string_view s)
{
    std::vector<std::byte> out;
    for (char c : s)
        out.push_back(std::byte(c));
    return out;
}

} // namespace

class tst_DataProtection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { data_protection::setMachineIdForTesting(std::nullopt); }
    void roundTrip_data();
    void roundTrip();
    void sealsDifferentlyEachTime();
    void rejects_data();
    void rejects();
    void otherMachineCannotUnseal();
    void noMachineIdNoSeal();
};

void tst_DataProtection::roundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("password") << QByteArray("s3nh@ çom acentuação");
    // The length is given because the constructor would otherwise stop at the NUL and leave only
    // "a".
    QTest::newRow("with NUL") << QByteArray("a\0b", 3);
    QTest::newRow("64 KiB") << QByteArray(65536, 'p');
}

void tst_DataProtection::roundTrip()
{
    QFETCH(QByteArray, plain);
    const auto sealed = data_protection::seal(bytes(plain.toStdString()));
    QVERIFY(sealed);
    QVERIFY(sealed->size() > std::size_t(plain.size()));
    // A text of a byte or two turns up in random bytes by chance; a longer one never should.
    if (plain.size() >= 8) {
        const std::string_view s(reinterpret_cast<const char *>(sealed->data()), sealed->size());
        QVERIFY(s.find(plain.toStdString()) == std::string_view::npos);
    }
    const auto back = data_protection::unseal(*sealed);
    QVERIFY(back);
    QVERIFY(*back == bytes(plain.toStdString()));
}

void tst_DataProtection::sealsDifferentlyEachTime()
{
    const auto a = data_protection::seal(bytes("same"));
    const auto b = data_protection::seal(bytes("same"));
    QVERIFY(a && b);
    // Equal plain texts must give different seals, or two stored passwords could be seen to be the
    // same.
    QVERIFY(*a != *b);
}

void tst_DataProtection::rejects_data()
{
    QTest::addColumn<int>("change"); // how the seal of "senha" is altered
    QTest::newRow("empty") << 0;
    QTest::newRow("cut by one byte") << 1;
    QTest::newRow("magic changed") << 2;
    QTest::newRow("nonce changed") << 3;
    QTest::newRow("cipher text changed") << 4;
    QTest::newRow("tag changed") << 5;
    QTest::newRow("one byte added") << 6;
    QTest::newRow("header only") << 7;
    QTest::newRow("plain text") << 8;
}

void tst_DataProtection::rejects()
{
    QFETCH(int, change);
    auto s = *data_protection::seal(bytes("senha"));
    switch (change) {
    case 0: s.clear(); break;
    case 1: s.pop_back(); break;
    case 2: s[0] ^= std::byte(1); break;
    case 3: s[4] ^= std::byte(1); break;
    // The first byte of the cipher text: 4 bytes of magic and 24 of nonce come before it, so it is
    // at index 28.
    case 4: s[4 + 24] ^= std::byte(0x80); break;
    case 5: s.back() ^= std::byte(1); break;
    case 6: s.push_back(std::byte(0)); break;
    // 43 bytes, one less than magic, nonce and a 16-byte tag need together, so even a seal of
    // nothing can't be this short.
    case 7: s.resize(4 + 24 + 16 - 1); break;
    // 58 bytes, more than that minimum of 44, so the length alone does not get it refused.
    case 8: s = bytes("senha em texto puro, longa o bastante para parecer um selo"); break;
    }
    QVERIFY(!data_protection::unseal(s));
}

void tst_DataProtection::otherMachineCannotUnseal()
{
    data_protection::setMachineIdForTesting(std::string("0123456789abcdef0123456789abcdef"));
    const auto sealed = data_protection::seal(bytes("senha"));
    QVERIFY(sealed);
    // Opens under the same id first, so the refusals below can only come from the change of id.
    QVERIFY(data_protection::unseal(*sealed));
    data_protection::setMachineIdForTesting(std::string("fedcba9876543210fedcba9876543210"));
    QVERIFY(!data_protection::unseal(*sealed));
    data_protection::setMachineIdForTesting(std::nullopt);
    // With the override gone the machine's own id applies, which is a third one and must not open
    // the seal either.
    QVERIFY(!data_protection::unseal(*sealed));
}

void tst_DataProtection::noMachineIdNoSeal()
{
    data_protection::setMachineIdForTesting(std::string());
    QVERIFY(!data_protection::seal(bytes("senha")));
}

QTEST_GUILESS_MAIN(tst_DataProtection)
#include "tst_data_protection.moc"
