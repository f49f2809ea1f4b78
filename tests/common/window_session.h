// The window tests' X session: a screen of the size asked for and openbox.
#pragma once

#include "tests/common/x_session.h"

using WindowSession = XSession;
