#include "runner.h"

#include "connection.h"
#include "dataset.h"
#include "errors.h"

#include <algorithm>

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

// The shown form of statement `index`.
const std::string& shownForm(const std::vector<std::string>& texts, const ShownAs& shown, std::size_t index)
{
    for (const auto& [at, form] : shown)
        if (at == index)
            return form;
    return texts[index];
}

// A refusal that quotes a statement's secret back (a row in its DETAIL) shows
// the mask there too.
std::string maskedMessage(std::string message, const std::vector<std::string>& texts, const ShownAs& shown,
                          int failed)
{
    for (const auto& [index, form] : shown)
        if (int(index) == failed)
            if (const Hidden h = hiddenPart(texts[index], form); h.secret.size() >= 2)
                for (std::size_t at = 0; (at = message.find(h.secret, at)) != std::string::npos; at += h.mask.size())
                    message.replace(at, h.secret.size(), h.mask);
    return message;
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
    const std::string prefix = dataset.connection()->database + " : ";
    try {
        open(dataset);
    } catch (const DbError& e) {
        // The refused statement: one text, one of a batch, or a request of several texts as a whole.
        const int failed = texts.size() == 1 ? 0 : e.failedStatement();
        std::string message = maskedMessage(e.what(), texts, shown, failed);
        Refusal refusal{e.sqlState(), failed >= 0 && !e.statement().empty()
                                          ? shownForm(texts, shown, std::size_t(failed))
                                          : e.statement()};
        if (e.sqlState().empty() || e.linkLost())  // not the server's refusal: nothing ran to log
            throw DbError(message, e.linkLost(), e.failedStatement(), std::move(refusal));
        const std::string_view words = std::string_view(message).starts_with(kSqlErrorPrefix)
                                           ? std::string_view(message).substr(kSqlErrorPrefix.size())
                                           : std::string_view(message);
        // Those before it in its transaction ran, and were rolled back with it.
        const std::vector<std::string> rolledBack(texts.begin(), texts.begin() + std::max(failed, 0));
        log_.refused(prefix, rolledBack, shown, refusal, words);
        throw DbError(message, e.linkLost(), e.failedStatement(), std::move(refusal));
    }
    log_.statements(prefix, texts, shown);
}

}  // namespace db
