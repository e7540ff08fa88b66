#pragma once
// A failed connect's reason as the system gives it to curl
// (CURLINFO_OS_ERRNO): an errno, or on Windows a Winsock code, which shares
// no number with errno's of the same meaning.

namespace mail {

// The errno value of the same meaning (ECONNREFUSED for WSAECONNREFUSED);
// a code without one as it is.
long asErrno(long osCode);

}  // namespace mail
