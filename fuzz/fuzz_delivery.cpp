// libFuzzer target: DNS text as a hostile server would send it, through what
// reads it: SPF's record, macros and check_host, DMARC's record and walk,
// and the delivery verdict. Every TXT question is answered with the input's
// pieces; the evaluation must end, within its limits, without a fault.
//
//   bash scripts/fuzz.sh 60 delivery
#include "mail/delivery.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Records separated by NUL: the first is the domain's, the others answer
    // the names asked after it, in turn.
    std::vector<std::string> records;
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        records.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    (void)mail::parseSpf(records.front());
    (void)mail::parseDmarc(records.front());
    const mail::SpfSender sender{"192.0.2.1", "", "a.b@f.example", ""};
    (void)mail::expandMacros(records.front(), sender, "f.example");
    (void)mail::dmarcWalk(records.front());

    std::map<std::pair<std::string, mail::DnsType>, mail::DnsAnswer> answers;
    std::size_t next = 0;
    const mail::DnsLookup lookup = [&](const std::string& name, mail::DnsType type) -> const mail::DnsAnswer* {
        const auto it = answers.find({name, type});
        return it == answers.end() ? nullptr : &it->second;
    };
    const std::vector<mail::SendingService> services{{"Relay", {"relay.example"}, "spf.relay.example", {"s1"}}};
    for (const std::string host : {"192.0.2.1", "relay.example", "smtp.f.example"}) {
        answers.clear();
        next = 0;
        for (int round = 0; round < 60; ++round) {
            const mail::Assessment a = mail::assessDelivery({"a.b@f.example", host}, services, lookup);
            if (a.complete)
                break;
            for (const auto& q : a.wanted) {
                mail::DnsAnswer answer;
                const std::string& text = records[next++ % records.size()];
                if (q.second == mail::DnsType::TXT) {
                    answer.status = text.empty() ? mail::DnsAnswer::Status::NoDomain : mail::DnsAnswer::Status::Found;
                    if (!text.empty())
                        answer.records = {text, text.substr(text.size() / 2)};
                } else {
                    answer.status = mail::DnsAnswer::Status::Found;
                    answer.records = {q.second == mail::DnsType::MX ? "10 " + text : text};
                }
                answers[q] = answer;
            }
        }
    }
    return 0;
}
