#include "connection.h"

#include "dataset.h"
#include "errors.h"
#include "socket_wait.h"

#include <algorithm>
#include <array>
#include <exception>

namespace db {

namespace {

std::string trimmed(std::string s)
{
    auto blank = [](unsigned char c) { return c <= ' '; };
    while (!s.empty() && blank(s.back()))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(s[i]))
        ++i;
    return s.substr(i);
}

void ignoreNotice(void*, const char*) {}

bool isBlank(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' '; });
}

// Statement text handed to libpq before it is pushed out and the answers are
// read: about one socket buffer, so neither side's buffer fills up.
constexpr std::size_t kSendChunkBytes = 64 * 1024;
// Parse, Bind, Describe and Execute around each text.
constexpr std::size_t kMessageBytes = 40;
// Each wait on the socket is this short; libpq is asked again after it.
constexpr int kPollMs = 1000;

// The SQLSTATE of an error result; empty for none (libpq's own failures may have none).
std::string sqlStateOf(const PqApi& api, const PGresult* res)
{
    const char* state = res ? api.resultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    return state ? std::string(state) : std::string();
}

// A setting of the new session; on failure the link is closed and the server's words thrown.
void sessionSet(const PqApi& api, PGconn* c, const char* statement)
{
    Result r(&api, api.exec(c, statement));
    if (!r || api.resultStatus(r.get()) != PGRES_COMMAND_OK) {
        std::string msg = trimmed(r ? api.resultErrorMessage(r.get()) : api.errorMessage(c));
        Refusal refusal{sqlStateOf(api, r.get()), statement};
        r.reset();
        api.finish(c);
        throw DbError(std::string(kSqlErrorPrefix) + msg, false, -1, std::move(refusal));
    }
}

}  // namespace

ServerFamily protocolFamily(const std::string& p)
{
    static const std::array<const char*, 3> postgres{"postgresql", "postgresql-7", "postgresql-8"};
    for (const char* name : postgres)
        if (p == name)
            return ServerFamily::PostgreSQL;
    return ServerFamily::Unsupported;
}

Connection::Connection(std::string name) : name_(std::move(name)) {}

Connection::~Connection()
{
    // The owner is going away: no handler may reach its controls any more.
    afterConnect = nullptr;
    afterDisconnect = nullptr;
    for (Dataset* ds : datasets_)
        ds->connection_ = nullptr;
    if (conn_)
        api_->finish(conn_);
}

void Connection::connect()
{
    if (conn_)
        return;
    if (protocolFamily(protocol) != ServerFamily::PostgreSQL)
        throw DbError("Requested database driver was not found");
    const PqApi& api = loadPqLibrary(libraryNames);

    const std::string portText = port != 0 ? std::to_string(port) : libpqDefaults ? "" : "5432";
    const std::string connectTimeout = std::to_string(kConnectTimeoutSeconds);
    const std::string idle = std::to_string(kKeepaliveIdleSeconds);
    const std::string interval = std::to_string(kKeepaliveIntervalSeconds);
    const std::string count = std::to_string(kKeepaliveCount);
    const std::string userTimeout = std::to_string(kTcpUserTimeoutMs);
    // A startup option, so it neither runs as a statement nor shows in the log.
    const std::string options = "-c lock_timeout=" + std::to_string(lockTimeoutMs);
    // client_encoding given here outranks any role or database setting.
    const char* keys[] = {"host", "port", "user", "password", "dbname", "client_encoding", "connect_timeout",
                          "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                          "tcp_user_timeout", "options", "application_name", nullptr};
    const char* values[] = {hostName.c_str(), portText.c_str(), user.c_str(), password.c_str(), database.c_str(),
                            "UTF8", connectTimeout.c_str(), "1", idle.c_str(), interval.c_str(), count.c_str(),
                            userTimeout.c_str(), options.c_str(), applicationName.c_str(), nullptr};
    // libpq takes an empty value as not given. With expand_dbname a
    // connection string as the database overrides the host, port, user and
    // password before it, as in psql; the fixed settings after it override its.
    PGconn* c = api.connectdbParams(keys, values, libpqDefaults ? 1 : 0);
    if (!c)
        throw DbError("SQL Error: out of memory");
    if (api.status(c) != CONNECTION_OK) {
        std::string msg = trimmed(api.errorMessage(c));
        api.finish(c);
        throw DbError("SQL Error: " + msg);
    }
    api.setNoticeProcessor(c, ignoreNotice, nullptr);
    // A SQL_ASCII database stores bytes as they came, often Windows-1252 next
    // to UTF-8; asked for UTF8, the server refuses to hand over such a byte.
    // Taken as they are, they are shown decoded and go back unchanged.
    if (const char* enc = api.parameterStatus(c, "server_encoding"); enc && std::string(enc) == "SQL_ASCII")
        sessionSet(api, c, "SET client_encoding = 'SQL_ASCII'");
    // Values are quoted by doubling single quotes, which is only safe while
    // backslashes are ordinary characters in literals.
    if (const char* scs = api.parameterStatus(c, "standard_conforming_strings"); !scs || std::string(scs) != "on")
        sessionSet(api, c, "SET standard_conforming_strings = on");
    api_ = &api;
    conn_ = c;
    if (afterConnect)
        afterConnect();
}

void Connection::disconnect()
{
    if (!conn_)
        return;
    for (Dataset* ds : datasets_) {
        try {
            ds->close();
        } catch (...) {
            // one dataset's failure must not keep the others open
        }
    }
    api_->finish(conn_);
    conn_ = nullptr;
    if (afterDisconnect)
        afterDisconnect();
}

void Connection::bind(Dataset& ds)
{
    if (ds.connection_ == this)
        return;
    if (ds.connection_)
        ds.connection_->unbind(ds);
    ds.connection_ = this;
    datasets_.push_back(&ds);
}

void Connection::unbind(Dataset& ds)
{
    datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), &ds), datasets_.end());
    if (ds.connection_ == this)
        ds.connection_ = nullptr;
}

