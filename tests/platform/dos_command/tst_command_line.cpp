// The command line of a Windows child: each argument comes back whole from the
// splitting rules of the Microsoft C runtime, whatever it holds; and for a
// batch file, cmd.exe finds none of its own operators outside quotes.
#include <QTest>

#include "platform/dos_command/command_line.h"

namespace {

// The C runtime's splitting, from its documented rules: the program name up to
// the next double quote (or blank, when unquoted); then 2n backslashes and a
// double quote give n backslashes and open or close quoting, 2n+1 give n and a
// literal double quote, backslashes before anything else are literal, and two
// double quotes inside quoting are one literal double quote.
std::vector<std::string> split(std::string_view line)
{
    // The index i moves forward through the line and is shared by all steps below; each step
    // leaves it on the first character it has not consumed.
    std::vector<std::string> args;
    std::size_t i = 0;
    std::string name;
    // Backslashes have no special meaning in the program name: in a quoted name the next double
    // quote ends it, even after a backslash. That is why a name holding a double quote cannot be
    // expressed at all, and why joinRefuses expects join() to turn one down.
    if (i < line.size() && line[i] == '"') {
        for (++i; i < line.size() && line[i] != '"'; ++i)
            name.push_back(line[i]);
        // Skips the closing quote. When it is missing, i is already at the end and must not move
        // past it, or the test for the end further down would not match.
        if (i < line.size())
            ++i;
    } else {
        for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i)
            name.push_back(line[i]);
    }
    // The name is stored even when it is empty, so the result has at least one element, also for
    // an empty line.
    args.push_back(name);
    for (;;) {
        // Blanks between arguments are dropped, so trailing blanks add no argument. An empty
        // argument therefore has to be written as a pair of double quotes to be seen at all.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            return args;
        std::string arg;
        bool quoted = false;
        // A blank ends the argument only outside quoting. The state is kept per argument, and
        // quotes may open and close in the middle of one.
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t n = 0;
            // The run of backslashes is counted first because its meaning depends on the character
            // after it.
            while (i < line.size() && line[i] == '\\')
                ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                // Three backslashes and a double quote, for example, give n = 3: one backslash is
                // kept, and the odd one left over makes the quote literal. With n = 4 two are kept
                // and the quote is a delimiter or half of a pair.
                arg.append(n / 2, '\\');
                if (n % 2) {
                    arg.push_back('"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    // Quoting stays open after the pair. This is the form quoteBatchArgument's
                    // rows expect, where "x"" & y" reads as x" & y. The increment here passes the
                    // first quote, the shared one below the second.
                    arg.push_back('"');
                    ++i;
                } else {
                    // Outside quoting a pair is not literal: the first quote opens and the second
                    // closes, which is how "" becomes an empty argument.
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(n, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
                    arg.push_back(line[i++]);
            }
        }
        args.push_back(arg);
    }
}

// What cmd.exe would act on in a batch file's line (once when it reads its /c
// command, again when the batch file's %* is read): the first character of
// its operators or escapes that is outside double quotes (each double quote
// turns quoting on or off), or a "%" anywhere; -1 when there is none.
std::ptrdiff_t unquotedOperator(std::string_view command)
{
    // Backslashes play no part in this state, unlike in split(): \" still turns quoting on or off
    // here. A doubled quote switches it twice and leaves it as it was, so text after the pair
    // remains protected.
    bool quoted = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == '%' || (!quoted && std::string_view("&|<>()^").find(c) != std::string_view::npos))
            return std::ptrdiff_t(i);
    }
    return -1;
}

