/*
 * Builds and runs a check of companies. companyPart turns each company's values into a job (an
 * envelope probe, a test message or a no-op), with warnings or an early outcome. The CompanyCheck
 * constructor packs those jobs into one session plan per group that makes an attempt, merging
 * identical envelopes, and hands the plans to the session scheduler. done maps each group's
 * session result, or its absence, back to per-company outcomes and rows with the password
 * scrubbed. ended fires onFinished once both the sessions and any delivery check have ended, so
 * checkDelivery belongs before start.
 */
#include "company_check.h"

#include "db/text_encoding.h"
#include "mail/addresses.h"
#include "mail/outcome.h"
#include "mail/test_message.h"

#include <QUuid>

#include <ctime>
#include <map>

namespace mail {

using settings::Setting;

// One row per company in the same order, so a company's index is also its row's index; done fills
// in the outcome later.
std::vector<ResultRow> pendingRows(const std::vector<Company>& companies)
{
    std::vector<ResultRow> rows;
    rows.reserve(companies.size());
    for (const Company& c : companies) {
        ResultRow row;
        row.entity = c.entity;
        row.description = c.description;
        row.server = serverText(c.settings);
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// Captions get a leading article so they read inside sentences such as "the X holds ...".
std::string caption(Setting s)
{
    return "the " + std::string(settings::field(s).caption);
}

// What is wrong with an address value for the wire, or nothing.
std::string valueProblem(Setting s, const std::string& value, bool list)
{
    // Control characters are reported before the address shape, so a value with both problems gets
    // only the control-character message.
    if (const std::string c = controlCharacterIn(value); !c.empty())
        return caption(s) + " holds " + c;
    // A list is judged as a whole; a single value is judged only on what addressPart takes from
    // it.
    if (list ? !isAddressList(value) : !isAddress(addressPart(value)))
        return caption(s) + " is not an address";
    return {};
}

std::string companyName(const Company& c)
{
    // Falls back to the entity number, and with no entity to a fixed phrase; the result is the
    // test message's company name.
    if (!c.description.empty())
        return c.description;
    return c.entity ? "company " + std::to_string(*c.entity) : std::string("the editors' settings");
}

}  // namespace

// Unlike valueProblem, this names the offending value through db::visibleText and checks the whole
// value as one address without taking a part of it.
std::string addressProblem(const std::string& what, const std::string& value)
{
    if (const std::string c = controlCharacterIn(value); !c.empty())
        return what + " holds " + c;
    if (!isAddress(value))
        return what + " \"" + db::visibleText(value) + "\" is not an address";
    return {};
}

CompanyPart companyPart(const Company& c, const std::string& recipient, const std::optional<SendRequest>& send,
                        std::int64_t now)
{
    CompanyPart part;
    // A missing value reads as empty text.
    auto text = [&](Setting s) { return c.values[s].value_or(""); };
    const std::string from = text(settings::From), replyTo = text(settings::ReplyTo), bcc = text(settings::Bcc),
                      subject = text(settings::Subject), body = text(settings::Body);
    // An empty From, Reply-To or BCC has no problem here; each branch below handles an empty From
    // on its own.
    const std::string fromProblem = from.empty() ? std::string() : valueProblem(settings::From, from, false);
    const std::string replyToProblem = replyTo.empty() ? std::string() : valueProblem(settings::ReplyTo, replyTo, true);
    const std::string bccProblem = bcc.empty() ? std::string() : valueProblem(settings::Bcc, bcc, true);
    // The subject is checked for control characters first, then for valid UTF-8; the body is
    // checked only when a message is sent.
    const std::string subjectProblem = [&] {
        if (const std::string cc = controlCharacterIn(subject); !cc.empty())
            return caption(settings::Subject) + " holds " + cc;
        return db::isUtf8(subject) ? std::string() : caption(settings::Subject) + " is not UTF-8 text";
    }();

    // In send mode, any problem in From, Reply-To or Subject stops the company with a failed
    // outcome and no job, so it never joins a session. BCC problems count only when a copy to BCC
    // is asked for.
    if (send) {
        // Returns the part with only its outcome set, leaving its job empty.
        auto notSent = [&](const std::string& why) {
            part.outcome = failed("not sent: " + why, Stage::Mail);
            return part;
        };
        if (from.empty())
            return notSent("no From address");
        for (const std::string* p : {&fromProblem, &replyToProblem, &subjectProblem})
            if (!p->empty())
                return notSent(*p);
        if (send->alsoBcc && !bccProblem.empty())
            return notSent(bccProblem);
        if (!db::isUtf8(body))
            return notSent("the body is not UTF-8 text");
        // The envelope sender is the bare address, while the message text keeps the From value as
        // written.
        Job job;
        job.kind = Job::Kind::Message;
        job.from = addressPart(from);
        job.recipients.push_back(send->to);
        // Each BCC item becomes an extra envelope recipient; TestMessage has no BCC field, so the
        // copy travels by the envelope alone.
        if (send->alsoBcc)
            for (const std::string& item : addressList(bcc))
                job.recipients.push_back(addressPart(item));
        TestMessage m;
        m.from = from;
        m.replyTo = replyTo;
        m.to = send->to;
        m.subject = subject;
        m.body = body;
        m.company = companyName(c);
        m.entity = c.entity;
        m.when = now;
        // A fresh random message id for each company, so two messages sent in one session never
        // share an id.
        m.messageId = QUuid::createUuid().toString(QUuid::Id128).toStdString();
        job.message = messageText(m);
        part.job = std::move(job);
        return part;
    }

    // Check mode: without a usable From the job is a Noop, which still joins the session, so the
    // login is still tried.
    Job job;
    if (from.empty()) {
        job.kind = Job::Kind::Noop;
        part.warnings.push_back("no From address: the sender was not tried");
    } else if (!controlCharacterIn(from).empty()) {
        // Never on the wire: it would split the command.
        job.kind = Job::Kind::Noop;
        // Recorded as refused, not as a warning: done turns a session that otherwise passed into a
        // failure with this text.
        part.refused = fromProblem;
    } else if (!fromProblem.empty()) {
        job.kind = Job::Kind::Noop;
        part.warnings.push_back(fromProblem + ": the sender was not tried");
    } else {
        // With no recipient given, the sender is also the envelope's recipient.
        job.kind = Job::Kind::Envelope;
        job.from = addressPart(from);
        job.recipients.push_back(recipient.empty() ? job.from : recipient);
    }
    // In check mode these problems only warn, since an envelope job does not carry Reply-To, BCC
    // or Subject.
    for (const std::string* p : {&replyToProblem, &bccProblem, &subjectProblem})
        if (!p->empty())
            part.warnings.push_back(*p);
    part.job = std::move(job);
    return part;
}

// Warns only of a certificate that has not yet expired and has at most 21 days left. For example,
// an expiry one day ahead gives "expires in 1 day (...)", while an expired certificate gives
// nothing here.
std::vector<std::string> sessionWarnings(const Company& c, const Certificate& certificate, std::int64_t now)
{
    std::vector<std::string> out;
    if (certificate.expires && *certificate.expires > now && daysLeft(*certificate.expires, now) <= 21) {
        const int days = daysLeft(*certificate.expires, now);
        out.push_back("the certificate expires in " + std::to_string(days) + (days == 1 ? " day (" : " days (")
                      + dateText(*certificate.expires) + ")");
    }
    // A password login to a host that the submission-host test matches gets a warning to move the
    // company to a relay.
    if (c.settings.smtpAuth && microsoft365SubmissionHost(c.settings.host))
        out.push_back("a password login to Microsoft 365, whose basic authentication is off by default from the end "
                      "of December 2026: move this company to a relay before then");
    return out;
}

CompanyCheck::CompanyCheck(std::vector<Company> companies, CheckOptions options, std::optional<SendRequest> send)
    : companies_(std::move(companies)),
      options_(std::move(options)),
      send_(std::move(send)),
      groups_(groupChecks(companies_)),
      groupOf_(companies_.size()),
      jobOf_(companies_.size(), kNoJob),
      sessionOf_(groups_.size(), -1),
      rows_(pendingRows(companies_)),
      conversations_(companies_.size())
{
    // One timestamp serves every company's test message.
    const std::int64_t now = std::int64_t(std::time(nullptr));
    parts_.reserve(companies_.size());
    for (const Company& c : companies_)
        parts_.push_back(companyPart(c, options_.recipient, send_, now));
    std::vector<SmtpSessionPlan> plans;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        SmtpSessionPlan plan;
        // Companies that would say the same (the same sender and recipient)
        // share their part of the session; a message is each company's own.
        std::map<std::string, std::size_t> byEnvelope;
        for (std::size_t c : groups_[g].companies) {
            groupOf_[c] = g;
            // Groups without an attempt, and companies left without a job by companyPart, get no
            // slot; jobOf_ stays kNoJob for them.
            if (!groups_[g].attempt || !parts_[c].job)
                continue;
            const Job& job = *parts_[c].job;
            // The key joins the kind, the sender and the recipients with a separator byte. For
            // example, two Envelope jobs from a@x to b@y share one slot.
            std::string key = std::to_string(int(job.kind)) + '\x1f' + job.from;
            for (const auto& r : job.recipients)
                key += '\x1f' + r;
            const auto [at, added] = byEnvelope.try_emplace(key, plan.jobs.size());
            // Messages are never merged: each one gets its own slot and counts toward
            // messageCount.
            if (added || job.kind == Job::Kind::Message) {
                messages_ += job.kind == Job::Kind::Message;
                jobOf_[c] = plan.jobs.size();
                plan.jobs.push_back(std::move(*parts_[c].job));
            } else {
                jobOf_[c] = at->second;
            }
            // The job now lives in the plan, or was a duplicate of one there, so the part keeps
            // only its outcome, refusal and warnings.
            parts_[c].job.reset();
        }
        // A group with nothing to run gets no session; its sessionOf_ stays -1, and start reports
        // the group at once.
        if (plan.jobs.empty())
            continue;
        plan.attempt = *groups_[g].attempt;
        sessionOf_[g] = std::ptrdiff_t(plans.size());
        plans.push_back(std::move(plan));
    }
    sessionCount_ = plans.size();
    // Maps the scheduler's session index back to its group, since only some groups have sessions.
    std::vector<std::size_t> groupOfSession;
    for (std::size_t g = 0; g < groups_.size(); ++g)
        if (sessionOf_[g] >= 0)
            groupOfSession.push_back(g);
    scheduler_ = std::make_unique<SmtpSessionScheduler>(std::move(plans), options_);
    // The lambda holds its own copy of the mapping; done receives the group index and that
    // session's result.
    scheduler_->onDone = [this, groupOfSession](std::size_t i, const SmtpSessionResult& r) { done(groupOfSession[i], &r); };
    // The sessions ending alone do not finish the check: ended also waits for the delivery check.
    scheduler_->onFinished = [this] {
        sessionsEnded_ = true;
        ended();
    };
}

// One delivery input per company in company order, so the result index i in onResult is also the
// row index.
void CompanyCheck::checkDelivery(DnsOptions dns, std::vector<SendingService> services)
{
    std::vector<DeliveryInput> inputs;
    inputs.reserve(companies_.size());
    for (const Company& c : companies_)
        inputs.push_back(deliveryInput(c));
    delivery_ = std::make_unique<DeliveryCheck>(std::move(inputs), std::move(dns), std::move(services));
    delivery_->onResult = [this](std::size_t i) {
        setDelivery(rows_[i], delivery_->results()[i]);
        if (onDelivery)
            onDelivery(rows_[i]);
    };
    delivery_->onFinished = [this] { ended(); };
}

void CompanyCheck::ended()
{
    // finished_ prevents a second onFinished, since both the scheduler and the delivery check call
    // ended.
    if (finished_ || !sessionsEnded_ || (delivery_ && !delivery_->finished()))
        return;
    finished_ = true;
    if (onFinished)
        onFinished();
}

CompanyCheck::~CompanyCheck() = default;

void CompanyCheck::start()
{
    // Settings that cannot be tried, and companies without a part, have their outcome at once.
    for (std::size_t g = 0; g < groups_.size(); ++g)
        if (sessionOf_[g] < 0)
            done(g, nullptr);
    if (delivery_)
        delivery_->start();
    scheduler_->start();
}

void CompanyCheck::cancel()
{
    if (delivery_)
        delivery_->cancel();
    scheduler_->cancel();
}

// Builds the outcome of each company in a group from the session result r, which is null for a
// group with no session.
void CompanyCheck::done(std::size_t group, const SmtpSessionResult* r)
{
    const CheckGroup& g = groups_[group];
    const std::int64_t now = std::int64_t(std::time(nullptr));
    for (std::size_t i : g.companies) {
        const Company& company = companies_[i];
        const CompanyPart& part = parts_[i];
        const Plan plan = planCheck(company.settings);
        Outcome o;
        // ran means the group attempted, a session result exists, and the company had a job slot
        // in it.
        const bool ran = g.attempt && r && jobOf_[i] != kNoJob;
        // With no attempt at all, the outcome comes from the plan alone.
        if (!g.attempt) {
            o = companyOutcome(plan, std::nullopt);
        } else if (!ran) {
            // A company kept out of the session shows the outcome companyPart gave it, or else the
            // plan's.
            o = part.outcome ? *part.outcome : companyOutcome(plan, std::nullopt);
        } else {
            const Outcome& login = r->connect.outcome;
            // The company's own job ran only if the login succeeded and the session reached the
            // company's slot; jobOf_ can point past the jobs the session got to.
            const bool jobRan = login.state == State::Ok && jobOf_[i] < r->jobs.size();
            if (!jobRan) {
                o = companyOutcome(plan, login);
                // A test message that did not go is no warning, whatever held it back.
                if (send_ && o.state == State::Warning) {
                    o.state = State::Failed;
                    if (o.text.starts_with("not tried: "))
                        o.text = "not sent: " + o.text.substr(11);
                }
            } else {
                Outcome own = r->jobs[jobOf_[i]].outcome;
                // A bare "OK" from the job takes the login's text instead, which can carry TLS
                // remarks.
                if (own.ok() && own.text == "OK")
                    own.text = login.text;  // "OK, without TLS (STARTTLS not offered)"
                o = companyOutcome(plan, own);
                // A refused From fails the row even when the session passed.
                if (o.ok() && !part.refused.empty())
                    o = failed("not tried: " + part.refused, Stage::Mail);
            }
            // The session's warnings come before the company's own.
            std::vector<std::string> warnings = sessionWarnings(company, r->connect.certificate, now);
            warnings.insert(warnings.end(), part.warnings.begin(), part.warnings.end());
            o = withWarnings(std::move(o), warnings);
            Conversation& talk = conversations_[i];
            // Transcripts are shared pointers, so companies of one session hold the same login and
            // closing transcripts.
            talk.login = r->connect.transcript;
            if (jobRan)
                talk.own = r->jobs[jobOf_[i]].transcript;
            talk.closing = r->closing;
        }
        ResultRow& row = rows_[i];
        const ServerSettings& s = company.settings;
        row.done = true;
        row.state = o.state;
        // The username and password are scrubbed from both texts before they reach the row.
        row.outcome = withoutPassword(o.text, s.username, s.password);
        row.stage = o.stage;
        row.reply = withoutPassword(o.reply, s.username, s.password);
        row.cause = o.cause;
        row.temporary = o.temporary;
        // TLS, cipher, certificate and timing details are set only for companies that took part in
        // a session.
        if (ran) {
            row.tls = r->connect.tlsVersion;
            row.cipher = r->connect.cipher;
            row.certificate = r->connect.certificate;
            row.checkedAt = now;
            row.seconds = r->connect.seconds;
        }
        if (onOutcome)
            onOutcome(row);
    }
    // Progress counts groups, not companies, to match groupCount.
    ++done_;
    if (onProgress)
        onProgress(done_);
}

// Returns a copy; for a company that did not run, all three pointers are null, so empty() is true.
Conversation CompanyCheck::conversation(std::size_t company) const
{
    return conversations_[company];
}

}  // namespace mail
