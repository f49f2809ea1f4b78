/*
 * Turns the text of a store file into a Hive and a Hive back into text, and holds the rules for
 * names and paths that both directions rely on. parse() hands the text to a Parser, which takes it
 * line by line and fills the Hive; the first broken rule throws a Failure, which run() turns into
 * an error with its line number, so the caller gets a whole Hive or none. write() goes the other
 * way, choosing for each value a form the Parser reads back to the same type and bytes. All of it
 * works in memory and opens no file.
 */
#include "platform/registry/registry_store.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <unordered_set>
#include <utility>

namespace registry_store {

namespace {

// Folds ASCII letters only and ignores the locale. Bytes from 0x80 up pass unchanged, so folding
// cannot break a multi-byte UTF-8 character.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Gives the hash sets a key that is equal for two names exactly when sameName() holds for them, as
// both fold through lower().
std::string lowered(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

// The lead byte tells how many continuation bytes follow (n), and each of those adds six bits to
// cp. C3 A9 gives n = 1 and cp = 3, then (3 << 6) | 0x29 = 0xE9. Empty text is valid, and so is a
// NUL, which callers must test for themselves.
bool validUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            // A continuation byte (10xxxxxx) or one from F8 up cannot start a character.
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size())
                return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not text.
        static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        // kMinimum[n] is the smallest code point that needs n continuation bytes: C0 AF would
        // decode to 0x2F, below 0x80, and is refused.
        if (cp < kMinimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

bool hasLineBreakOrNul(std::string_view s)
{
    // The explicit length 3 is needed: the literal starts with a NUL, so a view made from it as a
    // C string would be empty and match nothing.
    return s.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

// A string that "..." can hold: its data are UTF-8 text with exactly one NUL, at the end.
std::optional<std::string_view> quotableText(const Value &v)
{
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != std::byte{0})
        return std::nullopt;
    // Drops the final NUL, so a NUL still found in the text is an extra one and sends the value to
    // hex(1). The view points into v.data and is good only while the value stays unchanged.
    const std::string_view text(reinterpret_cast<const char *>(v.data.data()), v.data.size() - 1);
    if (hasLineBreakOrNul(text) || !validUtf8(text))
        return std::nullopt;
    return text;
}

// Escapes the two characters that Parser::quoted() unescapes: C:\a becomes "C:\\a". Line breaks
// have no escape in this format, so the text must not contain any.
void appendQuoted(std::string &out, std::string_view text)
{
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

// lineStart is the offset in out where the current line begins, so that the value's name and type
// prefix count towards its length.
void appendHex(std::string &out, std::size_t lineStart, const std::vector<std::byte> &data)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Wrap as regedit does: no line longer than 80 characters.
        if (out.size() - lineStart + 4 > 80) {
            // The 4 in the test above stands for two digits, a comma and this backslash. A name
            // that fills the line by itself leaves just the backslash after "hex:", which
            // hexBytes() accepts. The new line starts two characters back, so its indent counts
            // too.
            out += "\\\n  ";
            lineStart = out.size() - 2;
        }
        const auto b = static_cast<unsigned>(data[i]);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
        // No comma follows the last byte, because hexBytes() refuses a list that ends with one.
        if (i + 1 < data.size())
            out += ',';
    }
}

// One value line: its name, "=" and its data in the form that keeps them exactly.
void appendValue(std::string &out, const Value &v)
{
    const auto lineStart = out.size();
    if (v.name.empty())
        out += '@';
    else
        appendQuoted(out, v.name);
    out += '=';
    if (const auto text = quotableText(v)) {
        appendQuoted(out, *text);
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        // The data hold the lowest byte first, so the loop starts at index 3: 1f 00 00 00 gives n
        // = 0x1f and the text 0000001f. A REG_DWORD of another length goes to the hex(4) form
        // below, which keeps its bytes as they are.
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i)
            n = (n << 8) | static_cast<std::uint32_t>(v.data[std::size_t(i)]);
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", n);
        out += "dword:";
        out += digits;
    } else {
        if (v.type == REG_BINARY) {
            out += "hex:";
        } else {
            char type[16];
            std::snprintf(type, sizeof type, "hex(%x):", v.type);
            out += type;
        }
        appendHex(out, lineStart, v.data);
    }
    out += '\n';
}

// Carries a message from any depth of the Parser up to run(), which adds the line number from
// lineNo_.
struct Failure
{
    std::string what;
};

// Good for one run: run() moves the Hive out, and the position and the sets are not reset. The
// text and the root are only viewed and must outlive the run; the resulting Hive owns its strings.
class Parser
{
public:
    Parser(std::string_view text, std::string_view root) : text_(text), root_(root) {}