std::vector<std::string> utf8(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

// Turns arguments back into Qt strings so that the exhaustive tests can join them into a readable
// failure message.
QStringList qt(const std::vector<std::string> &v)
{
    QStringList out;
    for (const auto &s : v)
        out << QString::fromStdString(s);
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the rows for the slot
// of the same name. The quoting functions are checked against exact texts, and the two exhaustive
// tests then check whole lines by reading them back with split() and unquotedOperator().
class tst_CommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quoteArgument_data();
    void quoteArgument();
    void joinRefuses_data();
    void joinRefuses();
    void everyShortArgumentComesBack();
    void launchArgumentsComeBack();
    void isBatchFile_data();
    void isBatchFile();
    void quoteBatchArgument_data();
    void quoteBatchArgument();
    void joinForBatch();
    void joinForBatchRefuses_data();
    void joinForBatchRefuses();
    void everyShortArgumentReachesABatchFile();
};

void tst_CommandLine::quoteArgument_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << QStringLiteral("-D") << QStringLiteral("-D");
    // Without the quotes the argument would vanish between blanks and the following ones would
    // move up by one place.
    QTest::newRow("empty") << QString() << QStringLiteral("\"\"");
    QTest::newRow("blank") << QStringLiteral("C:\\Program Files\\z2.py")
                           << QStringLiteral("\"C:\\Program Files\\z2.py\"");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("\"a\tb\"");
    QTest::newRow("line feed") << QStringLiteral("a\nb") << QStringLiteral("\"a\nb\"");
    // A double quote forces quoting even without a blank, and is escaped with a backslash.
    QTest::newRow("quote") << QStringLiteral("8\"0") << QStringLiteral("\"8\\\"0\"");
    QTest::newRow("backslashes inside stay") << QStringLiteral("C:\\Zope\\z2.py") << QStringLiteral("C:\\Zope\\z2.py");
    QTest::newRow("trailing backslash, no quoting") << QStringLiteral("C:\\Zope\\") << QStringLiteral("C:\\Zope\\");
    // The last backslash is doubled only because a closing quote follows it. A single one would
    // make that quote literal and leave the argument open.
    QTest::newRow("trailing backslash, quoted")
        << QStringLiteral("C:\\Zope Site\\") << QStringLiteral("\"C:\\Zope Site\\\\\"");
    // Two backslashes before a quote become 2 * 2 + 1 = 5: four stand for the two, and the fifth
    // makes the quote literal.
    QTest::newRow("backslashes before a quote") << QStringLiteral("a\\\\\"b") << QStringLiteral("\"a\\\\\\\\\\\"b\"");
    QTest::newRow("only a quote") << QStringLiteral("\"") << QStringLiteral("\"\\\"\"");
    QTest::newRow("non-ASCII untouched") << QStringLiteral("acentuação") << QStringLiteral("acentuação");
}

void tst_CommandLine::quoteArgument()
{
    QFETCH(QString, argument);
    QFETCH(QString, quoted);
    QCOMPARE(QString::fromStdString(command_line::quoteArgument(argument.toStdString())), quoted);
}

void tst_CommandLine::joinRefuses_data()
{
    QTest::addColumn<QStringList>("argv");
    // With no arguments there is no program name to start the line with.
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("empty program") << QStringList{QString(), QStringLiteral("z2.py")};
    QTest::newRow("quote in the program") << QStringList{QStringLiteral("C:\\a\"b\\python.exe")};
}

void tst_CommandLine::joinRefuses()
{
    QFETCH(QStringList, argv);
    std::vector<std::string> v;
    for (const QString &a : argv)
        v.push_back(a.toStdString());
    QVERIFY(!command_line::join(v));
}

// Every argument of up to four characters from the ones that matter, alone and
// between two others, splits back to itself.
void tst_CommandLine::everyShortArgumentComesBack()
{
    // A letter, both blanks that separate arguments, the double quote and the backslash: the
    // characters that split() treats differently from one another.
    const std::string alphabet = "a \"\\\t";
    std::vector<std::string> all{""};
    // Each round extends the strings of the previous length, which lie from begin to end. The end
    // is fixed before the loop because the vector grows inside it, and indexes are used because
    // growing would invalidate iterators. The result is 1 + 5 + 25 + 125 + 625 = 781 strings, the
    // empty one included.
    for (std::size_t begin = 0, length = 1; length <= 4; ++length) {
        const std::size_t end = all.size();
        for (std::size_t i = begin; i < end; ++i)
            for (char c : alphabet)
                all.push_back(all[i] + c);
        begin = end;
    }
    for (const std::string &arg : all) {
        // In the second form the neighbours are a lone backslash and a lone double quote, so a
        // wrongly closed argument would also damage the ones beside it.
        for (const auto &argv : {std::vector<std::string>{"C:\\p\\python.exe", arg},
                                 std::vector<std::string>{"C:\\p\\python.exe", "\\", arg, "\""}}) {
            const auto line = command_line::join(argv);
            QVERIFY(line);
            if (split(*line) != argv)
                QFAIL(qPrintable(
                    QStringLiteral("[%1] became [%2]").arg(qt(argv).join(u'|'), qt(split(*line)).join(u'|'))));
        }
    }
}

void tst_CommandLine::launchArgumentsComeBack()
{
    const std::vector<std::string> argv = {"C:\\Program Files\\Python\\python.exe",
                                           "C:\\Zope Site\\bin\\",
                                           "-D",
                                           "-L",
                                           "portuguese",
                                           "-X",
                                           "-w",
                                           "",
                                           "-f",
                                           "2 1",
                                           "-W",
                                           "8\"0"};
    const auto line = command_line::join(argv);
    QVERIFY(line);
    // The exact text is compared as well as the round trip, because split() would also accept
    // needless quotes, such as around -D.
    QCOMPARE(QString::fromStdString(*line),
             QStringLiteral("\"C:\\Program Files\\Python\\python.exe\" \"C:\\Zope Site\\bin\\\\\" "
                            "-D -L portuguese -X -w \"\" -f \"2 1\" -W \"8\\\"0\""));
    QCOMPARE(split(*line), argv);
}

