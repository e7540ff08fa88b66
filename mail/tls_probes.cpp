/*
 * Shares follow-up probes among sessions whose attempt failed at TLS. ask registers a session with
 * each probe it needs and returns only the probes not yet started. ended records a probe's
 * outcome, passes it to every waiting session and reports the sessions left with nothing to wait
 * for. found then gives what was gathered.
 */
#include "tls_probes.h"

#include <algorithm>
#include <utility>

namespace mail {

namespace {

std::string probeKey(const Attempt& a, const char* what)
{
    // The unit separator keeps the fields apart, so two probes share a key only when URL, mode,
    // exact minor and kind all match.
    return a.url() + '\x1f' + std::to_string(int(a.mode)) + '\x1f' + std::to_string(a.exactMinor) + '\x1f' + what;
}

}  // namespace

std::vector<TlsProbes::Start> TlsProbes::ask(std::size_t session, const Attempt& a, const Transcript& t)
{
    std::vector<Start> start;
    if (tlsRefused(a, t)) {
        // Which versions does the server take?
        Asker& s = askers_[session];
        // Set to an empty list rather than left unset, so found shows that versions were probed
        // even when the server took none.
        s.probed.offered = std::vector<int>{};
        for (int minor = 0; minor <= 3; ++minor) {
            const Attempt probe = versionProbe(a, minor);
            const std::string key = probeKey(probe, "version");
            Probe& p = probes_[key];
            // A probe that ended earlier in the run is answered from its stored result and adds
            // nothing to left.
            if (p.done) {
                if (p.accepted)
                    s.probed.offered->push_back(minor);
                continue;
            }
            ++s.left;
            p.minor = minor;
            p.waiting.push_back(session);
            // Only the first session to wait on a probe gets it back for starting; later sessions
            // just join waiting.
            if (p.waiting.size() == 1)
                start.push_back({key, probe, true});
        }
    } else if (certificateRefused(a, t)) {
        // What does the certificate say?
        Asker& s = askers_[session];
        const Attempt probe = certificateProbe(a);
        const std::string key = probeKey(probe, "certificate");
        Probe& p = probes_[key];
        if (p.done) {
            s.probed.certificate = p.certificate;
        } else {
            ++s.left;
            p.waiting.push_back(session);
            if (p.waiting.size() == 1)
                start.push_back({key, probe, false});
        }
    }
    return start;
}

std::vector<std::size_t> TlsProbes::ended(const std::string& key, bool accepted, const Certificate& certificate)
{
    Probe& p = probes_[key];
    p.done = true;
    p.accepted = accepted;
    p.certificate = certificate;
    std::vector<std::size_t> ready;
    // std::exchange empties waiting, so each waiting session receives this result once.
    for (std::size_t i : std::exchange(p.waiting, {})) {
        Asker& s = askers_[i];
        // A version probe adds its minor only when accepted; the certificate probe, with minor -1,
        // hands over its certificate.
        if (p.minor >= 0 && accepted)
            s.probed.offered->push_back(p.minor);
        if (p.minor < 0)
            s.probed.certificate = certificate;
        // A session is ready when its last outstanding probe ends: four version probes need four
        // ended calls.
        if (--s.left == 0)
            ready.push_back(i);
    }
    return ready;
}

bool TlsProbes::awaited(std::size_t session) const
{
    const auto it = askers_.find(session);
    return it != askers_.end() && it->second.left > 0;
}

Probed TlsProbes::found(std::size_t session) const
{
    const auto it = askers_.find(session);
    if (it == askers_.end())
        return {};
    Probed p = it->second.probed;
    // Sorted here because probes end in any order, so 3 then 2 is reported as 2, 3.
    if (p.offered)
        std::sort(p.offered->begin(), p.offered->end());
    return p;
}

void TlsProbes::forget(std::size_t session)
{
    // Only left is cleared, which makes awaited answer false for the session.
    if (const auto it = askers_.find(session); it != askers_.end())
        it->second.left = 0;
}

}  // namespace mail
