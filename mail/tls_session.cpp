/*
 * Reads the negotiated protocol and bulk cipher from the Schannel security context behind a curl
 * handle, on Windows only; elsewhere it always returns nothing.
 */
#include "tls_session.h"

#ifdef _WIN32
#define SECURITY_WIN32
#include <windows.h>
#include <sspi.h>
#include <schannel.h>
#endif

namespace mail {

std::optional<TlsSession> schannelSession(CURL* easy)
{
#ifdef _WIN32
    curl_tlssessioninfo* info = nullptr;
    // Without an Schannel context handle from curl there is nothing to query, so another backend,
    // or no handle yet, yields nothing.
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info
        || info->backend != CURLSSLBACKEND_SCHANNEL || !info->internals)
        return std::nullopt;
    SecPkgContext_ConnectionInfo c{};
    if (QueryContextAttributesW(static_cast<CtxtHandle*>(info->internals), SECPKG_ATTR_CONNECTION_INFO, &c) != SEC_E_OK)
        return std::nullopt;
    TlsSession s;
    const DWORD p = c.dwProtocol;
    // dwProtocol is a set of flags, tested from newest to oldest; an unknown protocol yields
    // nothing rather than a session without a version.
    if (p & (SP_PROT_TLS1_3_CLIENT | SP_PROT_TLS1_3_SERVER))
        s.version = "TLS 1.3";
    else if (p & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_2_SERVER))
        s.version = "TLS 1.2";
    else if (p & (SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_1_SERVER))
        s.version = "TLS 1.1";
    else if (p & (SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_0_SERVER))
        s.version = "TLS 1.0";
    else if (p & (SP_PROT_SSL3_CLIENT | SP_PROT_SSL3_SERVER))
        s.version = "SSL 3";
    else
        return std::nullopt;
    const char* cipher = nullptr;
    // Every AES key size maps to "AES"; the size comes from dwCipherStrength instead.
    switch (c.aiCipher) {
    case CALG_AES_128:
    case CALG_AES_192:
    case CALG_AES_256:
    case CALG_AES: cipher = "AES"; break;
    case CALG_3DES: cipher = "3DES"; break;
    case CALG_DES: cipher = "DES"; break;
    case CALG_RC4: cipher = "RC4"; break;
    default: break;
    }
    // An algorithm outside the list leaves cipher empty; a zero strength drops the suffix, so AES
    // at 256 gives "AES-256" and at 0 just "AES".
    if (cipher)
        s.cipher = std::string(cipher) + (c.dwCipherStrength ? "-" + std::to_string(c.dwCipherStrength) : "");
    return s;
#else
    (void)easy;
    return std::nullopt;
#endif
}

}  // namespace mail
