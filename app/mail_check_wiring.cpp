/*
 * Starts the mail-server check from the main window for three sources: the editors' current
 * company, the ticked grid rows, or the write-back preview's changed companies. Each builds a
 * CheckDialog with options read from remembered settings, then run wires its callbacks so outcomes
 * become log lines and field changes are saved back to the same settings store. run must come
 * after the dialog is built and before the form runs it, because it sets the delivery check, the
 * earlier run's state and every callback. The preview's check builds its own wiring per click, so
 * nothing it keeps refers to the caller's object.
 */
#include "mail_check_wiring.h"

#include "app/form_helpers.h"
#include "app/config_store.h"
#include "app/find_bar.h"
#include "app/tform1.h"
#include "mail/companies.h"
#include "mail/run_state.h"

#include <QLineEdit>
#include <QSettings>

#include <map>

namespace app {

using form::q;

namespace {

// The check window's fields are remembered beside where the window connected.
QSettings rememberedFields()
{
    // A fresh QSettings on each call, with the same format, scope and names, so every reader and
    // writer here shares one store.
    return QSettings(app::settingsFormat(), QSettings::UserScope, "Marrowdene", "SMTP Settings");
}

}  // namespace

mail::CheckOptions MailCheckWiring::options() const
{
    mail::CheckOptions options;
    options.limits = form_.mailCheckLimits;
    options.caFile = form_.mailCheckCaFile;
    const QSettings s = rememberedFields();
    // A remembered value that could not be used is left out, never sent.
    const std::string recipient = s.value("MailCheck/probeRecipient").toString().trimmed().toStdString();
    // A recipient is used only when addressProblem finds nothing wrong with it; otherwise the
    // options keep their own recipient.
    if (!recipient.empty() && mail::addressProblem("", recipient).empty())
        options.recipient = recipient;
    // The current default is the fallback, so a missing key changes nothing; a stored 0 or 40
    // falls outside 1 to 16 and is ignored too.
    const int perServer = s.value("MailCheck/perServer", options.perServer).toInt();
    if (perServer >= 1 && perServer <= 16)
        options.perServer = perServer;
    return options;
}

void MailCheckWiring::run(app::CheckDialog& dialog)
{
    // These callbacks capture this, so the wiring has to outlive the dialog's run; offerCheck's
    // lambda keeps a local wiring alive for exactly that span.
    dialog.onOutcome = [this](const mail::ResultRow& row) { form_.session.AddLog(mail::logLine(row)); };
    dialog.onDelivery = [this](const mail::ResultRow& row) { form_.session.AddLog(mail::deliveryLogLine(row)); };
    dialog.onFieldsChanged = [](const QString& recipient, int perServer) {
        QSettings s = rememberedFields();
        s.setValue("MailCheck/probeRecipient", recipient);
        s.setValue("MailCheck/perServer", perServer);
    };
    {
        // The delivery check: on unless turned off, through the remembered DNS server.
        const QSettings s = rememberedFields();
        QString server = s.value("MailCheck/dnsServer").toString().trimmed();
        // A DNS server set on the form wins over the remembered one.
        if (form_.mailCheckDnsServer)
            server = QString::fromStdString(*form_.mailCheckDnsServer);
        // A non-empty server with a problem is dropped to empty; an empty server stays empty.
        // Delivery defaults to on when never stored.
        if (!mail::dnsServerProblem(server.toStdString()).empty() && !server.isEmpty())
            server.clear();
        dialog.setDelivery(s.value("MailCheck/delivery", true).toBool(), server);
    }
    dialog.onDeliveryChanged = [](bool on, const QString& dnsServer) {
        QSettings s = rememberedFields();
        s.setValue("MailCheck/delivery", on);
        s.setValue("MailCheck/dnsServer", dnsServer);
    };
    // Where the nightly check keeps its state, each row says since when.
    if (const QString file = rememberedFields().value("MailCheck/stateFile").toString(); !file.isEmpty()) {
        mail::StateFile earlier = mail::readRunState(file.toStdString());
        if (!earlier.error.empty())
            form_.session.AddLog("Mail server check: " + earlier.error);
        else if (earlier.state)
            dialog.setEarlierRun(std::move(earlier.state));
    }
    // Last, after every callback and setting is in place, so the first outcome already reaches the
    // log.
    form_.runMailCheck(dialog);
}

void MailCheckWiring::checkEditors()
{
    const editing::Session& session = form_.session;
    std::optional<std::int32_t> entity;
    std::string description;
    // Without a focused description the entity stays empty and the description blank.
    if (const auto name = session.focusedDescription()) {
        entity = session.focus().entity();
        description = *name;
    }
    // One company, built from the values the editors hold now, in their stored form.
    app::CheckDialog dialog({mail::companyOf(entity, description, editing::asStored(form_.editorValues()))},
                             options(), &form_);
    run(dialog);
}

void MailCheckWiring::checkTicked()
{
    // What the grid shows is what is checked.
    std::vector<mail::Company> companies;
    for (const auto& row : form_.session.tickedRows())
        companies.push_back(mail::companyOf(row));
    // With nothing ticked no dialog opens; the user is told what to tick instead.
    if (companies.empty()) {
        form_.showMessage(form::applicationTitleText(), "No company is ticked: tick rows in \"Update DB\" first.",
                          false);
        return;
    }
    app::CheckDialog dialog(std::move(companies), options(), &form_);
    // The dialog is captured by reference; it lives until run returns, which is the only time this
    // button can be pressed.
    dialog.offerTickFailed([this, &dialog](const std::vector<std::int32_t>& entities) {
        bool ticked = false;
        form_.guarded([&] {
            tickOnly(entities);
            // Reached only when tickOnly returns normally inside guarded, so a thrown failure
            // leaves the dialog open.
            ticked = true;
        });
        // On failure the window stays, with its outcomes, for another try.
        if (ticked)
            dialog.accept();
    });
    run(dialog);
}

void MailCheckWiring::tickOnly(const std::vector<std::int32_t>& entities)
{
    form_.runOperation([&] { form_.session.tickOnly(entities); }, TForm1::Refill::IfOtherCompany);
    // The grid shows the companies just ticked: a find that hides one of them goes.
    if (form_.findBar().ticks().hidden > 0)
        form_.edtFind->clear();
}

void MailCheckWiring::offerCheck(app::PreviewDialog& preview, const std::vector<editing::PlannedCompany>& planned)
{
    // Pointers into planned, used only before this method returns.
    std::map<std::int32_t, const editing::PlannedCompany*> byEntity;
    for (const auto& company : planned)
        byEntity[company.entity] = &company;
    std::vector<mail::Company> companies;
    for (const auto& c : preview.preview().companies) {
        const auto it = byEntity.find(c.entity);
        // A preview company is checked only if it was planned and its server settings change; the
        // values sent are the planned ones.
        if (it == byEntity.end() || !editing::changesServerSettings(c))
            continue;
        companies.push_back(
            mail::companyOf(c.entity, c.description.value_or(""), mail::sentValues(it->second->settings)));
    }
    // Counted before companies is moved into the lambda.
    const int toCheck = int(companies.size());
    // The preview runs these after this wiring is gone: they hold the window, never this.
    TForm1& form = form_;
    preview.offerCheck(
        [&form, &preview, companies = std::move(companies)] {
            form.guarded([&] {
                MailCheckWiring wiring(form);
                app::CheckDialog dialog(companies, wiring.options(), &preview);
                dialog.setWindowTitle("Check New Settings");
                wiring.run(dialog);
                std::map<std::int32_t, app::PreviewDialog::CheckOutcome> outcomes;
                for (const auto& row : dialog.rows())
                    if (row.entity && row.done)
                        outcomes[*row.entity] = {row.ok(), mail::reportCells(row)[mail::ColOutcome]};
                preview.showCheckOutcomes(outcomes);
            });
        },
        toCheck);
    // Replaces the preview's own Yes/No question with the form's.
    preview.confirmWrite = [&form](const QString& question) { return form.confirmWriteAnyway(question); };
}

}  // namespace app
