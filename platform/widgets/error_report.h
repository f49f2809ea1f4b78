// The default error report: the message box that shows a failure inside a handler.
#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace error_report {
// The text as shown: a full stop appended when its last character sorts after ".".
QString displayText(const QString &message);
// Shows the error box (caption "Quintrel", error icon, OK) and returns when it is dismissed.
void show(const QString &message);
// Shows what an exception says (an Exception's message, or what() of any other).
void show(const std::exception &e);
// Shows the failure being handled: call only inside a catch block.
void showCurrent();
// Runs one handler: a failure ends it and is shown; the program carries on.
void guarded(const std::function<void()> &handler);
} // namespace error_report