void tst_CommandLine::isBatchFile_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("batch");
    // The name is what batchFileName() must give for the same input: trailing dots and blanks
    // removed, the letters' case kept.
    QTest::addColumn<QString>("name");
    QTest::newRow("exe") << QStringLiteral("C:\\rt\\python.exe") << false << QStringLiteral("C:\\rt\\python.exe");
    QTest::newRow("bat") << QStringLiteral("C:\\rt\\python.bat") << true << QStringLiteral("C:\\rt\\python.bat");
    QTest::newRow("cmd") << QStringLiteral("C:\\rt\\python.cmd") << true << QStringLiteral("C:\\rt\\python.cmd");
    QTest::newRow("upper case") << QStringLiteral("C:\\RT\\PYTHON.BAT") << true << QStringLiteral("C:\\RT\\PYTHON.BAT");
    QTest::newRow("mixed case") << QStringLiteral("python.cMd") << true << QStringLiteral("python.cMd");
    // Windows ignores trailing dots and blanks in a file name, so this opens python.bat and must
    // count as a batch file.
    QTest::newRow("trailing dot") << QStringLiteral("C:\\rt\\python.bat.") << true
                                  << QStringLiteral("C:\\rt\\python.bat");
    QTest::newRow("trailing dots and blanks")
        << QStringLiteral("C:\\rt\\python.bat. . ") << true << QStringLiteral("C:\\rt\\python.bat");
    // Only the end of the whole path decides; an extension on a folder does not.
    QTest::newRow("bat in the folder") << QStringLiteral("C:\\x.bat\\python.exe") << false
                                       << QStringLiteral("C:\\x.bat\\python.exe");
    QTest::newRow("longer extension") << QStringLiteral("C:\\rt\\python.bats") << false
                                      << QStringLiteral("C:\\rt\\python.bats");
    QTest::newRow("bat before exe") << QStringLiteral("python.bat.exe") << false << QStringLiteral("python.bat.exe");
    QTest::newRow("no extension") << QStringLiteral("C:\\rt\\bat") << false << QStringLiteral("C:\\rt\\bat");
    // Nothing is left once the dots are removed. joinForBatch() must refuse such a name, as the
    // row "only dots and blanks" checks.
    QTest::newRow("only dots") << QStringLiteral("..") << false << QString();
}

void tst_CommandLine::isBatchFile()
{
    QFETCH(QString, program);
    QFETCH(bool, batch);
    QFETCH(QString, name);
    QCOMPARE(command_line::isBatchFile(program.toStdString()), batch);
    QCOMPARE(QString::fromStdString(command_line::batchFileName(program.toStdString())), name);
}