int Connection::serverVersion() const
{
    return conn_ ? api_->serverVersion(conn_) : 0;
}

std::string Connection::sessionUser() const
{
    const char* name = conn_ ? api_->parameterStatus(conn_, "session_authorization") : nullptr;
    return name ? std::string(name) : user;
}

void Connection::requireLink()
{
    if (!conn_)
        throw DbError("SQL Error: not connected");
    // An earlier request may have seen its answer and then the link break.
    if (api_->status(conn_) == CONNECTION_BAD)
        loseLink(trimmed(api_->errorMessage(conn_)));
}

void Connection::dropLink() noexcept
{
    if (!conn_)
        return;
    // The datasets keep their rows: the grid still shows what was read.
    api_->finish(conn_);
    conn_ = nullptr;
    try {
        if (afterDisconnect)
            afterDisconnect();
    } catch (...) {
        // the lost link is the failure worth telling
    }
}

void Connection::loseLink(const std::string& why)
{
    dropLink();
    throw DbError("The link to the server was lost (" + (why.empty() ? std::string("no reason given") : why)
                      + "). Nothing of the failed statement took effect.",
                  true);
}

void Connection::failRequest(const PGresult* res, const std::string& sql)
{
    // The link's message holds the server's last words (why it ended the
    // link) ahead of libpq's own; a result's holds only the latter.
    if (api_->status(conn_) == CONNECTION_BAD)
        loseLink(trimmed(api_->errorMessage(conn_)));
    std::string msg = trimmed(res ? api_->resultErrorMessage(res) : "");
    if (msg.empty())
        msg = trimmed(api_->errorMessage(conn_));
    throw DbError(std::string(kSqlErrorPrefix) + msg, false, -1, {sqlStateOf(*api_, res), sql});
}

Result Connection::exec(const std::string& sql)
{
    requireLink();
    Result r(api_, api_->exec(conn_, sql.c_str()));
    if (!r)
        failRequest(nullptr, sql);
    switch (api_->resultStatus(r.get())) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
        return r;
    default:
        failRequest(r.get(), sql);
    }
}

