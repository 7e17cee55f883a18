// libpq, PostgreSQL's client library, loaded when the first PostgreSQL bank is opened rather than
// linked: a dealer with an SQLite bank, or none, neither needs libpq installed nor carries it (and
// the libraries it pulls in) in memory.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace bank {

// Every libpq function the bank calls.
// clang-format off
#define VELDRA_LIBPQ_FUNCTIONS(X)                                                           \
  X(PQbackendPID) X(PQclear) X(PQconnectPoll) X(PQconnectStartParams) X(PQconninfoFree)     \
  X(PQconninfoParse) X(PQconsumeInput) X(PQerrorMessage) X(PQfinish) X(PQflush)             \
  X(PQfreemem) X(PQgetResult) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQisBusy)       \
  X(PQnfields) X(PQntuples) X(PQresultErrorField) X(PQresultErrorMessage)                   \
  X(PQresultStatus) X(PQsendQueryParams) X(PQsetNoticeProcessor) X(PQsetnonblocking)        \
  X(PQsocket) X(PQstatus) X(PQtransactionStatus)
// clang-format on

// The functions, each under its libpq name: `pq.PQfinish(conn)`.
struct Libpq {
#define VELDRA_LIBPQ_POINTER(name) decltype(&::name) name = nullptr;
  VELDRA_LIBPQ_FUNCTIONS(VELDRA_LIBPQ_POINTER)
#undef VELDRA_LIBPQ_POINTER
};

// libpq (libpq.so.5, Debian's libpq5), loaded at the first call and kept for the run. nullptr,
// with the reason in *error, when it cannot be loaded or lacks a function.
const Libpq* LoadLibpq(std::string* error);

}  // namespace bank