// cmd.exe's operators only ever inside quotes, each double quote doubled, and
// the C runtime's backslash rules; refused: what cmd.exe cannot be given.
void tst_CommandLine::quoteBatchArgument_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("quoted"); // a null string: refused
    QTest::newRow("option") << QStringLiteral("-D") << QStringLiteral("-D");
    QTest::newRow("port") << QStringLiteral("8080") << QStringLiteral("8080");
    QTest::newRow("path") << QStringLiteral("C:\\Zope\\z2.py") << QStringLiteral("C:\\Zope\\z2.py");
    QTest::newRow("slashes") << QStringLiteral("C:/Zope/z2.py") << QStringLiteral("C:/Zope/z2.py");
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("\"\"");
    QTest::newRow("blank") << QStringLiteral("C:\\Zope Site\\z2.py") << QStringLiteral("\"C:\\Zope Site\\z2.py\"");
    // There is no blank here, so quoteArgument's rules alone would not call for quotes; the
    // ampersand does, as cmd.exe would otherwise start a second command at it.
    QTest::newRow("ampersand in a path") << QStringLiteral("C:\\R&D\\z2.py") << QStringLiteral("\"C:\\R&D\\z2.py\"");
    QTest::newRow("command after the port")
        << QStringLiteral("80&C:\\rt\\mark.bat") << QStringLiteral("\"80&C:\\rt\\mark.bat\"");
    // The inner quotes are doubled, not escaped with a backslash. Reading from the left, quoting
    // opens, the pair after x closes and reopens it, and both ampersands fall inside. The three
    // quotes at the end are a pair and the closing one.
    QTest::newRow("quotes around a command")
        << QStringLiteral("x\" & C:\\rt\\mark.bat & \"") << QStringLiteral("\"x\"\" & C:\\rt\\mark.bat & \"\"\"");
    QTest::newRow("only a quote") << QStringLiteral("\"") << QStringLiteral("\"\"\"\"");
    QTest::newRow("pipe and redirections") << QStringLiteral("a|b<c>d") << QStringLiteral("\"a|b<c>d\"");
    QTest::newRow("caret") << QStringLiteral("a^&b") << QStringLiteral("\"a^&b\"");
    QTest::newRow("parentheses") << QStringLiteral("(x)") << QStringLiteral("\"(x)\"");
    QTest::newRow("exclamation marks") << QStringLiteral("!PATH!") << QStringLiteral("\"!PATH!\"");
    QTest::newRow("cmd's delimiters") << QStringLiteral("a,b;c=d") << QStringLiteral("\"a,b;c=d\"");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("\"a\tb\"");
    QTest::newRow("trailing backslash, no quoting") << QStringLiteral("C:\\Zope\\") << QStringLiteral("C:\\Zope\\");
    QTest::newRow("trailing backslash, quoted")
        << QStringLiteral("C:\\Zope Site\\") << QStringLiteral("\"C:\\Zope Site\\\\\"");
    // The two backslashes become four and the quote becomes a pair. In split() n = 4 gives two
    // backslashes back, and the pair inside quoting gives one literal quote.
    QTest::newRow("backslashes before a quote") << QStringLiteral("a\\\\\"b") << QStringLiteral("\"a\\\\\\\\\"\"b\"");
    // Quoted here, while quoteArgument() leaves the same word bare.
    QTest::newRow("accents") << QStringLiteral("acentuação") << QStringLiteral("\"acentuação\"");
    // A null expected text starts the refused rows: line breaks, NUL and the percent sign have no
    // quoted form that cmd.exe would pass on unchanged.
    QTest::newRow("line feed") << QStringLiteral("80\nC:\\rt\\mark.bat") << QString();
    QTest::newRow("carriage return") << QStringLiteral("80\r") << QString();
    QTest::newRow("NUL") << QString(QChar(0)) << QString();
    QTest::newRow("percent") << QStringLiteral("100%") << QString();
    QTest::newRow("variable") << QStringLiteral("%PATH%") << QString();
    QTest::newRow("parameters") << QStringLiteral("%*") << QString();
}

void tst_CommandLine::quoteBatchArgument()
{
    QFETCH(QString, argument);
    QFETCH(QString, quoted);
    const auto got = command_line::quoteBatchArgument(argument.toStdString());
    // The test is for null, not for empty, so that a refusal stays distinct from an expected text.
    // The check ends the test when it fails, so got and quoted agree below.
    QCOMPARE(got.has_value(), !quoted.isNull());
    if (got)
        QCOMPARE(QString::fromStdString(*got), quoted);
}

void tst_CommandLine::joinForBatch()
{
    // The trailing dot and blank must be gone from the finished line, and the ampersand in the
    // folder means that the program's name needs quotes too.
    const QStringList argv = {QStringLiteral("C:\\R&D\\python.bat. "),
                              QStringLiteral("C:\\R&D\\z2.py"),
                              QStringLiteral("-D"),
                              QStringLiteral("-L"),
                              QStringLiteral("portuguese"),
                              QStringLiteral("-X"),
                              QStringLiteral("-w"),
                              QStringLiteral("80&C:\\rt\\mark.bat"),
                              QStringLiteral("-f"),
                              QStringLiteral(""),
                              QStringLiteral("-W"),
                              QStringLiteral("x\" & C:\\rt\\mark.bat & \"")};
    const command_line::BatchLine batch = command_line::joinForBatch(utf8(argv));
    QVERIFY(batch.line);
    // The command has an outer pair of quotes, which cmd.exe takes away after /c, leaving the
    // program's own quotes in place. The line therefore ends in four: a doubled quote, the
    // argument's closing one and the outer one. /v:OFF keeps exclamation marks from expanding
    // variables, and /d skips AutoRun commands.
    QCOMPARE(
        QString::fromStdString(*batch.line),
        QStringLiteral("cmd.exe /e:ON /v:OFF /d /c \"\"C:\\R&D\\python.bat\" \"C:\\R&D\\z2.py\" -D -L portuguese -X -w "
                       "\"80&C:\\rt\\mark.bat\" -f \"\" -W \"x\"\" & C:\\rt\\mark.bat & \"\"\"\""));
}

