#pragma once
// The TLS version and cipher of a connection where curl's own words do not
// name them: with Schannel (Windows) curl says nothing of either, so they are
// asked of the connection's security context.
#include <curl/curl.h>

#include <optional>
#include <string>

namespace mail {

struct TlsSession {
    std::string version;  // "TLS 1.2", as the OpenSSL build names it
    std::string cipher;   // "AES-256"; empty when Windows names none we know
};

// Nothing before the handshake is done, or where the TLS is not Schannel's.
std::optional<TlsSession> schannelSession(CURL* easy);

}  // namespace mail
