#pragma once
// Windows only: files that may hold passwords, readable by their owner alone.
// Mode bits say nothing there; this is an ACL.
#include <string>

namespace activity {

// Gives `path` (UTF-8) an ACL of one entry, full access for the user running
// the program, and stops it inheriting its folder's: nobody else, not even
// an administrator's group, reads it without taking ownership first. Returns
// Windows' error text, empty on success.
std::string restrictToOwner(const std::string& path);

// Whether `path`'s ACL is exactly that: protected, one entry, this user's.
bool isOwnerOnly(const std::string& path);

}  // namespace activity
