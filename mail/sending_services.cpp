#include "sending_services.h"

#include "mail/dns_resolver.h"

namespace mail {

const std::vector<SendingService>& knownSendingServices()
{
    static const std::vector<SendingService> services{
        // learn.microsoft.com/defender-office-365/email-authentication-spf-configure and
        // .../email-authentication-dkim-configure: selector1 and selector2 are CNAMEs to the tenant's keys.
        {"Microsoft 365",
         {"smtp.office365.com", "*.mail.protection.outlook.com", "smtp-legacy.office365.com"},
         "spf.protection.outlook.com",
         {"selector1", "selector2"}},
        // support.google.com/a/answer/10685031 (SPF) and /174124 (DKIM, default selector "google").
        {"Google Workspace", {"smtp.gmail.com", "smtp-relay.gmail.com", "aspmx.l.google.com"}, "_spf.google.com", {"google"}},
        // twilio.com/docs/sendgrid/ui/account-and-settings/how-to-set-up-domain-authentication: s1 and s2.
        {"SendGrid", {"smtp.sendgrid.net"}, "sendgrid.net", {"s1", "s2"}},
        // documentation.mailgun.com, "Verify your domain": the selector is chosen per domain.
        {"Mailgun", {"smtp.mailgun.org", "smtp.eu.mailgun.org"}, "mailgun.org", {}},
        // docs.aws.amazon.com/ses/latest/dg/send-email-authentication-spf.html; Easy DKIM's selectors are per domain.
        {"Amazon SES", {"email-smtp.*.amazonaws.com"}, "amazonses.com", {}},
        // postmarkapp.com/support/article/1092-how-do-i-set-up-spf-for-postmark; selectors are dated per domain.
        {"Postmark", {"smtp.postmarkapp.com"}, "spf.mtasv.net", {}},
        // help.brevo.com "Authenticate your domain": brevo1 and brevo2.
        {"Brevo", {"smtp-relay.brevo.com", "smtp-relay.sendinblue.com"}, "spf.brevo.com", {"brevo1", "brevo2"}},
        // documentation.mailjet.com "How to set up SPF and DKIM": selector "mailjet".
        {"Mailjet", {"in-v3.mailjet.com"}, "spf.mailjet.com", {"mailjet"}},
    };
    return services;
}

namespace {

// '*' matches one label.
bool hostMatches(const std::string& pattern, const std::string& host)
{
    std::size_t p = 0, h = 0;
    while (p < pattern.size()) {
        if (pattern[p] == '*') {
            const std::size_t end = host.find('.', h);
            if (end == h || end == std::string::npos)
                return false;
            h = end;
            ++p;
            continue;
        }
        if (h >= host.size() || host[h] != pattern[p])
            return false;
        ++p;
        ++h;
    }
    return h == host.size();
}

}  // namespace

const SendingService* sendingServiceOf(const std::string& host, const std::vector<SendingService>& services)
{
    const std::string name = canonicalName(host);
    for (const SendingService& s : services)
        for (const std::string& pattern : s.hosts)
            if (hostMatches(canonicalName(pattern), name))
                return &s;
    return nullptr;
}

}  // namespace mail