    ParseResult run()
    {
        ParseResult r;
        // Tested before any line is read, so the line stays 0, meaning the file as a whole.
        if (text_.size() > kMaxFileBytes) {
            r.error = "o arquivo passa de " + std::to_string(kMaxFileBytes >> 20) + " MiB";
            return r;
        }
        try {
            parseAll();
        } catch (const Failure &f) {
            r.error = f.what;
            r.line = lineNo_;
            return r;
        }
        r.hive = std::move(hive_);
        return r;
    }

private:
    [[noreturn]] static void fail(std::string what) { throw Failure{std::move(what)}; }

    // The next line without its line end; false at the end of the text.
    bool nextLine(std::string_view &line)
    {
        if (pos_ >= text_.size())
            return false;
        ++lineNo_;
        auto end = text_.find('\n', pos_);
        // A first line that has no line end and is not the header is let through below, so that
        // parseAll() can report the wrong header instead of a cut file.
        const bool cut = end == std::string_view::npos;
        if (cut)
            end = text_.size();
        line = text_.substr(pos_, end - pos_);
        // After a cut last line this is one past the size, which is why the test at the top uses
        // >=. A text that ends with a line end leaves pos_ at the size and yields no extra empty
        // line.
        pos_ = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos || !validUtf8(line))
            fail("a linha não é texto UTF-8");
        // Every line the store writes ends with a line end; one without is a cut file.
        if (cut && !(lineNo_ == 1 && line != kHeader))
            fail("o arquivo termina no meio de uma linha; pode ter sido cortado");
        return true;
    }

    static std::string_view trimmed(std::string_view s)
    {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        return s;
    }

    void parseAll()
    {
        // Comes before nextLine(), which would only report that the line is not UTF-8. No line has
        // been counted yet, so the number is set by hand.
        if (text_.starts_with("\xFF\xFE") || text_.starts_with("\xFE\xFF")) {
            lineNo_ = 1;
            fail("o arquivo é texto UTF-16; as configurações são guardadas em UTF-8");
        }
        if (text_.starts_with("\xEF\xBB\xBF"))
            pos_ = 3;
        std::string_view line;
        if (!nextLine(line)) {
            lineNo_ = 1;
            fail("o arquivo está vazio; pode ter sido cortado");
        }
        if (line != kHeader)
            fail("a primeira linha não é \"" + std::string(kHeader) + "\"");
        hive_.root = std::string(root_);
        // Continuation lines of hex data do not pass through here: hexBytes() takes them with
        // nextLine(), and this loop resumes after the value's last line.
        while (nextLine(line)) {
            const auto t = trimmed(line);
            if (t.empty() || t.front() == ';')
                continue;
            if (t.front() == '[')
                section(t);
            else if (t.front() == '"' || t.front() == '@')
                value(t);
            else
                fail("a linha não é uma chave, nem um valor, nem um comentário");
        }
    }

    void section(std::string_view t)
    {
        if (t.back() != ']')
            fail("o nome da chave não tem o \"]\" de fechamento");
        // The text starts with "[" and ends with "]", so it has at least two characters and size()
        // - 2 cannot wrap around.
        auto full = t.substr(1, t.size() - 2);
        if (full.starts_with('-'))
            fail("a linha apaga uma chave, o que as configurações não admitem");
        const auto slash = full.find('\\');
        const auto root = full.substr(0, slash);
        if (!sameName(root, root_))
            fail("a chave não está sob " + std::string(root_));
        if (slash == std::string_view::npos)
            fail("a própria chave raiz não pode guardar valores");
        // Checked, not repaired: a doubled or trailing backslash, which normalisePath() would
        // drop, makes the file damaged here.
        const auto path = full.substr(slash + 1);
        if (const auto why = keyPathError(path); !why.empty())
            fail(why);
        if (!seenKeys_.insert(lowered(path)).second)
            fail("a chave aparece duas vezes");
        // Only the key itself: its parents exist through it, and a copy of every
        // parent's path would make a deep key cost the square of its length.
        hive_.keys.push_back(Key{std::string(path), {}});
        // An index rather than a pointer, because adding the next key can move the whole vector.
        // Value names need to be unique only within their key, hence the cleared set.
        current_ = hive_.keys.size() - 1;
        seenValues_.clear();
    }

