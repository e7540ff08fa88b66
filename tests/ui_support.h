#pragma once
// A real main window wired to the test cluster, with its boxes captured.
#include "app/config_store.h"
#include "app/tform1.h"
#include "db/errors.h"
#include "session_probe.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTableView>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

using Probe = editing::SessionProbe;

struct Box {
    std::string title, text;
    bool error;
};

// Forgets where the window connected last, as on a first start. (The test
// programs keep QSettings in a folder of their own.)
inline void forgetRememberedPlace()
{
    QSettings(app::settingsFormat(), QSettings::UserScope, "Marrowdene", "SMTP Settings").clear();
}

// Where a connection to the test server goes, as the log and the status label name it.
inline std::string placeOf(const std::string& database)
{
    return database + " (host 127.0.0.1, port " + std::to_string(testServer().port) + ")";
}

// The log's line for a connect to the test server.
inline std::string connectedTo(const std::string& database) { return "Connected To : " + placeOf(database); }

class FormUnderTest {
public:
    explicit FormUnderTest(const std::string& database)
        : form(std::make_unique<TForm1>())
    {
        form->showMessage = [this](const QString& t, const QString& m, bool e) {
            boxes.push_back({t.toStdString(), m.toStdString(), e});
        };
        // The write-back's preview answers "Write" unless a test says otherwise.
        form->runPreview = [this](app::PreviewDialog& dialog) {
            ++previewsShown;
            return onPreview ? onPreview(dialog) : true;
        };
        // No test expects another copy on its database unless it says so: a
        // stray question fails the test instead of waiting for a click.
        ownLoadQuestion = form->confirmLoadAnyway;
        form->confirmLoadAnyway = [](const QString& text) {
            ADD_FAILURE() << "asked to load over another copy's table: " << text.toStdString();
            return false;
        };
        configure(Probe::connection(form->session), database);
        form->edit1->setText("127.0.0.1");
        form->edit2->setText(QString::fromStdString(database));
        form->edit6->setText("postgres");
        form->edit7->setText("pinecrest");
        form->edit8->setText(QString::number(testServer().port));
        form->show();
    }
    TForm1* operator->() const { return form.get(); }
    TForm1& operator*() const { return *form; }

    // Texts of the log entries, without their time stamps.
    std::vector<std::string> logged() const
    {
        std::vector<std::string> out;
        for (const auto& e : form->session.activityLog().entries())
            out.push_back(e.substr(27));
        return out;
    }
    // Statements that ran, without the "<db> : " prefix, from entry `from` on.
    std::vector<std::string> statements(std::size_t from = 0) const
    {
        std::vector<std::string> out;
        const std::string prefix = form->session.place().database + " : ";
        const auto all = logged();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0)
                out.push_back(all[i].substr(prefix.size()));
        return out;
    }
    std::string lastError() const
    {
        for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
            if (it->error)
                return it->text;
        return "<no error box>";
    }
    void load()
    {
        form->cxButton1->click();
    }
    // Makes the dataset's `row` the grid's focused row, as a click on it would.
    void focusRow(int row, int column = 1)
    {
        form->v_query->setCurrentIndex(viewIndex(row, column));
    }
    // Where the grid shows the dataset's `row` (sorted or found), or nothing.
    QModelIndex viewIndex(int row, int column) const
    {
        return form->GridFilter1->mapFromSource(form->DataSource1->index(row, column));
    }
    // The grid's cell of a company.
    QModelIndex cellOf(int entity, int column) const { return viewIndex(rowOfEntity(entity), column); }
    int rowOfEntity(int entity) const
    {
        for (int r = 0; r < form->session.grid().recordCount(); ++r)
            if (form->session.grid().text(r, 0) == std::to_string(entity))
                return r;
        return -1;
    }

    std::unique_ptr<TForm1> form;
    std::vector<Box> boxes;
    int previewsShown = 0;
    std::function<bool(app::PreviewDialog&)> onPreview;
    // The window's own question before a load over another copy's table (a modal box).
    std::function<bool(const QString& text)> ownLoadQuestion;
};

}  // namespace testing_support
