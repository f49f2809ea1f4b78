// The store's file reader on arbitrary text: no crash, no hang (libFuzzer's
// -timeout), no key past the registry's limits, and whatever it accepts it
// writes back to a text that it reads as the same keys and values, and writes
// again unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/registry_store.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text)
{
    fprintf(stderr, "store: %s\n--- written text ---\n%s\n---\n", what, text.c_str());
    abort();
}

// Comments the writer must keep inside comment lines, whatever they hold.
constexpr std::string_view kComments[] = {
    "",
    "one line",
    "two\nlines",
    "x\r\n[HKEY_LOCAL_MACHINE\\Injected]\r\n\"v\"=\"1\"\n\"w\"=dword:00000001",
    "\n\n;\r\r\n",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    constexpr std::string_view root = "HKEY_LOCAL_MACHINE";
    const registry_store::ParseResult first = registry_store::parse(text, root);
    if (!first.hive) {
        if (first.error.empty())
            fail("refused without saying why", std::string(text));
        return 0;
    }
    if (first.hive->root != root)
        fail("accepted a hive of another root", std::string(text));
    for (const registry_store::Key &k : first.hive->keys)
        if (!registry_store::keyPathError(k.path).empty())
            fail("accepted a key deeper or longer than the registry allows", std::string(text));

    const std::string_view comment = kComments[size % std::size(kComments)];
    const std::string written = registry_store::write(*first.hive, comment);
    const registry_store::ParseResult second = registry_store::parse(written, root);
    if (!second.hive)
        fail(("refuses its own text: " + second.error + " on line " + std::to_string(second.line)).c_str(), written);
    if (!(*second.hive == *first.hive))
        fail("reads its own text as other keys or values", written);
    if (registry_store::write(*second.hive, comment) != written)
        fail("writes the same hive twice differently", written);
    return 0;
}