Result Connection::execPipeline(const std::vector<std::string>& statements,
                                const std::function<void(std::size_t)>& onResult)
{
    for (const auto& sql : statements)
        if (isBlank(sql))
            throw DbError("SQL Query is empty");
    if (statements.empty())
        return {};
    requireLink();
    const PqApi& pq = *api_;
    std::string refusal;  // the first error result's text
    std::string refusalState;
    auto libpqSays = [&](const char* otherwise) {
        std::string msg = trimmed(pq.errorMessage(conn_));
        return msg.empty() ? std::string(otherwise) : msg;
    };
    // The server's last words (why it ended the link) come as an error result
    // for the statement it was at; libpq's own words as the link's message.
    auto lost = [&](const char* otherwise) {
        std::string why = libpqSays(otherwise);
        if (!refusal.empty() && why.find(refusal) == std::string::npos)
            why = refusal + "\n" + why;
        loseLink(why);
    };
    if (pq.enterPipelineMode(conn_) != 1)
        failRequest(nullptr, {});
    // Whatever escapes below, the link must not stay in pipeline mode.
    struct Guard {
        Connection& c;
        bool armed = true;
        ~Guard()
        {
            if (armed)
                c.dropLink();
        }
    } guard{*this};
    if (pq.setnonblocking(conn_, 1) != 0)
        lost("the link cannot be made non-blocking");

    const std::size_t n = statements.size();
    std::size_t queued = 0;        // statements handed to libpq
    std::size_t current = 0;       // the statement whose result comes next
    bool currentAnswered = false;  // its result came, the null that ends it not yet
    bool syncQueued = false, synced = false, outputPending = false;
    int refused = -1;
    Result last;
    std::exception_ptr callbackError;

    while (!synced) {
        // Hand over about a buffer's worth, but none while libpq still holds
        // unsent data: its output buffer would grow without bound. After a
        // refusal the rest are not worth sending; the server would skip them.
        for (std::size_t bytes = 0; !syncQueued && !outputPending && bytes < kSendChunkBytes;) {
            if (queued < n && refused < 0) {
                const std::string& sql = statements[queued];
                if (pq.sendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 1)
                    lost("a statement could not be sent");
                bytes += sql.size() + kMessageBytes;
                ++queued;
            } else {
                if (pq.pipelineSync(conn_) != 1)
                    lost("the end of the pipeline could not be sent");
                syncQueued = true;
            }
        }
        const int flushed = pq.flush(conn_);
        if (flushed < 0)
            lost("sending failed");
        outputPending = flushed == 1;

        if (pq.consumeInput(conn_) != 1)
            lost("receiving failed");
        while (!synced && pq.isBusy(conn_) == 0) {
            PGresult* raw = pq.getResult(conn_);
            if (!raw) {
                if (!currentAnswered)
                    break;  // every statement handed over so far is answered
                ++current;
                currentAnswered = false;
                continue;
            }
            Result r(api_, raw);
            switch (pq.resultStatus(raw)) {
            case PGRES_PIPELINE_SYNC:
                synced = true;
                break;
            case PGRES_TUPLES_OK:
            case PGRES_COMMAND_OK:
            case PGRES_EMPTY_QUERY:
                currentAnswered = true;
                if (current + 1 == n)
                    last = std::move(r);
                if (onResult && !callbackError) {
                    try {
                        onResult(current);
                    } catch (...) {
                        callbackError = std::current_exception();
                    }
                }
                break;
            case PGRES_PIPELINE_ABORTED:
                currentAnswered = true;
                break;
            case PGRES_COPY_IN:
            case PGRES_COPY_OUT:
            case PGRES_COPY_BOTH:
                loseLink("COPY cannot run in a pipeline");
            default:
                currentAnswered = true;
                if (refused < 0) {
                    refused = static_cast<int>(current);
                    refusal = trimmed(pq.resultErrorMessage(raw));
                    refusalState = sqlStateOf(pq, raw);
                }
            }
        }
        // Also when an error result came first: the link is what failed.
        if (pq.status(conn_) == CONNECTION_BAD)
            lost("the server closed the link");
        if (synced || (!syncQueued && !outputPending))
            continue;

        // Wait for answers, or for room to send; a dead peer ends the wait
        // through the keepalives and the TCP user timeout.
        const int socket = pq.socket(conn_);
        if (socket < 0)
            lost("the link has no socket");
        const SocketWait wait = waitOnSocket(socket, outputPending, kPollMs);
        if (wait == SocketWait::Failed)
            lost("waiting on the link failed");
        if (wait == SocketWait::Closed)
            lost("the link's socket is closed");
    }

    if (pq.exitPipelineMode(conn_) != 1 || pq.setnonblocking(conn_, 0) != 0)
        lost("the link cannot leave pipeline mode");
    guard.armed = false;
    if (refused >= 0) {
        // A pipeline that opened a transaction of its own must not leave it open.
        if (pq.transactionStatus(conn_) != PQTRANS_IDLE) {
            Result r(api_, pq.exec(conn_, "rollback"));
            if (pq.status(conn_) == CONNECTION_BAD)
                lost("the server closed the link");
        }
        throw DbError(std::string(kSqlErrorPrefix) + refusal, false, refused,
                      {std::move(refusalState), statements[std::size_t(refused)]});
    }
    if (callbackError)
        std::rethrow_exception(callbackError);
    return last;
}

}  // namespace db
