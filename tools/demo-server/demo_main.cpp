// quintrel-demo-server.exe: the demo server for the Windows build, and with
// --demo-config the demo configuration that points Quintrel at it.
#include <QCoreApplication>
#include <QDir>

#include "demo_config.h"
#include "demo_server.h"

namespace {

QString environment(const char *name, const char *fallback)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : QString::fromLatin1(fallback);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString user = environment("QUINTREL_DEMO_USER", "admin");
    const QString password = environment("QUINTREL_DEMO_PASSWORD", "demo");
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    if (args == QStringList{QStringLiteral("--demo-config")})
        return demo_config::store(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()), user, password);

    const demo_server::Parsed parsed = demo_server::parse(args, user, password);
    if (parsed.help) {
        demo_server::say(demo_server::usage().trimmed());
        return 0;
    }
    if (!parsed.error.isEmpty()) {
        demo_server::say(QStringLiteral("quintrel-demo-server: %1 (try --help)").arg(parsed.error));
        return 2;
    }
    demo_server::DemoServer server(parsed.options);
    QObject::connect(&server, &demo_server::DemoServer::stopped, &app, &QCoreApplication::quit);
    if (!server.start())
        return 1;
    return app.exec();
}