void tst_CommandLine::joinForBatchRefuses_data()
{
    QTest::addColumn<QStringList>("argv");
    QTest::addColumn<QString>("refusal");
    // Both messages are compared word for word, so a change of wording in joinForBatch() has to be
    // made here as well.
    const QString argument = QStringLiteral("um arquivo batch não pode receber um argumento que tenha um \"%\", uma "
                                            "quebra de linha ou um caractere NUL: o cmd.exe, que o executa, os leria "
                                            "por regras próprias.");
    const QString name = QStringLiteral("o nome do arquivo batch está vazio ou tem aspas duplas, um \"%\", uma "
                                        "quebra de linha ou um caractere NUL, que não podem ser passados com "
                                        "segurança ao cmd.exe.");
    const QString bat = QStringLiteral("C:\\rt\\python.bat");
    QTest::newRow("no arguments") << QStringList() << name;
    QTest::newRow("only dots and blanks") << QStringList{QStringLiteral(". .")} << name;
    QTest::newRow("quote in the name") << QStringList{QStringLiteral("C:\\a\"b\\python.bat")} << name;
    QTest::newRow("percent in the name") << QStringList{QStringLiteral("C:\\100%\\python.bat")} << name;
    // A line break inside quotes is refused too, since quoting does not carry a command over to
    // the next line.
    QTest::newRow("line break in the port")
        << QStringList{bat, QStringLiteral("-w"), QStringLiteral("80\r\nC:\\rt\\mark.bat")} << argument;
    QTest::newRow("variable in the path") << QStringList{bat, QStringLiteral("%TEMP%\\z2.py")} << argument;
    QTest::newRow("lone percent") << QStringList{bat, QStringLiteral("z2.py"), QStringLiteral("-w"),
                                                 QStringLiteral("8%")}
                                  << argument;
}

void tst_CommandLine::joinForBatchRefuses()
{
    QFETCH(QStringList, argv);
    QFETCH(QString, refusal);
    const command_line::BatchLine batch = command_line::joinForBatch(utf8(argv));
    // A refusal leaves the line without a value and puts the reason in the other field.
    QVERIFY(!batch.line);
    QCOMPARE(QString::fromStdString(batch.refusal), refusal);
}

// Every argument of up to four characters from the ones that matter to cmd.exe
// and the C runtime, alone and between two others: cmd.exe takes the outer
// quotes away and finds none of its operators outside quotes, and the C
// runtime splits the rest back into exactly the arguments.
void tst_CommandLine::everyShortArgumentReachesABatchFile()
{
    // The percent sign is left out because joinForBatch() refuses it and the check for a line
    // below would fail. Nine characters give 1 + 9 + 81 + 729 + 6561 = 7381 strings, each tried in
    // two command lines.
    const std::string alphabet = "a \"\\&^|<(";
    std::vector<std::string> all{""};
    for (std::size_t begin = 0, length = 1; length <= 4; ++length) {
        const std::size_t end = all.size();
        for (std::size_t i = begin; i < end; ++i)
            for (char c : alphabet)
                all.push_back(all[i] + c);
        begin = end;
    }
    // The last character is the opening outer quote, so cutting off this prefix and the line's
    // final quote leaves what cmd.exe goes on to read.
    const std::string prefix = "cmd.exe /e:ON /v:OFF /d /c \"";
    for (const std::string &arg : all) {
        // The ampersand comes last, after an argument that is a lone double quote: if any earlier
        // quoting were left unbalanced, it would show up as an operator outside quotes.
        for (const auto &argv : {std::vector<std::string>{"C:\\R&D\\python.bat", arg},
                                 std::vector<std::string>{"C:\\R&D\\python.bat", "\\", arg, "\"", "&"}}) {
            const auto batch = command_line::joinForBatch(argv);
            QVERIFY(batch.line);
            const std::string &line = *batch.line;
            QVERIFY(line.starts_with(prefix) && line.ends_with('"'));
            const std::string command = line.substr(prefix.size(), line.size() - prefix.size() - 1);
            const std::ptrdiff_t at = unquotedOperator(command);
            // Both readings must hold at once, as a line may be harmless to cmd.exe and still
            // split wrongly, or the reverse. In the message, an operator position of -1 means that
            // the splitting failed.
            if (at >= 0 || split(command) != argv)
                QFAIL(qPrintable(QStringLiteral("[%1] became [%2], operator at %3")
                                     .arg(qt(argv).join(u'|'), QString::fromStdString(command))
                                     .arg(at)));
        }
    }
}

// Supplies a main() with a QCoreApplication, as nothing here needs a GUI. The moc output is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_command_line.moc"
