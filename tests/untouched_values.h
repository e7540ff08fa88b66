#pragma once
// Stored values the editors cannot show as they are. An apply that changes
// another setting of the company, and the write-back after it, must leave
// each as it was, byte for byte: checked on the focused company alone
// (core_tests) and through the window into the toggle store (ui_tests).
#include "settings/working_table.h"

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct UntouchedValue {
    const char* what;
    settings::Setting setting;
    std::optional<std::string> stored;  // as the working table holds it; nothing: the company lacks the toggle
    bool windows1252 = false;           // bytes that are no UTF-8: only a SQL_ASCII database takes them
};

inline std::string repeated(const std::string& piece, std::size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

inline const std::vector<UntouchedValue>& untouchedValues()
{
    using namespace settings;
    static const std::vector<UntouchedValue> values{
        {"CR LF body", Body, "Dear customer,\r\n\r\nregards\r\n"},
        {"no-break space", Subject, "Invoice\u00a0due"},
        {"line separator", Body, "one\u2028two"},
        {"quote", Subject, "O'Brien"},
        {"40,000-character host", Host, std::string(40000, 'h')},
        // More than an editor takes: shown in part, read-only.
        {"2,000,000-character host", Host, repeated("<td>x</td>", 200000)},
        {"2,000,000-character body", Body, repeated("<td>x</td>", 200000)},
        {"2,000,000-character password", Password, repeated("<td>x</td>", 200000)},
        {"escape sequences in the subject", Subject, "Invoice \x1b]0;owned\x07 due"},
        {"escape sequence and CR LF in the body", Body, "Dear \x1b[2Jcustomer,\r\nbye"},
        {"SSL type 7", SslType, "7"},
        {"SSL type abc", SslType, "abc"},
        {"empty SSL type", SslType, ""},
        {"no SSL type", SslType, std::nullopt},
        {"TLS type 9", TlsType, "9"},
        {"no TLS type", TlsType, std::nullopt},
        {"no authentication flag", SmtpAuth, std::nullopt},
        {"Windows-1252 host", Host, "mail.caf\xe9.fr", true},
        {"Windows-1252 subject with a euro", Subject, "Caf\xe9 \x80 5", true},
        {"Windows-1252 body with CR LF", Body, "Gr\xfc\xdf" "e\r\nZeile 2", true},
        {"UTF-8 in a SQL_ASCII database", Host, "smtp.m\xc3\xbcller.de", true},
    };
    return values;
}

}  // namespace testing_support
