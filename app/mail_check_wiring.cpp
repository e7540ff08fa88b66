#include "mail_check_wiring.h"

#include "app/form_helpers.h"
#include "app/tform1.h"
#include "db/errors.h"
#include "db/text_encoding.h"
#include "mail/companies.h"

#include <QLineEdit>

#include <map>

namespace app {

using form::q;

mail::CheckOptions MailCheckWiring::options() const
{
    mail::CheckOptions options;
    options.bounds = form_.mailCheckBounds;
    options.caFile = form_.mailCheckCaFile;
    return options;
}

void MailCheckWiring::run(mail::CheckDialog& dialog)
{
    dialog.onOutcome = [this](const mail::ResultRow& row) { form_.AddLog(mail::logLine(row)); };
    form_.runMailCheck(dialog);
}

void MailCheckWiring::checkEditors()
{
    mail::Company company;
    company.settings = mail::editorSettings(form_.editorValues());
    if (form_.focus_.has() && form_.ZQuery2.active() && form_.ZQuery2.recordCount() > 0) {
        company.entity = form_.focus_.entity();
        company.description = db::displayText(form_.ZQuery2.asText("_mpynaam"));
    }
    mail::CheckDialog dialog({std::move(company)}, options(), &form_);
    run(dialog);
}

void MailCheckWiring::checkTicked()
{
    // What the grid shows is what is checked.
    if (!form_.ZQuery2.active())
        throw db::DbError("No companies are loaded: press \"Get SMTP Settings\" and tick rows first");
    form_.writePendingEdits();  // a tick shown but not yet written counts too
    auto companies = mail::tickedCompanies(form_.ZQuery2);
    if (companies.empty()) {
        form_.showMessage(form::applicationTitleText(), "No company is ticked: tick rows in \"Update DB\" first.",
                          false);
        return;
    }
    mail::CheckDialog dialog(std::move(companies), options(), &form_);
    dialog.offerTickFailed([this, &dialog](const std::vector<std::int32_t>& entities) {
        bool ticked = false;
        form_.guarded([&] {
            tickOnly(entities);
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
    form_.runOperation(
        [&] {
            form_.writePendingEdits();  // else a tick not yet written would outlive it
            form_.DoSqlQuery(&form_.ZQuery3, mail::tickOnlyStatement(entities));
            form_.ZQuery2.refresh();
        },
        TForm1::Refill::IfOtherCompany);
    // The grid shows the companies just ticked: a find that hides one of them goes.
    if (form_.ticks().hidden > 0)
        form_.edtFind->clear();
}

void MailCheckWiring::offerCheck(editing::PreviewDialog& preview, const std::vector<editing::PlannedCompany>& planned)
{
    std::map<std::int32_t, const editing::PlannedCompany*> byEntity;
    for (const auto& company : planned)
        byEntity[company.entity] = &company;
    std::vector<mail::Company> companies;
    for (const auto& c : preview.preview().companies) {
        const auto it = byEntity.find(c.entity);
        if (it == byEntity.end() || !mail::changesServerSettings(c))
            continue;
        mail::Company company;
        company.entity = c.entity;
        company.description = c.description ? db::displayText(*c.description) : std::string();
        company.settings = mail::plannedSettings(it->second->settings);
        companies.push_back(std::move(company));
    }
    const int toCheck = int(companies.size());
    preview.offerCheck(
        [this, &preview, companies = std::move(companies)] {
            form_.guarded([&] {
                mail::CheckDialog dialog(companies, options(), &preview);
                dialog.setWindowTitle("Check New Settings");
                run(dialog);
                std::map<std::int32_t, editing::PreviewDialog::CheckOutcome> outcomes;
                for (const auto& row : dialog.rows())
                    if (row.entity && row.done)
                        outcomes[*row.entity] = {row.ok, mail::reportCells(row)[3]};
                preview.showCheckOutcomes(outcomes);
            });
        },
        toCheck);
    preview.confirmWrite = [this](const QString& question) { return form_.confirmWriteAnyway(question); };
}

}  // namespace app
