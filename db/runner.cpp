#include "runner.h"

#include "connection.h"
#include "dataset.h"
#include "errors.h"

namespace db {

namespace {

// Where a statement and its shown form differ: the secret as the server
// received it, and what shows in its place (the quotes of a literal undoubled).
struct Hidden {
    std::string secret, mask;
};

Hidden hiddenPart(const std::string& text, const std::string& shown)
{
    std::size_t front = 0;
    while (front < text.size() && front < shown.size() && text[front] == shown[front])
        ++front;
    std::size_t back = 0;
    while (back < text.size() - front && back < shown.size() - front
           && text[text.size() - 1 - back] == shown[shown.size() - 1 - back])
        ++back;
    auto unquoted = [](std::string part) {
        for (std::size_t at = 0; (at = part.find("''", at)) != std::string::npos; ++at)
            part.erase(at, 1);
        return part;
    };
    return {unquoted(text.substr(front, text.size() - front - back)),
            unquoted(shown.substr(front, shown.size() - front - back))};
}

// A refusal that quotes a statement's secret back (a row in its DETAIL) shows
// the mask there too.
[[noreturn]] void rethrowMasked(const DbError& e, const std::vector<std::string>& texts, const ShownAs& shown)
{
    std::string message = e.what();
    const int failed = texts.size() == 1 ? 0 : e.failedStatement();
    for (const auto& [index, form] : shown)
        if (int(index) == failed)
            if (const Hidden h = hiddenPart(texts[index], form); h.secret.size() >= 2)
                for (std::size_t at = 0; (at = message.find(h.secret, at)) != std::string::npos; at += h.mask.size())
                    message.replace(at, h.secret.size(), h.mask);
    throw DbError(message, e.linkLost(), e.failedStatement());
}

}  // namespace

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
    try {
        open(dataset);
    } catch (const DbError& e) {
        if (shown.empty())
            throw;
        rethrowMasked(e, texts, shown);
    }
    log_.statements(dataset.connection()->database + " : ", texts, shown);
}

}  // namespace db
