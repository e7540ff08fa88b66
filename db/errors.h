#pragma once
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace db {

// What comes before the client library's words when the server refuses a text.
inline constexpr std::string_view kSqlErrorPrefix = "SQL Error: ";

// What the server answered to a statement it refused.
struct Refusal {
    std::string sqlState;   // its SQLSTATE ("23514"); empty when no server answered
    std::string statement;  // as shown: a secret the tool put into it masked
};

// Every failure of the database access and of dataset reads; the message is
// what the user is shown.
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    DbError(const std::string& message, bool linkLost, int failedStatement = -1, Refusal refusal = {})
        : std::runtime_error(message), linkLost_(linkLost), failedStatement_(failedStatement),
          refusal_(std::move(refusal))
    {
    }
    // The same failure told in more words: where it stopped, what was left undone.
    DbError(const std::string& message, const DbError& cause)
        : std::runtime_error(message), linkLost_(cause.linkLost_), failedStatement_(cause.failedStatement_),
          refusal_(cause.refusal_)
    {
    }

    // The link to the server broke; the connection now counts as not connected.
    bool linkLost() const { return linkLost_; }
    // In a pipeline: index of the statement the server refused; -1 otherwise.
    int failedStatement() const { return failedStatement_; }
    // The server's SQLSTATE for a statement it refused; empty for any other failure.
    const std::string& sqlState() const { return refusal_.sqlState; }
    // The refused statement (the whole text of a request of several), as shown.
    const std::string& statement() const { return refusal_.statement; }
    const Refusal& refusal() const { return refusal_; }

private:
    bool linkLost_ = false;
    int failedStatement_ = -1;
    Refusal refusal_;
};

}  // namespace db
