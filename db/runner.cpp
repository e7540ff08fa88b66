#include "runner.h"

#include "connection.h"
#include "dataset.h"

namespace db {

void Runner::connectFor(Dataset& dataset)
{
    if (!dataset.connection())
        connection_.bind(dataset);
    Connection& conn = *dataset.connection();
    if (conn.connected())
        return;
    if (&conn == &connection_ && beforeConnect)
        beforeConnect();
    conn.connect();
}

void Runner::query(Dataset& dataset, const std::string& text, const std::string& shown)
{
    run(dataset, {text}, shown.empty() ? ShownAs{} : ShownAs{{0, shown}}, [&](Dataset& d) {
        d.sql = text;
        d.open();
    });
}

void Runner::batch(Dataset& dataset, const std::vector<std::string>& texts,
                   const std::function<void(std::size_t)>& onResult, const ShownAs& shown)
{
    run(dataset, texts, shown, [&](Dataset& d) { d.openBatch(texts, onResult); });
}

void Runner::script(Dataset& dataset, const std::vector<std::string>& texts)
{
    run(dataset, texts, {}, [&](Dataset& d) { d.openScript(texts); });
}

void Runner::run(Dataset& dataset, const std::vector<std::string>& texts, const ShownAs& shown,
                 const std::function<void(Dataset&)>& open)
{
    connectFor(dataset);
    if (texts.empty())
        return;
    dataset.close();
    open(dataset);
    log_.statements(dataset.connection()->database + " : ", texts, shown);
}

}  // namespace db
