#include "app/window_system.h"

#include "platform/widgets/preferred_platform.h"

namespace window_system {

QList<QByteArray> arguments(const QList<QByteArray> &args, bool chosenByEnvironment,
                            const std::optional<QByteArray> &preferred)
{
    if (args.isEmpty())
        return {};
    QList<QByteArray> out{args.first()};
    if (preferred && !chosenByEnvironment)
        out << QByteArrayLiteral("-platform") << *preferred;
    return out;
}

ArgumentVector::ArgumentVector(QList<QByteArray> args) : args_(std::move(args)), argc_(int(args_.size()))
{
    // The non-const data() detaches a shared array, so each pointer leads to bytes held by args_
    // itself.
    for (QByteArray &arg : args_)
        pointers_.append(arg.data());
    pointers_.append(nullptr); // argv[argc] is a null pointer, as main's is
}

ArgumentVector programArguments(int argc, char **argv)
{
    QList<QByteArray> args;
    for (int i = 0; i < argc; ++i)
        args.append(QByteArray(argv[i]));
    return ArgumentVector(arguments(args, !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"), preferred_platform::name()));
}

} // namespace window_system
