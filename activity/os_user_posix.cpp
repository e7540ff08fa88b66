// POSIX only: the user from the password database.
#include "os_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace activity {

std::string operatingSystemUser()
{
    // The account the process runs as, not what the environment claims.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    if (const char* name = std::getenv("USER"); name && *name)
        return name;
    return "unknown";
}

}  // namespace activity
