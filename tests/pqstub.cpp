// A stand-in for an old libpq (13.11): it loads, has the basic entry points,
// but none of the pipeline functions of libpq 14. Built with
// PQSTUB_NO_VERSION it also lacks PQlibVersion, like a client before 9.1;
// with PQSTUB_NONE it has no entry point of libpq at all; with PQSTUB_ALL
// every one the tool resolves, as version 16.4 (none of them does anything).
// PQSTUB_DEP makes the library that PQSTUB_NEEDS_DEP needs in order to load.
#include <cstddef>

#ifdef _WIN32
#define PQSTUB_EXPORT __declspec(dllexport)
#else
#define PQSTUB_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

#if defined(PQSTUB_DEP)
PQSTUB_EXPORT int pqstub_dep_value(void) { return 1; }
#elif defined(PQSTUB_NONE)
PQSTUB_EXPORT int pqstub_nothing_of_libpq(void) { return 0; }
#else
#if defined(PQSTUB_ALL)
PQSTUB_EXPORT int PQlibVersion(void) { return 160004; }
#elif !defined(PQSTUB_NO_VERSION)
PQSTUB_EXPORT int PQlibVersion(void) { return 130011; }
#endif
PQSTUB_EXPORT void* PQconnectdbParams(const char* const*, const char* const*, int) { return nullptr; }
PQSTUB_EXPORT int PQstatus(const void*) { return 1; }
PQSTUB_EXPORT char* PQerrorMessage(const void*) { return const_cast<char*>("stub"); }
PQSTUB_EXPORT void PQfinish(void*) {}
PQSTUB_EXPORT void* PQexec(void*, const char*) { return nullptr; }
PQSTUB_EXPORT void PQclear(void*) {}
#endif

#ifdef PQSTUB_NEEDS_DEP
int pqstub_dep_value(void);
PQSTUB_EXPORT int pqstub_uses_dep(void) { return pqstub_dep_value(); }
#endif

#ifdef PQSTUB_ALL
#define PQSTUB_NOOP(name) \
    PQSTUB_EXPORT int name(void) { return 0; }
PQSTUB_NOOP(PQresultStatus)
PQSTUB_NOOP(PQresultErrorMessage)
PQSTUB_NOOP(PQresultErrorField)
PQSTUB_NOOP(PQntuples)
PQSTUB_NOOP(PQnfields)
PQSTUB_NOOP(PQfname)
PQSTUB_NOOP(PQftype)
PQSTUB_NOOP(PQftable)
PQSTUB_NOOP(PQgetvalue)
PQSTUB_NOOP(PQgetisnull)
PQSTUB_NOOP(PQgetlength)
PQSTUB_NOOP(PQserverVersion)
PQSTUB_NOOP(PQparameterStatus)
PQSTUB_NOOP(PQsetNoticeProcessor)
PQSTUB_NOOP(PQenterPipelineMode)
PQSTUB_NOOP(PQexitPipelineMode)
PQSTUB_NOOP(PQpipelineSync)
PQSTUB_NOOP(PQsendQueryParams)
PQSTUB_NOOP(PQgetResult)
PQSTUB_NOOP(PQflush)
PQSTUB_NOOP(PQsetnonblocking)
PQSTUB_NOOP(PQsocket)
PQSTUB_NOOP(PQconsumeInput)
PQSTUB_NOOP(PQisBusy)
PQSTUB_NOOP(PQpipelineStatus)
PQSTUB_NOOP(PQtransactionStatus)
#endif

}
