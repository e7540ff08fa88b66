// A stand-in for an old libpq (13.11): it loads, has the basic entry points,
// but none of the pipeline functions of libpq 14. Built with
// PQSTUB_NO_VERSION it also lacks PQlibVersion, like a client before 9.1.
#include <cstddef>

extern "C" {

#ifndef PQSTUB_NO_VERSION
int PQlibVersion(void) { return 130011; }
#endif
void* PQconnectdbParams(const char* const*, const char* const*, int) { return nullptr; }
int PQstatus(const void*) { return 1; }
char* PQerrorMessage(const void*) { return const_cast<char*>("stub"); }
void PQfinish(void*) {}
void* PQexec(void*, const char*) { return nullptr; }
void PQclear(void*) {}

}
