#pragma once
#include "result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace db {

class Dataset;

enum class ServerFamily { Unsupported, PostgreSQL };

// Which client a protocol name selects; exact spelling, case included.
// Accepted names of other server families have no driver here.
ServerFamily protocolFamily(const std::string& protocol);

// Bounds on every wait for the server. A connect gives up after
// kConnectTimeoutSeconds; keepalives and the TCP user timeout notice a dead
// server or link within about kTcpUserTimeoutMs; a statement waits at most
// kLockTimeoutMs for a lock. There is no limit on a statement's own run time.
inline constexpr int kConnectTimeoutSeconds = 15;
inline constexpr int kKeepaliveIdleSeconds = 10;
inline constexpr int kKeepaliveIntervalSeconds = 5;
inline constexpr int kKeepaliveCount = 3;
inline constexpr int kTcpUserTimeoutMs = 15000;
inline constexpr int kLockTimeoutMs = 15000;
// How every session names itself to the server (pg_stat_activity).
inline constexpr const char* kApplicationName = "SMTP Settings";

// The one link to the server. Auto-commit, no transaction of its own.
class Connection {
public:
    explicit Connection(std::string name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& name() const { return name_; }

    std::string protocol = "postgresql";
    std::string hostName = "localhost";
    std::int32_t port = 5435;
    std::string database = "tq4_marrowdene";
    std::string user = "postgres";
    std::string password = "pinecrest";
    std::vector<std::string> libraryNames = defaultPqLibraryNames();
    // The session's lock_timeout, taken at the next connect; tests shorten it.
    int lockTimeoutMs = kLockTimeoutMs;
    // How the session names itself to the server.
    std::string applicationName = kApplicationName;
    // As libpq's own clients take their parameters: an empty host or user and
    // a port of 0 are left to libpq (PGHOST, PGPORT, PGUSER, its defaults),
    // and a database that is a connection string or postgresql:// URI is
    // taken whole. (An empty password is always left to libpq: PGPASSWORD,
    // ~/.pgpass.)
    bool libpqDefaults = false;

    std::function<void()> afterConnect;
    std::function<void()> afterDisconnect;

    // Every session runs with client_encoding UTF8 (SQL_ASCII on a SQL_ASCII
    // database: its bytes come as stored), the bounds above and its
    // application_name, none of them as a statement of ours.
    bool connected() const { return conn_ != nullptr; }
    void setConnected(bool value) { value ? connect() : disconnect(); }
    void connect();
    // Closes every bound dataset, in binding order, then the link.
    void disconnect();

    void bind(Dataset& dataset);
    void unbind(Dataset& dataset);

    // PQserverVersion of the live link, e.g. 150018; 0 when not connected.
    int serverVersion() const;
    // The user the server says the session runs as; `user` when not connected.
    std::string sessionUser() const;

    // Requests. A text the server refuses throws DbError "SQL Error: ..."
    // with the server's SQLSTATE and the text as sent (the runner puts its
    // shown form in place).
    // A broken link (the server died, the backend was ended, a restart) makes
    // the connection not connected and runs after-disconnect, but leaves the
    // bound datasets open on their rows; it throws DbError with linkLost():
    // "The link to the server was lost (<libpq's words>). Nothing of the
    // failed statement took effect."

    // One simple-query request; a text of several statements runs as one
    // transaction and gives the last one's result.
    Result exec(const std::string& sql);

    // Sends every statement in one pipeline ended by one sync, so the server
    // runs them as one transaction: all take effect or none. Sending and
    // receiving interleave without blocking, so no length of pipeline can
    // fill both socket buffers; each result is dropped once checked, except
    // the last statement's, which is returned. onResult(i) runs once statement
    // i's result has arrived; it must not use this connection (should it
    // throw, the pipeline still completes and the exception follows).
    // A blank statement throws "SQL Query is empty" before anything is sent;
    // no statements send nothing and give an empty Result.
    // Refused statement i: DbError "SQL Error: ..." with failedStatement() == i,
    // nothing took effect and the link is usable (out of pipeline mode, idle).
    // Any other failure drops the link as broken (linkLost()).
    Result execPipeline(const std::vector<std::string>& statements,
                        const std::function<void(std::size_t index)>& onResult = {});

private:
    void requireLink();
    // Throws the failure of a request: the server's words, SQLSTATE and `sql` when it refused.
    [[noreturn]] void failRequest(const PGresult* res, const std::string& sql);
    // Ends a broken link without closing the datasets, then throws.
    [[noreturn]] void loseLink(const std::string& why);
    void dropLink() noexcept;

    std::string name_;
    const PqApi* api_ = nullptr;
    PGconn* conn_ = nullptr;
    std::vector<Dataset*> datasets_;
};

}  // namespace db
