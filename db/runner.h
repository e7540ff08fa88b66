#pragma once
// The statement runner: every text an operation composes reaches the server
// through it. It connects on demand, runs the text, and only after the server
// took it logs it, one entry per statement; a text the server refuses is
// logged as refused, after those of its transaction that were rolled back.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {

class Connection;
class Dataset;

// A statement as sent, and as it is shown (logged, quoted in a message) where
// that differs: a secret the tool put into it replaced by a mask.
struct Statement {
    std::string text;
    std::string shown;  // empty: as sent
    const std::string& display() const { return shown.empty() ? text : shown; }
};

// The shown forms of some of a list of statements: (index, text), in index order.
using ShownAs = std::vector<std::pair<std::size_t, std::string>>;

struct Refusal;

// Where the runner tells what took effect, and what the server refused.
class StatementLog {
public:
    virtual ~StatementLog() = default;
    // One entry per text, each after `prefix` ("<database> : "), in its shown form.
    virtual void statements(std::string_view prefix, const std::vector<std::string>& texts,
                            const ShownAs& shown = {}) = 0;
    // A refused statement (refusal.statement, shown), with the server's
    // words; first the statements of its transaction that ran before it and
    // were rolled back with it (`rolledBack`, shown as `shown` says).
    virtual void refused(std::string_view prefix, const std::vector<std::string>& rolledBack, const ShownAs& shown,
                         const Refusal& refusal, std::string_view message) = 0;
};

class Runner {
public:
    Runner(Connection& connection, StatementLog& log) : connection_(connection), log_(log) {}

    Connection& connection() const { return connection_; }

    // Runs before a connect on demand, so the connection can take its place first.
    std::function<void()> beforeConnect;

    // One text (of one or more statements) on the dataset, which takes its result.
    void query(Dataset& dataset, const std::string& text, const std::string& shown = {});
    // Single statements that take effect together or not at all, in one
    // round trip; onResult(i) runs as statement i's result arrives.
    void batch(Dataset& dataset, const std::vector<std::string>& texts,
               const std::function<void(std::size_t)>& onResult = {}, const ShownAs& shown = {});
    // Texts that need no answer before the next one, sent as one request (one
    // transaction); the dataset takes the last one's result.
    void script(Dataset& dataset, const std::vector<std::string>& texts);

    // Connects on demand; a dataset bound to no connection is bound to this one.
    void connectFor(Dataset& dataset);

private:
    void run(Dataset& dataset, const std::vector<std::string>& texts, const ShownAs& shown,
             const std::function<void(Dataset&)>& open);

    Connection& connection_;
    StatementLog& log_;
};

}  // namespace db
