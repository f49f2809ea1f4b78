// The failure a handler raises; the default error report shows its message.
// The components' own errors derive from it (TRegistry's StoreBusy, for one).
#pragma once

#include <QString>
#include <stdexcept>

class Exception : public std::runtime_error
{
public:
    explicit Exception(const QString &message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString &Message() const noexcept { return message_; }

private:
    QString message_;
};
