// The demo configuration of the Windows build: what tools/demo-config.sh stores
// on Linux, stored in the settings key the program reads, the way it saves them
// (the password sealed), so that a first start shows the whole cycle.
#pragma once

#include <QString>

namespace demo_config {

// Stores the seven settings where none of them is stored yet: `server` (this
// program) as both the interpreter and the script, three free ports on
// loopback, `user` and `password`. Says on the console what it did; the exit
// code: 0 when stored or left as it was, 1 when it could not store them.
int store(const QString &server, const QString &user, const QString &password);

} // namespace demo_config