    // A "..." string from s (at its opening quote); s is left after the closing quote.
    std::string quoted(std::string_view &s)
    {
        std::string out;
        std::size_t i = 1;
        for (;; ++i) {
            if (i >= s.size())
                fail("um texto não tem as aspas de fechamento");
            const char c = s[i];
            if (c == '"')
                break;
            if (c == '\\') {
                if (i + 1 >= s.size())
                    fail("um texto não tem as aspas de fechamento");
                // Steps over the escaped character, so that an escaped quote does not end the
                // text.
                const char e = s[++i];
                if (e != '\\' && e != '"')
                    fail("um texto tem um escape desconhecido \"\\" + std::string(1, e) + "\"");
                out += e;
            } else {
                out += c;
            }
            // With its terminating NUL the text must fit into one value.
            if (out.size() + 1 > kMaxValueBytes)
                fail("um texto passa de " + std::to_string(kMaxValueBytes >> 20) + " MiB");
        }
        s.remove_prefix(i + 1);
        return out;
    }

    void value(std::string_view t)
    {
        if (current_ == kNoKey)
            fail("um valor vem antes da primeira chave");
        Value v;
        // Shortens t to what follows the name, so the "=" is looked for outside the quotes; a name
        // may itself contain one.
        v.name = valueName(t);
        t = trimmed(t);
        if (!t.starts_with('='))
            fail("o nome do valor não é seguido de \"=\"");
        valueData(trimmed(t.substr(1)), v);
        // The default value is entered as "", which cannot clash with a quoted name since
        // valueName() refuses an empty one. Hex data have been read to their end by now, so a
        // duplicate is reported at the value's last line.
        if (!seenValues_.insert(lowered(v.name)).second)
            fail("o valor aparece duas vezes na sua chave");
        hive_.keys[current_].values.push_back(std::move(v));
    }

    // The name a value line starts with, "" for the default value's @; t is left after it.
    std::string valueName(std::string_view &t)
    {
        if (t.front() == '@') {
            t.remove_prefix(1);
            return {};
        }
        std::string name = quoted(t);
        if (!validValueName(name))
            fail("um nome de valor é longo demais ou tem um caractere de controle");
        if (name.empty())
            fail("um nome de valor está vazio (o valor padrão se escreve @)");
        return name;
    }

    // The type and data of a value, from what follows its "=".
    void valueData(std::string_view t, Value &v)
    {
        if (t.starts_with('"')) {
            const auto text = quoted(t);
            if (!trimmed(t).empty())
                fail("há algo mais na linha depois do texto");
            v.type = REG_SZ;
            v.data = stringData(text);
        } else if (t.starts_with("dword:")) {
            dword(t.substr(6), v);
        } else if (t.starts_with("hex")) {
            hexValue(t.substr(3), v);
        } else if (t == "-") {
            fail("a linha apaga um valor, o que as configurações não admitem");
        } else {
            fail("os dados do valor não são um texto, nem dword:, nem hex:");
        }
    }

    static void dword(std::string_view digits, Value &v)
    {
        std::uint32_t n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
        // from_chars stops at the first character that is no digit, so the end must be compared:
        // "0x1f" would otherwise pass as 0. The length test refuses nine digits even when leading
        // zeros keep the number small.
        if (digits.empty() || digits.size() > 8 || ec != std::errc() || end != digits.data() + digits.size())
            fail("uma palavra dupla não tem de 1 a 8 dígitos hexadecimais");
        v.type = REG_DWORD;
        // Stores the lowest byte first on any machine, the order appendValue() reads back:
        // 0000001f becomes 1f 00 00 00.
        for (int k = 0; k < 4; ++k)
            v.data.push_back(std::byte((n >> (8 * k)) & 0xFF));
    }

