// libpq, the PostgreSQL client library, opened on the first connection to a server rather than
// linked: with its Kerberos, LDAP and TLS libraries it is a large part of a program's start-up,
// and programs that only read SQLCipher files never need it. Internal to platform_db.
#pragma once

#include <libpq-fe.h>
#include <string>

namespace platform::db::detail {

// The libpq functions this library calls, named as libpq names them.
#define PLATFORM_DB_LIBPQ_FUNCTIONS(X)                                                             \
    X(PQcancel)                                                                                    \
    X(PQclear)                                                                                     \
    X(PQcmdStatus)                                                                                 \
    X(PQcmdTuples)                                                                                 \
    X(PQconnectdbParams)                                                                           \
    X(PQconninfoFree)                                                                              \
    X(PQconninfoParse)                                                                             \
    X(PQdescribePrepared)                                                                          \
    X(PQerrorMessage)                                                                              \
    X(PQexec)                                                                                      \
    X(PQexecParams)                                                                                \
    X(PQexecPrepared)                                                                              \
    X(PQfinish)                                                                                    \
    X(PQfname)                                                                                     \
    X(PQfreeCancel)                                                                                \
    X(PQfreemem)                                                                                   \
    X(PQftable)                                                                                    \
    X(PQftablecol)                                                                                 \
    X(PQftype)                                                                                     \
    X(PQgetCancel)                                                                                 \
    X(PQgetResult)                                                                                 \
    X(PQgetisnull)                                                                                 \
    X(PQgetlength)                                                                                 \
    X(PQgetvalue)                                                                                  \
    X(PQnfields)                                                                                   \
    X(PQnparams)                                                                                   \
    X(PQntuples)                                                                                   \
    X(PQparameterStatus)                                                                           \
    X(PQprepare)                                                                                   \
    X(PQresultErrorField)                                                                          \
    X(PQresultErrorMessage)                                                                        \
    X(PQresultStatus)                                                                              \
    X(PQsendQueryParams)                                                                           \
    X(PQsetNoticeProcessor)                                                                        \
    X(PQsetSingleRowMode)                                                                          \
    X(PQstatus)                                                                                    \
    X(PQtransactionStatus)

// One pointer for each function in the list above, under the function's own name, so a call reads
// like plain libpq: pq().PQclear(result). load() fills the table once through dlsym and it is
// const from then on. A pointer stays null when the library did not open or lacks that function.
// After a missing function load() still resolves the rest, so the table can be partly filled; an
// empty text from loadLibpq() is the only sign that every pointer can be called.
// openPostgresSession makes that check before its first use of pq().
struct LibpqFunctions {
// The type comes from the declaration in libpq-fe.h, so a pointer cannot disagree with the header
// about its signature. For PQclear this gives a member PQclear of type void (*)(PGresult*),
// starting as null. decltype does not evaluate its operand, so naming the function here creates no
// link-time need for libpq. The leading :: picks libpq's global function rather than the member of
// the same name.
#define PLATFORM_DB_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    // load() expands the same list to look the names up, so a function added there gets both its
    // member and its lookup, and the two cannot drift apart. Each added name is also a demand on
    // the installed library: if it is absent, loadLibpq() reports a failure and no server
    // connection is opened, even if that function would never be called.
    PLATFORM_DB_LIBPQ_FUNCTIONS(PLATFORM_DB_LIBPQ_MEMBER)
#undef PLATFORM_DB_LIBPQ_MEMBER
};

// Opens libpq once per process. Empty when it is there with every function, else why not.
std::string loadLibpq();

// The functions; only after loadLibpq() succeeded.
const LibpqFunctions& pq();

} // namespace platform::db::detail
