/*
 * Finds a PostgreSQL client library at run time, taking the first of a list of file names that
 * loads and exports every needed entry point, and fills a PqApi table with those entry points. The
 * default list depends on the platform and puts the versioned file name first. resolveAll checks
 * PQconnectdbParams first, then the pipeline functions, so that an older libpq can be told apart
 * from a library that is not libpq, and then the rest. Loaded tables are cached by file name and
 * kept for the life of the process. When no name works, the first real problem found is thrown
 * rather than a generic not-found message.
 */
#include "pq_library.h"

#include "errors.h"
#include "shared_library.h"

#include <map>
#include <memory>

namespace db {

const std::vector<std::string>& defaultPqLibraryNames()
{
#if defined(_WIN32)
    static const std::vector<std::string> names{"libpq.dll"};
#elif defined(__APPLE__)
    static const std::vector<std::string> names{"libpq.5.dylib", "libpq.dylib"};
#else
    static const std::vector<std::string> names{"libpq.so.5", "libpq.so"};
#endif
    return names;
}

namespace {

template <typename F>
bool resolve(void* handle, const char* symbol, F& slot)
{
    // The loader gives an untyped address, which is cast to the exact libpq function type of the
    // slot. A missing symbol leaves the slot null.
    slot = reinterpret_cast<F>(librarySymbol(handle, symbol));
    return slot != nullptr;
}

// 130011 -> "13.11"; before version 10 three parts: 90624 -> "9.6.24".
std::string versionText(int v)
{
    // From version 10 on, a version is major*10000+minor, so 150018 gives "15.18".
    if (v >= 100000)
        return std::to_string(v / 10000) + "." + std::to_string(v % 10000);
    return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." + std::to_string(v % 100);
}

// Empty when every entry point is there, else why the library is refused.
std::string resolveAll(void* h, PqApi& a, const std::string& name)
{
    const std::string notPq = "The dynamic library " + name + " is not a PostgreSQL client library (";
    if (!resolve(h, "PQconnectdbParams", a.connectdbParams))
        return notPq + "PQconnectdbParams is missing)";
    // Pipeline mode came with libpq 14.
    if (!resolve(h, "PQenterPipelineMode", a.enterPipelineMode) || !resolve(h, "PQexitPipelineMode", a.exitPipelineMode)
        || !resolve(h, "PQpipelineSync", a.pipelineSync) || !resolve(h, "PQpipelineStatus", a.pipelineStatus)) {
        // PQlibVersion is resolved here on its own, so that the refusal can name the version
        // found.
        if (!resolve(h, "PQlibVersion", a.libVersion))
            return "libpq 14 or later is needed (found an older version)";
        return "libpq 14 or later is needed (found version " + versionText(a.libVersion()) + ")";
    }
    // Every resolve runs while the array is built, in list order, and the loop then reports the
    // first missing symbol in that same order.
    const struct {
        const char* symbol;
        bool found;
    } rest[] = {
        {"PQstatus", resolve(h, "PQstatus", a.status)},
        {"PQerrorMessage", resolve(h, "PQerrorMessage", a.errorMessage)},
        {"PQfinish", resolve(h, "PQfinish", a.finish)},
        {"PQexec", resolve(h, "PQexec", a.exec)},
        {"PQresultStatus", resolve(h, "PQresultStatus", a.resultStatus)},
        {"PQresultErrorMessage", resolve(h, "PQresultErrorMessage", a.resultErrorMessage)},
        {"PQresultErrorField", resolve(h, "PQresultErrorField", a.resultErrorField)},
        {"PQclear", resolve(h, "PQclear", a.clear)},
        {"PQntuples", resolve(h, "PQntuples", a.ntuples)},
        {"PQnfields", resolve(h, "PQnfields", a.nfields)},
        {"PQfname", resolve(h, "PQfname", a.fname)},
        {"PQftype", resolve(h, "PQftype", a.ftype)},
        {"PQftable", resolve(h, "PQftable", a.ftable)},
        {"PQgetvalue", resolve(h, "PQgetvalue", a.getvalue)},
        {"PQgetisnull", resolve(h, "PQgetisnull", a.getisnull)},
        {"PQgetlength", resolve(h, "PQgetlength", a.getlength)},
        {"PQserverVersion", resolve(h, "PQserverVersion", a.serverVersion)},
        {"PQparameterStatus", resolve(h, "PQparameterStatus", a.parameterStatus)},
        {"PQsetNoticeProcessor", resolve(h, "PQsetNoticeProcessor", a.setNoticeProcessor)},
        {"PQsendQueryParams", resolve(h, "PQsendQueryParams", a.sendQueryParams)},
        {"PQgetResult", resolve(h, "PQgetResult", a.getResult)},
        {"PQflush", resolve(h, "PQflush", a.flush)},
        {"PQsetnonblocking", resolve(h, "PQsetnonblocking", a.setnonblocking)},
        {"PQsocket", resolve(h, "PQsocket", a.socket)},
        {"PQconsumeInput", resolve(h, "PQconsumeInput", a.consumeInput)},
        {"PQisBusy", resolve(h, "PQisBusy", a.isBusy)},
        {"PQtransactionStatus", resolve(h, "PQtransactionStatus", a.transactionStatus)},
        {"PQlibVersion", resolve(h, "PQlibVersion", a.libVersion)},
    };
    for (const auto& entry : rest)
        if (!entry.found)
            return notPq + entry.symbol + " is missing)";
    return {};
}

}  // namespace

const PqApi& loadPqLibrary(const std::vector<std::string>& names)
{
    // One table per file name, with the library it came from; never unloaded
    // nor freed, even at exit: results and links may outlive any caller.
    struct Loaded {
        std::unique_ptr<PqApi> api;
        void* handle;
    };
    // The map sits on the heap behind a reference, so no destructor runs at exit and every
    // returned PqApi& stays valid.
    static auto& loaded = *new std::map<std::string, Loaded>;
    std::string firstProblem;
    for (const auto& name : names) {
        // A name loaded on an earlier call is returned without reopening it. Names ahead of it in
        // the list are still tried again first.
        if (auto it = loaded.find(name); it != loaded.end())
            return *it->second.api;
        LibraryLoadFailure failure;
        void* handle = openLibrary(name, failure);
        if (!handle) {
            // A missing file is passed over; any other failure to load is worth telling.
            if (firstProblem.empty() && !failure.missing)
                firstProblem = "The dynamic library " + name + " cannot be loaded: " + failure.reason;
            continue;
        }
        auto api = std::make_unique<PqApi>();
        if (std::string problem = resolveAll(handle, *api, name); !problem.empty()) {
            // A refused library is closed at once and its partly filled table is discarded.
            closeLibrary(handle);
            if (firstProblem.empty())
                firstProblem = std::move(problem);
            continue;
        }
        return *loaded.emplace(name, Loaded{std::move(api), handle}).first->second.api;
    }
    // For example, with {"libpq.so.5", "libpq.so"}, where the first file is missing and the second
    // is an old libpq, the version message is thrown and not the "None of the dynamic libraries"
    // message.
    if (!firstProblem.empty())
        throw DbError(firstProblem);
    std::string list;
    for (const auto& name : names)
        list += (list.empty() ? "" : ", ") + name;
    throw DbError("None of the dynamic libraries can be found: " + list);
}

}  // namespace db