    // What follows "hex": the type in parentheses (binary without them), ":" and the bytes.
    void hexValue(std::string_view t, Value &v)
    {
        // Only type and bytes are kept, not the spelling: hex(4) with four bytes is written back
        // as dword:, and hex(1) holding plain text with its NUL as a quoted string.
        v.type = REG_BINARY;
        if (t.starts_with('(')) {
            const auto close = t.find(')');
            if (close == std::string_view::npos)
                fail("o tipo de um valor hex não tem o \")\" de fechamento");
            const auto digits = t.substr(1, close - 1);
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v.type, 16);
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
                fail("o tipo de um valor hex não é um número hexadecimal");
            t.remove_prefix(close + 1);
        }
        if (!t.starts_with(':'))
            fail("um valor hex não tem \":\"");
        hexBytes(t.substr(1), v.data);
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = lower(c);
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    // Comma-separated bytes, a trailing "\" going on to the next line.
    void hexBytes(std::string_view t, std::vector<std::byte> &out)
    {
        // Each turn takes one line of the file. For "de,ad,\" followed by "  be,ef", the backslash
        // is cut off, two bytes are read up to the last comma, and nextLine() loads the rest for
        // the second turn. Nothing after the colon gives a value with empty data.
        for (;;) {
            t = trimmed(t);
            bool more = false;
            if (t.ends_with('\\')) {
                more = true;
                t = trimmed(t.substr(0, t.size() - 1));
                if (!t.empty() && !t.ends_with(','))
                    fail("uma linha hex continuada não termina com \",\"");
            }
            while (!t.empty()) {
                const auto comma = t.find(',');
                const auto item = trimmed(t.substr(0, comma));
                if (item.size() != 2 || hexDigit(item[0]) < 0 || hexDigit(item[1]) < 0)
                    fail("um valor hex tem algo que não é um byte");
                out.push_back(std::byte(hexDigit(item[0]) * 16 + hexDigit(item[1])));
                if (out.size() > kMaxValueBytes)
                    fail("um valor passa de " + std::to_string(kMaxValueBytes >> 20) + " MiB");
                if (comma == std::string_view::npos) {
                    if (more)
                        fail("uma linha hex continuada não termina com \",\"");
                    break;
                }
                t.remove_prefix(comma + 1);
                if (t.empty() && !more)
                    fail("um valor hex termina com \",\"");
            }
            if (!more)
                return;
            if (!nextLine(t))
                fail("um valor hex continua além do fim do arquivo");
        }
    }

    std::string_view text_;
    std::string_view root_;
    std::size_t pos_ = 0;
    std::size_t lineNo_ = 0;
    Hive hive_;
    static constexpr std::size_t kNoKey = std::size_t(-1);
    std::size_t current_ = kNoKey; // the key of the latest section, in hive_.keys
    // Sets of folded names, because searching the vectors for every new key or value would cost
    // the square of their number.
    std::unordered_set<std::string> seenKeys_;
    std::unordered_set<std::string> seenValues_;
};

