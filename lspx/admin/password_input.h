// Reading a new password for lspx-admin: from the terminal without echo (twice, to
// confirm), or as the first line of standard input when that is not a terminal.
#pragma once

#include <string>

#include "engine/platform/secret.h"

namespace lspx_admin {

using lspx::Forget;  // wipes a secret before its memory goes back

// The password for `profile` in *password; false, with a message on standard error
// and *password empty, when there is none, the two differ or it is not UTF-8 text.
bool ReadPassword(const std::string& profile, std::string* password);

// True when `text` is UTF-8 without NUL characters: what TRNBATCH can pass on. Any
// other bytes it would change, and the password could never sign on.
bool IsPasswordText(const std::string& text);

}  // namespace lspx_admin
