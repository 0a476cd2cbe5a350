#pragma once

#include <optional>
#include <string>

#include "base/SecretString.h"

// The password, from the first source that is there: the first line of
// the password file (when given), the environment variable MURVANE_PASSWORD,
// or a prompt on the controlling terminal without echo, twice when
// bConfirm until both entries agree. Never from the command line, where other
// users could read it. No source at all is a CUsageError.
CSecretString ObtainPassword(const std::optional<std::string>& passwordFile, bool bConfirm);

// The first line of the file, without its line end ("\n" or "\r\n").
CSecretString ReadPasswordFile(const std::string& strPath);
