// A second Quintrel instance for the store tests: loads or saves the seven
// settings the way the window does, once or in a loop, and says what happened.
//   store_helper probe                    prints "ok" (can it run here at all)
//   store_helper load                     prints "ok" or "error: ..", then the 7 fields
//   store_helper save <text>              saves "<text>-0" .. "<text>-6"; prints "ok" or "error: .."
//   store_helper save-loop <tag> <n>      saves "<tag>-<i>-0" .. "<tag>-<i>-6" for i < n (n = 0: forever)
//   store_helper write-loop <name> <n>    writes value <name> = i for i < n, one open key each
//                                         (both try again when the store is busy)
//   store_helper hold                     opens the key, prints "held", keeps it open until
//                                         its standard input ends
#include <QApplication>
#include <QLineEdit>
#include <array>
#include <cstdio>
#include <exception>
#include <memory>

#include "platform/registry/registry.h"
#include "platform/system/exception.h"
#include "settings/settings_io.h"
#include "tests/common/busy_retry.h"

namespace {

struct Form
{
    std::array<std::unique_ptr<QLineEdit>, 7> edits;
    Form()
    {
        for (auto &e : edits)
            e = std::make_unique<QLineEdit>(QStringLiteral("unchanged"));
    }
    settings_io::Fields fields() const
    {
        settings_io::Fields f{};
        for (std::size_t i = 0; i < f.size(); ++i)
            f[i] = edits[i].get();
        return f;
    }
    void fill(const QString &prefix)
    {
        for (std::size_t i = 0; i < edits.size(); ++i)
            edits[i]->setText(prefix + QLatin1Char('-') + QString::number(i));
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
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    Form form;
    try {
        if (mode == QLatin1String("probe")) {
            say(QStringLiteral("ok"));
        } else if (mode == QLatin1String("load")) {
            settings_io::load(form.fields());
            say(QStringLiteral("ok"));
            for (const auto &e : form.edits)
                say(e->text());
        } else if (mode == QLatin1String("save")) {
            form.fill(args.value(2));
            settings_io::save(form.fields());
            say(QStringLiteral("ok"));
        } else if (mode == QLatin1String("save-loop")) {
            const int n = args.value(3).toInt();
            for (int i = 0; n == 0 || i < n; ++i) {
                form.fill(args.value(2) + QLatin1Char('-') + QString::number(i));
                retryWhileBusy([&] { settings_io::save(form.fields()); });
            }
            say(QStringLiteral("ok"));
        } else if (mode == QLatin1String("write-loop")) {
            const int n = args.value(3).toInt();
            for (int i = 0; i < n; ++i) {
                TRegistry reg;
                reg.RootKey = HKEY_LOCAL_MACHINE;
                bool opened = false;
                retryWhileBusy([&] { opened = reg.OpenKey(QString::fromUtf16(settings_io::kKeyPath), true); });
                if (!opened)
                    throw Exception(QStringLiteral("cannot open the key"));
                reg.WriteString(args.value(2), QString::number(i));
            }
            say(QStringLiteral("ok"));
        } else if (mode == QLatin1String("hold")) {
            TRegistry reg;
            reg.RootKey = HKEY_LOCAL_MACHINE;
            if (!reg.OpenKey(QString::fromUtf16(settings_io::kKeyPath), true))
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
        for (const auto &e2 : form.edits)
            say(e2->text());
        return 1;
    }
    return 0;
}
