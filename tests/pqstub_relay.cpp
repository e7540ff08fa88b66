// POSIX only (dlopen of the real libpq): built on UNIX alone.
// A libpq that hands every call to the real one, except the call chosen with
// pqstub_fail_call(n): the n-th following PQsendQueryParams or PQpipelineSync
// (0 = the next) fails as a send does, returning 0 with nothing queued.
// pqstub_live_results() tells how many results handed out are not cleared yet.
#include <libpq-fe.h>

#include <dlfcn.h>

namespace {

// Opens the system's libpq.so.5 on the first call and keeps the handle for every later one;
// RTLD_LOCAL keeps its symbols out of the global scope, so names looked up globally still reach
// this relay's exports.
void* real()
{
    static void* handle = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// How many failable calls still pass before one fails; -1 means none is armed.
long callsBeforeFailure = -1;
// Results handed out by PQexec or PQgetResult minus those given to PQclear; a null result is
// counted on neither side.
long liveResults = 0;

PGresult* counted(PGresult* r)
{
    liveResults += r != nullptr;
    return r;
}

bool failNow()
{
    // With 2 armed, the first two calls see 2 and 1 and pass, the third sees 0, fails and leaves
    // -1, so every later call passes; a negative value is never decremented, because the && stops
    // before it.
    return callsBeforeFailure >= 0 && callsBeforeFailure-- == 0;
}

}  // namespace

// Each relay looks its real function up once, on its first call, and casts it to the type
// libpq-fe.h declares for that name.
#define RELAY(ret, name, params, args)                                                      \
    extern "C" ret name params                                                              \
    {                                                                                       \
        static const auto fn_ = reinterpret_cast<decltype(&::name)>(dlsym(real(), #name));  \
        return fn_ args;                                                                    \
    }

// These pass straight through: they neither count results nor fail.
RELAY(PGconn*, PQconnectdbParams, (const char* const* k, const char* const* v, int e), (k, v, e))
RELAY(ConnStatusType, PQstatus, (const PGconn* c), (c))
RELAY(char*, PQerrorMessage, (const PGconn* c), (c))
RELAY(void, PQfinish, (PGconn* c), (c))
RELAY(ExecStatusType, PQresultStatus, (const PGresult* r), (r))
RELAY(char*, PQresultErrorMessage, (const PGresult* r), (r))
RELAY(char*, PQresultErrorField, (const PGresult* r, int f), (r, f))
RELAY(int, PQntuples, (const PGresult* r), (r))
RELAY(int, PQnfields, (const PGresult* r), (r))
RELAY(char*, PQfname, (const PGresult* r, int f), (r, f))
RELAY(Oid, PQftype, (const PGresult* r, int f), (r, f))
RELAY(Oid, PQftable, (const PGresult* r, int f), (r, f))
RELAY(char*, PQgetvalue, (const PGresult* r, int t, int f), (r, t, f))
RELAY(int, PQgetisnull, (const PGresult* r, int t, int f), (r, t, f))
RELAY(int, PQgetlength, (const PGresult* r, int t, int f), (r, t, f))
RELAY(int, PQserverVersion, (const PGconn* c), (c))
RELAY(const char*, PQparameterStatus, (const PGconn* c, const char* p), (c, p))
RELAY(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn* c, PQnoticeProcessor p, void* a), (c, p, a))
RELAY(int, PQenterPipelineMode, (PGconn* c), (c))
RELAY(int, PQexitPipelineMode, (PGconn* c), (c))
RELAY(int, PQflush, (PGconn* c), (c))
RELAY(int, PQsetnonblocking, (PGconn* c, int a), (c, a))
RELAY(int, PQsocket, (const PGconn* c), (c))
RELAY(int, PQconsumeInput, (PGconn* c), (c))
RELAY(int, PQisBusy, (PGconn* c), (c))
RELAY(PGpipelineStatus, PQpipelineStatus, (const PGconn* c), (c))
RELAY(PGTransactionStatusType, PQtransactionStatus, (const PGconn* c), (c))
RELAY(int, PQlibVersion, (void), ())

extern "C" PGresult* PQexec(PGconn* c, const char* q)
{
    static const auto real_ = reinterpret_cast<decltype(&::PQexec)>(dlsym(real(), "PQexec"));
    return counted(real_(c, q));
}

extern "C" PGresult* PQgetResult(PGconn* c)
{
    static const auto real_ = reinterpret_cast<decltype(&::PQgetResult)>(dlsym(real(), "PQgetResult"));
    return counted(real_(c));
}

extern "C" void PQclear(PGresult* r)
{
    static const auto real_ = reinterpret_cast<decltype(&::PQclear)>(dlsym(real(), "PQclear"));
    // A null pointer leaves the count as it is, as counted() does for a null result.
    liveResults -= r != nullptr;
    real_(r);
}

extern "C" int PQsendQueryParams(PGconn* c, const char* q, int n, const Oid* t, const char* const* v, const int* l,
                                 const int* f, int r)
{
    static const auto real_ = reinterpret_cast<decltype(&::PQsendQueryParams)>(dlsym(real(), "PQsendQueryParams"));
    // A failing call never reaches the real libpq, so the connection has nothing queued and the
    // caller sees 0 as from a failed send.
    return failNow() ? 0 : real_(c, q, n, t, v, l, f, r);
}

extern "C" int PQpipelineSync(PGconn* c)
{
    static const auto real_ = reinterpret_cast<decltype(&::PQpipelineSync)>(dlsym(real(), "PQpipelineSync"));
    return failNow() ? 0 : real_(c);
}

extern "C" void pqstub_fail_call(long n)
{
    // 0 fails the next PQsendQueryParams or PQpipelineSync, whichever comes first, since the two
    // share one countdown; a negative value disarms it.
    callsBeforeFailure = n;
}

extern "C" long pqstub_live_results()
{
    return liveResults;
}
