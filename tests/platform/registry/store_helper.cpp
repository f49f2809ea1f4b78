// A second Quintrel instance for the store tests: loads or saves the seven
// settings through TRegistry the way the window does (the key opened, created if
// need be, the values read or written in table order, the load left as it is
// where the key does not open), once or in a loop, and says what happened. The
// password is kept as it is given: its sealing is no part of the store.
//   store_helper probe                    prints "ok" (can it run here at all)
//   store_helper load                     prints "ok" or "error: ..", then the 7 fields
//   store_helper save <text>              saves "<text>-0" .. "<text>-6"; prints "ok" or "error: .."
//   store_helper save-loop <tag> <n>      saves "<tag>-<i>-0" .. "<tag>-<i>-6" for i < n (n = 0: forever)
//   store_helper write-loop <name> <n>    writes value <name> = i for i < n, one open key each
//                                         (both try again when the store is busy)
//   store_helper hold                     opens the key, prints "held", keeps it open until
//                                         its standard input ends
#include <QCoreApplication>
#include <cstdio>
#include <exception>

#include "platform/registry/registry.h"
#include "platform/system/exception.h"
#include "tests/common/busy_retry.h"
#include "tests/platform/registry/settings_values.h"

using settings_values::kKey;
using settings_values::kNames;

namespace {

// The seven fields of the window, as this instance holds them.
struct Form
{
    QStringList fields = QStringList(kNames.size(), QStringLiteral("unchanged"));

    void fill(const QString &prefix)
    {
        for (qsizetype i = 0; i < fields.size(); ++i)
            fields[i] = prefix + QLatin1Char('-') + QString::number(i);
    }

    // A value that cannot be read ends the load there, those after it as they were.
    void load()
    {
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        if (!reg.OpenKey(kKey, true))
            return;
        for (qsizetype i = 0; i < fields.size(); ++i)
            fields[i] = reg.ReadString(kNames[i]);
    }

    // Not looked at whether the key opened: without one the first write fails and says so.
    void save() const
    {
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        reg.OpenKey(kKey, true);
        for (qsizetype i = 0; i < fields.size(); ++i)
            reg.WriteString(kNames[i], fields[i]);
    }
};

QString message(const std::exception &e)
{
    if (const auto *ex = dynamic_cast<const Exception *>(&e))
        return ex->Message();
    return QString::fromLocal8Bit(e.what());
}

void say(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    Form form;
    try {
        if (mode == QLatin1String("probe")) {
            say(QStringLiteral("ok"));
        } else if (mode == QLatin1String("load")) {
            form.load();
            say(QStringLiteral("ok"));
            for (const QString &field : form.fields)
                say(field);
        } else if (mode == QLatin1String("save")) {
            form.fill(args.value(2));
            form.save();
            say(QStringLiteral("ok"));
        } else if (mode == QLatin1String("save-loop")) {
            const int n = args.value(3).toInt();
            for (int i = 0; n == 0 || i < n; ++i) {
                form.fill(args.value(2) + QLatin1Char('-') + QString::number(i));
                retryWhileBusy([&] { form.save(); });
            }
            say(QStringLiteral("ok"));
        } else if (mode == QLatin1String("write-loop")) {
            const int n = args.value(3).toInt();
            for (int i = 0; i < n; ++i) {
                TRegistry reg;
                reg.RootKey = HKEY_LOCAL_MACHINE;
                bool opened = false;
                retryWhileBusy([&] { opened = reg.OpenKey(kKey, true); });
                if (!opened)
                    throw Exception(QStringLiteral("cannot open the key"));
                reg.WriteString(args.value(2), QString::number(i));
            }
            say(QStringLiteral("ok"));
        } else if (mode == QLatin1String("hold")) {
            TRegistry reg;
            reg.RootKey = HKEY_LOCAL_MACHINE;
            if (!reg.OpenKey(kKey, true))
                throw Exception(QStringLiteral("cannot open the key"));
            say(QStringLiteral("held"));
            while (std::fgetc(stdin) != EOF) {
            }
            say(QStringLiteral("ok"));
        } else {
            say(QStringLiteral("error: unknown mode"));
            return 2;
        }
    } catch (const std::exception &e) {
        say(QStringLiteral("error: ") + message(e));
        // What the fields hold after the failure, for the load.
        for (const QString &field : form.fields)
            say(field);
        return 1;
    }
    return 0;
}