// Characters, not bytes, as the registry counts a name's length (the text is UTF-8).
std::size_t characters(std::string_view s)
{
    // Counts the bytes that do not continue a character: "ção" has 5 bytes and counts as 3.
    return std::size_t(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Lets a backslash and an empty name through. Paths are split at the backslash before their parts
// come here, and the empty name is the default value's.
bool validValueName(std::string_view name)
{
    return name.size() <= kMaxNameBytes && !hasLineBreakOrNul(name) && validUtf8(name);
}

// An empty path, or one with a leading, doubled or trailing backslash, yields an empty part and is
// refused: "a\" splits into "a" and "".
std::string keyPathError(std::string_view path)
{
    std::size_t depth = 0;
    for (std::size_t start = 0;;) {
        auto end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        const auto part = path.substr(start, end - start);
        if (part.empty())
            return "o nome da chave não é válido: tem uma parte vazia";
        // Counted as it goes, so that a path of 70,000 levels is refused at level 513.
        if (++depth > kMaxKeyDepth)
            return "o nome da chave não é válido: tem mais de " + std::to_string(kMaxKeyDepth) + " níveis";
        if (characters(part) > kMaxKeyPartChars)
            return "o nome da chave não é válido: uma parte tem mais de " + std::to_string(kMaxKeyPartChars) +
                   " caracteres";
        if (!validValueName(part))
            return "o nome da chave não é válido: uma parte tem um caractere de controle";
        if (end == path.size())
            return {};
        start = end + 1;
    }
}

// Skips empty parts instead of refusing them: "\Software\\Quintrel\" becomes "Software\Quintrel".
// What it returns also passes keyPathError(), as both apply the same limits to each part.
std::optional<std::string> normalisePath(std::string_view path)
{
    std::string out;
    std::size_t start = 0;
    std::size_t depth = 0;
    // With <= a path that ends in a backslash gets one last empty part; the step to end + 1 then
    // carries start past the size and ends the loop.
    while (start <= path.size()) {
        auto end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        const auto part = path.substr(start, end - start);
        if (!part.empty()) {
            if (++depth > kMaxKeyDepth || characters(part) > kMaxKeyPartChars || !validValueName(part))
                return std::nullopt;
            if (!out.empty())
                out += '\\';
            out += part;
        }
        start = end + 1;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

// The vector starts zeroed and is one byte longer than the text, which leaves the terminating NUL
// in place: "zope" gives 5 bytes.
std::vector<std::byte> stringData(std::string_view text)
{
    std::vector<std::byte> data(text.size() + 1);
    std::transform(text.begin(), text.end(), data.begin(), [](char c) { return std::byte(c); });
    return data;
}

const Value *Key::find(std::string_view name) const
{
    const auto it = std::find_if(values.begin(), values.end(), [&](const Value &v) { return sameName(v.name, name); });
    return it == values.end() ? nullptr : &*it;
}

// Replaces in place, so that the value keeps its position in the written file; a new one goes to
// the end. Pointers from find() may no longer be valid after an addition.
void Key::set(Value value)
{
    const auto it = std::find_if(values.begin(), values.end(),
                                 [&](const Value &v) { return sameName(v.name, value.name); });
    if (it == values.end()) {
        values.push_back(std::move(value));
    } else {
        // The stored name keeps its spelling, as the registry does.
        value.name = it->name;
        *it = std::move(value);
    }
}

// Matches only keys with an entry of their own; a parent that exists just through a key below it
// gives nullptr. Paths are compared as they stand, so the caller passes one in normalised form.
const Key *Hive::find(std::string_view path) const
{
    const auto it = std::find_if(keys.begin(), keys.end(), [&](const Key &k) { return sameName(k.path, path); });
    return it == keys.end() ? nullptr : &*it;
}

bool Hive::exists(std::string_view path) const
{
    // A prefix counts only when a backslash follows it: "Soft" does not exist through "Software",
    // but "Software" does through "Software\Quintrel". The first size test keeps both the substr
    // and the index in range.
    return std::any_of(keys.begin(), keys.end(), [&](const Key &k) {
        return k.path.size() >= path.size() && sameName(std::string_view(k.path).substr(0, path.size()), path) &&
               (k.path.size() == path.size() || k.path[path.size()] == '\\');
    });
}

// as_const picks the const overload; without it this method would call itself without end.
Key *Hive::find(std::string_view path) { return const_cast<Key *>(std::as_const(*this).find(path)); }

// For "A\B\C" the loop adds "A" and "A\B" where missing, then the key itself, so newly added
// parents precede it. The path is not checked and must not point into this hive's keys, which can
// move as they are added. The returned reference holds only until another key is added.
Key &Hive::create(std::string_view path)
{
    for (std::size_t slash = path.find('\\'); slash != std::string_view::npos; slash = path.find('\\', slash + 1)) {
        if (!find(path.substr(0, slash)))
            keys.push_back(Key{std::string(path.substr(0, slash)), {}});
    }
    if (Key *k = find(path))
        return *k;
    keys.push_back(Key{std::string(path), {}});
    return keys.back();
}

ParseResult parse(std::string_view text, std::string_view root) { return Parser(text, root).run(); }

std::string write(const Hive &hive, std::string_view comment)
{
    std::string out(kHeader);
    out += '\n';
    // Each line gets its own "; ", so no part of the comment can be read as a section or value. A
    // final line end adds no empty comment line.
    while (!comment.empty()) {
        const auto end = comment.find('\n');
        out += "; ";
        out += comment.substr(0, end);
        out += '\n';
        comment.remove_prefix(end == std::string_view::npos ? comment.size() : end + 1);
    }
    // Keys and values go out in their stored order, and a key without values still gets its
    // section, or it would be gone after the next parse.
    for (const Key &k : hive.keys) {
        out += "\n[";
        out += hive.root;
        out += '\\';
        out += k.path;
        out += "]\n";
        for (const Value &v : k.values)
            appendValue(out, v);
    }
    return out;
}

} // namespace registry_store
