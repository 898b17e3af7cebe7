#include "engine/postgresql/connect.h"

#include <vector>

namespace lspx {

namespace {

// Server settings that make every value's text the same whatever the server's
// defaults: ISO dates, UTC, floats that read back exactly, bytea in hex.
constexpr char kSessionSettings[] =
    "SET DateStyle = 'ISO, YMD'; SET IntervalStyle = 'postgres'; SET TimeZone = 'UTC'; "
    "SET extra_float_digits = 1; SET bytea_output = 'hex'; "
    "SET standard_conforming_strings = on; SET client_encoding = 'UTF8'";

void IgnoreNotice(void*, const char*) {}

}  // namespace

Status PgConnect(const PgSettings& settings, const std::string& profile,
                 const std::string& password, PGconn** connection) {
  *connection = nullptr;
  PGconn* pg = nullptr;
  std::string timeout = std::to_string(settings.connect_timeout);
  // Keyword parameters, never a connection string: no value can add another.
  // No password file: the password is the one given, or none.
  std::vector<const char*> keys = {"port",
                                   "dbname",
                                   "user",
                                   "password",
                                   "connect_timeout",
                                   "application_name",
                                   "client_encoding",
                                   "passfile"};
  std::vector<const char*> values = {settings.port.c_str(),
                                     settings.database.c_str(),
                                     profile.c_str(),
                                     password.c_str(),
                                     timeout.c_str(),
                                     "TRNBATCH",
                                     "UTF8",
                                     "/dev/null"};
  if (!settings.host.empty()) {
    keys.push_back("host");
    values.push_back(settings.host.c_str());
  }
  if (!settings.ssl_mode.empty()) {
    keys.push_back("sslmode");
    values.push_back(settings.ssl_mode.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  pg = PQconnectdbParams(keys.data(), values.data(), 0);
  // Whatever fails below, the connection goes with it.
  struct Finish {
    PGconn** connection;
    ~Finish() {
      if (*connection != nullptr) PQfinish(*connection);
    }
  } finish{&pg};
  if (pg == nullptr) {
    return Status::Failure(
        FailureKind::kSystem,
        settings.Where() + ": no memory to connect. Nothing was transferred.");
  }
  if (PQstatus(pg) != CONNECTION_OK) {
    std::string why = PgOneLine(PQerrorMessage(pg));
    if (PQconnectionNeedsPassword(pg) ||
        why.find("authentication failed") != std::string::npos) {
      // The same words for an unknown role and a wrong password.
      return Status::Failure(
          FailureKind::kSignOnRefused,
          "Sign-on to " + settings.Where() + " as profile " + profile +
              " was refused: the profile or its password is not valid. Check both; the "
              "server's administrator can set a new password for the role.");
    }
    return Status::Failure(
        FailureKind::kSystem,
        settings.Where() + " cannot be reached within ConnectTimeout = " + timeout +
            " seconds, or refused the connection: " + why +
            (why.empty() || why.back() != '?' ? "." : "") + " Nothing was transferred.");
  }
  PQsetNoticeProcessor(pg, IgnoreNotice, nullptr);
  std::string session = std::string(kSessionSettings) + "; SET lock_timeout = '" +
                        std::to_string(settings.lock_timeout) + "s'";
  PgResult result(PQexec(pg, session.c_str()));
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    return Status::Failure(FailureKind::kSystem,
                           settings.Where() + " did not take the session's settings: " +
                               PgReason(result.get(), pg) + ". Nothing was transferred.");
  }
  *connection = pg;
  pg = nullptr;
  return Status();
}

}  // namespace lspx
