// The texts the page viewer composes for the operator, in Brazilian Portuguese
// as the window speaks: why a page of its own stands where the server's page
// would, and the note above a server's page shown as text.
#pragma once

#include <QString>

namespace web_browser_texts {

// ---- Nothing was sent ----
QString addressInvalid();
QString credentialsOnlyLocal();
// The host is neither localhost nor a loopback address.
QString notThisMachine(const QString &host);

// ---- The request failed; where: the server's host and port ----
QString cannotConnect(const QString &where);
QString closedWithoutAnswer(const QString &where);
QString closedMidAnswer(const QString &where);
QString headTooLarge(const QString &where);
QString late(const QString &where);
QString redirectNotFollowed();
QString credentialsRefused();
QString errorStatus(int status);
QString requestFailed(const QString &where);

// ---- Our page, and the note above a page shown as text ----
// The line under the message that names the address the page is about.
QString pageAddress(const QString &address);
QString answerCut();
QString pageTooComplex();
QString pageTooLarge();

} // namespace web_browser_texts
