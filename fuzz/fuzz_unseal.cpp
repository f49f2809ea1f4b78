// Unsealing arbitrary input: no crash, and nothing unseals that was not sealed.
// Three ways in, chosen by the first byte:
//   0: the stored text of the password field as the load reads it: a text that
//      does not unseal is the password itself, so it must come back unchanged,
//      unless it is the Base64 of bytes with a seal's form (another machine's);
//   1: raw bytes handed to unseal, which must refuse them;
//   2: a real seal of some text, with the machine's key or the account's own
//      (a machine without an id), then changed where the fuzzer says (bytes
//      flipped, cut short, lengthened): only the unchanged seal unseals, to
//      exactly the sealed text.
#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/data_protection/data_protection.h"
#include "settings/settings_io.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "unseal: %s\n", what);
    abort();
}

std::span<const std::byte> bytes(const std::string &s)
{
    return {reinterpret_cast<const std::byte *>(s.data()), s.size()};
}

// Whether `text` is the Base64 of bytes with the form of a seal.
bool hasSealForm(const QString &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && data_protection::looksSealed({reinterpret_cast<const std::byte *>(decoded.decoded.constData()),
                                                    std::size_t(decoded.decoded.size())});
}

} // namespace

namespace {

const std::string kMachine = "0123456789abcdef0123456789abcdef";
std::string dataHome;

void removeDataHome() { std::filesystem::remove_all(dataHome); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A fixed machine, so that runs are the same on every host (and on one
    // without a machine id), and an account key of the run's own.
    data_protection::setMachineIdForTesting(kMachine);
    std::string folder = (std::filesystem::temp_directory_path() / "fuzz_unseal.XXXXXX").string();
    if (!mkdtemp(folder.data()))
        fail("cannot make a data folder");
    dataHome = folder;
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    atexit(removeDataHome);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    switch (fdp.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
        const std::string raw = fdp.ConsumeRemainingBytesAsString();
        // Both ways a field's text may arrive: decoded UTF-8 and Latin-1.
        for (const QString &text : {QString::fromUtf8(raw.data(), qsizetype(raw.size())),
                                    QString::fromLatin1(raw.data(), qsizetype(raw.size()))}) {
            const auto back = settings_io::unsealPassword(text);
            if (back && *back != text)
                fail("a stored text that was never sealed unsealed to something else");
            if (!back && !hasSealForm(text))
                fail("a stored text without a seal's form was not taken as the password");
        }
        break;
    }
    case 1: {
        const std::string raw = fdp.ConsumeRemainingBytesAsString();
        if (data_protection::unseal(bytes(raw)))
            fail("bytes that were never sealed unsealed");
        break;
    }
    case 2: {
        const bool byAccount = fdp.ConsumeBool();
        data_protection::setMachineIdForTesting(byAccount ? std::string() : kMachine);
        const std::string plain = fdp.ConsumeRandomLengthString(256);
        const auto sealed = data_protection::seal(bytes(plain));
        if (!sealed)
            fail(byAccount ? "cannot seal with the account's key" : "cannot seal with a machine id set");
        std::vector<std::byte> changed = *sealed;
        const int edits = fdp.ConsumeIntegralInRange<int>(0, 4);
        for (int i = 0; i < edits && fdp.remaining_bytes() > 0; ++i) {
            switch (fdp.ConsumeIntegralInRange<int>(0, 2)) {
            case 0: // flip bits of one byte (a zero mask changes nothing)
                if (!changed.empty())
                    changed[fdp.ConsumeIntegralInRange<size_t>(0, changed.size() - 1)] ^= std::byte(
                        fdp.ConsumeIntegral<uint8_t>());
                break;
            case 1: // cut short
                changed.resize(fdp.ConsumeIntegralInRange<size_t>(0, changed.size()));
                break;
            case 2: // lengthen
                changed.push_back(std::byte(fdp.ConsumeIntegral<uint8_t>()));
                break;
            }
        }
        const auto back = data_protection::unseal(changed);
        if (changed == *sealed) {
            if (!back || back->size() != plain.size() ||
                (!plain.empty() && memcmp(back->data(), plain.data(), plain.size()) != 0))
                fail("a seal did not unseal to its text");
        } else if (back) {
            fail("a changed seal unsealed");
        }
        // The stored form of a password, as the save writes it, loads back as it.
        const QString password = QString::fromUtf8(plain.data(), qsizetype(plain.size()));
        const auto stored = settings_io::sealPassword(password);
        if (!stored || settings_io::unsealPassword(*stored) != password)
            fail("a sealed password did not load back");
        break;
    }
    }
    return 0;
}
