#pragma once
#include <stdexcept>
#include <string>

namespace db {

// Every failure of the database access and of dataset reads; the message is
// what the user is shown.
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    DbError(const std::string& message, bool linkLost, int failedStatement = -1)
        : std::runtime_error(message), linkLost_(linkLost), failedStatement_(failedStatement)
    {
    }

    // The link to the server broke; the connection now counts as not connected.
    bool linkLost() const { return linkLost_; }
    // In a pipeline: index of the statement the server refused; -1 otherwise.
    int failedStatement() const { return failedStatement_; }

private:
    bool linkLost_ = false;
    int failedStatement_ = -1;
};

}  // namespace db
