/*
 * Every Execute reports a cancel, and SetNextAnswer drops its argument.
 */
#include "platform/open_dialog.h"

bool TOpenDialog::Execute() { return false; }
void TOpenDialog::SetNextAnswer(std::optional<QString>) {}
