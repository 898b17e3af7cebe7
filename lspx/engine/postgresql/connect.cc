#include "engine/postgresql/connect.h"

#include <chrono>
#include <memory>

#include "engine/platform/secret.h"
#include "engine/platform/socket.h"
#include "engine/postgresql/library.h"
#include "engine/postgresql/watch.h"

namespace lspx {

namespace {

// Server settings that make every value's text the same whatever the server's
// defaults: ISO dates, UTC, floats that read back exactly, bytea in hex.
constexpr const char* kFixedSettings[] = {
    "DateStyle = 'ISO, YMD'",   "IntervalStyle = 'postgres'",
    "TimeZone = 'UTC'",         "extra_float_digits = 1",
    "bytea_output = 'hex'",     "standard_conforming_strings = on",
    "client_encoding = 'UTF8'",
};

// Every setting the engine relies on, each as `set` (SET or SET LOCAL) of its own,
// the waits bounded by the request's timeouts.
std::string Settings(const PgSettings& settings, const char* set) {
  std::string sql;
  for (const char* fixed : kFixedSettings) sql += std::string(set) + fixed + "; ";
  return sql + set + "lock_timeout = '" + std::to_string(settings.lock_timeout) + "s'; " +
         set + "statement_timeout = '" + std::to_string(settings.statement_timeout) +
         "s'";
}

void IgnoreNotice(void*, const char*) {}

using Clock = std::chrono::steady_clock;

// Drives libpq's connect to its end within `deadline`, whatever the number of
// hosts and addresses it tries. False when the time ran out.
bool ConnectBy(PGconn* pg, Clock::time_point deadline) {
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    SocketWait ready = WaitForSocket(PQsocket(pg), state != PGRES_POLLING_READING,
                                     static_cast<int>(left.count()));
    if (ready == SocketWait::kTimedOut) return false;
    if (ready == SocketWait::kFailed) return true;  // libpq's next step reports it
    if (ready == SocketWait::kReady) state = PQconnectPoll(pg);
  }
  return true;
}

Status Refused(const PgSettings& settings, const std::string& profile,
               const std::string& why) {
  return Status::Failure(
      FailureKind::kSignOnRefused,
      "Sign-on to " + settings.Where() + " as profile " + profile + " was refused" + why);
}

// For a list, the hosts that libpq tried, each with its reason, as a sentence of
// its own; a request of one host names it already.
std::string HostsTried(const PgSettings& settings, const std::string& why) {
  if (!settings.HostList() || why.empty()) return "";
  return " The hosts tried: " + why + (why.back() != '?' ? "." : "");
}

// Whether a server refused the sign-on itself (the profile, its password, the
// database, the way it asks for the password): no other host of a list is tried
// then, as libpq tries none.
bool RefusedByServer(const PgSettings& settings, const std::string& why,
                     bool needs_password) {
  return needs_password || why.find("authentication failed") != std::string::npos ||
         why.find("database \"" + settings.database + "\" does not exist") !=
             std::string::npos ||
         why.find("channel binding") != std::string::npos ||
         why.find("authentication method requirement") != std::string::npos;
}

// Why a connect failed, in words that blame what is at fault: `why`, libpq's
// reasons for every host tried, in one line.
Status ConnectFailure(const PgSettings& settings, const std::string& profile,
                      const std::string& why, bool needs_password) {
  if (needs_password || why.find("authentication failed") != std::string::npos) {
    // The same words for an unknown role and a wrong password.
    return Refused(settings, profile,
                   ": the profile or its password is not valid. Check both; the "
                   "server's administrator can set a new password for the role." +
                       HostsTried(settings, why));
  }
  if (why.find("database \"" + settings.database + "\" does not exist") !=
      std::string::npos) {
    return Status::Failure(FailureKind::kSystem,
                           settings.Server() + " has no database " + settings.database +
                               "; check Database in the request." +
                               HostsTried(settings, why) + " Nothing was transferred.");
  }
  // libpq refused the server's way of asking for the password (require_auth), or
  // the channel binding that stands in for it.
  if (why.find("channel binding") != std::string::npos ||
      why.find("authentication method requirement") != std::string::npos) {
    return Refused(
        settings, profile,
        " before the password was sent: the server asked for it in a way "
        "that Authentication = " +
            settings.authentication + " does not allow (libpq: " + why +
            "). Use a server that takes SCRAM passwords" +
            (LibpqHoldsAuthentication() ? "" : " over TLS (SSLMode = require)") +
            ", or name the server's way in Authentication on purpose.");
  }
  // libpq names each host it tried with its reason, those of a session that
  // TargetSessionAttrs does not take too.
  bool untaken = why.find("session is read-only") != std::string::npos ||
                 why.find("session is not read-only") != std::string::npos ||
                 why.find("hot standby mode") != std::string::npos;
  return Status::Failure(
      FailureKind::kSystem,
      settings.Where() + " cannot be reached within ConnectTimeout = " +
          std::to_string(settings.connect_timeout) +
          " seconds, or refused the connection: " + why +
          (why.empty() || why.back() != '?' ? "." : "") +
          (untaken ? " No host gave a session as TargetSessionAttrs = " +
                         settings.target_session_attrs + " asks."
                   : "") +
          " Nothing was transferred.");
}

// libpq's reasons for a connect whose time ran out, with the host it waited for.
std::string Unanswered(PGconn* pg) {
  std::string before = PgOneLine(PQerrorMessage(pg));
  const std::string begun = "failed:";
  if (before.size() >= begun.size() &&
      before.compare(before.size() - begun.size(), begun.size(), begun) == 0) {
    // libpq has begun the line of the host it waits for.
    return before + " no answer in the time left";
  }
  const char* host = PQhost(pg);
  const char* port = PQport(pg);
  return (before.empty() ? "" : before + "; ") + "host " + (host != nullptr ? host : "") +
         ", port " + (port != nullptr ? port : "") + " gave no answer in the time left";
}

// The time ran out; for a list, `tried` holds the hosts tried with libpq's reasons,
// the one that gave no answer last.
Status NoAnswer(const PgSettings& settings, const std::string& tried) {
  return Status::Failure(FailureKind::kSystem,
                         settings.Where() + " did not answer within ConnectTimeout = " +
                             std::to_string(settings.connect_timeout) + " seconds" +
                             (settings.HostList() ? ": " + tried : "") +
                             ". Nothing was transferred.");
}

// Finishes the connection it holds, whatever fails before it is handed on.
struct Finish {
  void operator()(PGconn* pg) const { PQfinish(pg); }
};
using Connection = std::unique_ptr<PGconn, Finish>;

// libpq would take an empty profile from elsewhere (PGUSER, the login name).
Status RefuseEmptyCredentials(const PgSettings& settings, const std::string& profile,
                              const std::string& password) {
  if (profile.empty()) {
    return Status::Failure(FailureKind::kSignOnRefused,
                           "Sign-on to " + settings.Where() +
                               " was refused before connecting: the profile is empty; "
                               "give the role's name.");
  }
  if (password.empty()) {
    return Refused(
        settings, profile,
        " before connecting: the password is empty; give the role's password.");
  }
  return Status();
}

// One connect, as libpq makes it for `settings`, driven until `by`. Null when
// libpq had no memory for it; *in_time false when the time ran out first.
Connection Attempt(const PgSettings& settings, const std::string& profile,
                   const std::string& password, Clock::time_point by, bool* in_time) {
  auto parameters =
      PgConnectParameters(settings, profile, password, LibpqHoldsAuthentication());
  std::vector<const char*> keys, values;
  for (const auto& [key, value] : parameters) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  Connection started(PQconnectStartParams(keys.data(), values.data(), 0));
  // libpq keeps its own copy of each parameter.
  for (auto& [key, value] : parameters) {
    if (key == "password") Forget(&value);
  }
  *in_time = started == nullptr || PQstatus(started.get()) == CONNECTION_BAD ||
             ConnectBy(started.get(), by);
  return started;
}

Status NoMemory(const PgSettings& settings) {
  return Status::Failure(
      FailureKind::kSystem,
      settings.Where() + ": no memory to connect. Nothing was transferred.");
}

// One host: libpq's connect, bounded by ConnectTimeout as a whole (libpq's own
// connect_timeout would bound each address of a name anew).
Status ReachHost(const PgSettings& settings, const std::string& profile,
                 const std::string& password, Connection* pg) {
  bool in_time = false;
  Connection started =
      Attempt(settings, profile, password,
              Clock::now() + std::chrono::seconds(settings.connect_timeout), &in_time);
  if (started == nullptr) return NoMemory(settings);
  if (!in_time) return NoAnswer(settings, "");
  if (PQstatus(started.get()) != CONNECTION_OK) {
    return ConnectFailure(settings, profile, PgOneLine(PQerrorMessage(started.get())),
                          PQconnectionNeedsPassword(started.get()));
  }
  *pg = std::move(started);
  return Status();
}

// A list: each host in turn, on its own, with an equal share of the time left, so
// that one that never answers (a machine gone, behind a firewall that drops) does
// not keep the others from being tried. prefer-standby looks for a standby among
// them all first, then takes any, as libpq does.
Status ReachList(const PgSettings& settings, const std::string& profile,
                 const std::string& password, Connection* pg) {
  bool prefer = settings.target_session_attrs == "prefer-standby";
  std::vector<PgSettings> attempts;
  for (const char* attrs : {"standby", "any"}) {
    for (PgSettings& one : settings.EachHost()) {
      if (prefer) one.target_session_attrs = attrs;
      attempts.push_back(std::move(one));
    }
    if (!prefer) break;  // one pass over the hosts
  }
  Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(settings.connect_timeout);
  std::string tried;  // libpq's reasons, host after host
  for (size_t i = 0; i < attempts.size(); ++i) {
    // No host is begun once the time is out: libpq would look its name up first.
    if (i > 0 && Clock::now() >= deadline) return NoAnswer(settings, tried);
    Clock::time_point by =
        Clock::now() + (deadline - Clock::now()) / (attempts.size() - i);
    bool in_time = false;
    Connection started = Attempt(attempts[i], profile, password, by, &in_time);
    if (started == nullptr) return NoMemory(settings);
    if (in_time && PQstatus(started.get()) == CONNECTION_OK) {
      PgNameServer(started.get(), attempts[i].Server());
      *pg = std::move(started);
      return Status();
    }
    std::string why =
        in_time ? PgOneLine(PQerrorMessage(started.get())) : Unanswered(started.get());
    tried += (tried.empty() ? "" : " ") + why;
    if (!in_time && i + 1 == attempts.size()) return NoAnswer(settings, tried);
    bool needs_password = PQconnectionNeedsPassword(started.get());
    if (in_time && RefusedByServer(settings, why, needs_password)) {
      return ConnectFailure(settings, profile, tried, needs_password);
    }
  }
  return ConnectFailure(settings, profile, tried, false);
}

// Connects and signs on within ConnectTimeout. On success *pg holds the connection;
// on failure it holds none.
Status Reach(const PgSettings& settings, const std::string& profile,
             const std::string& password, Connection* pg) {
  if (settings.HostList()) return ReachList(settings, profile, password, pg);
  return ReachHost(settings, profile, password, pg);
}

// Bounds the signed-on connection's waits.
Status Watch(const PgSettings& settings, PGconn* pg) {
  PQsetNoticeProcessor(pg, IgnoreNotice, nullptr);
  if (PgWatch(pg, settings.statement_timeout)) return Status();
  return Status::Failure(FailureKind::kSystem,
                         settings.Where() +
                             ": no file descriptor is left to watch the connection "
                             "with. Nothing was transferred.");
}

// Fixes every value's text for what runs outside a transaction.
Status StartSession(const PgSettings& settings, PGconn* pg) {
  // Each transaction sets them again (PgBegin): this is only for what runs
  // outside one, and none of that depends on them.
  PgResult result(PQexec(pg, Settings(settings, "SET ").c_str()));
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK &&
      PQstatus(pg) == CONNECTION_BAD && !PgWaitCut(pg)) {
    // A pooler takes the sign-on itself and reaches the server only now.
    return Status::Failure(
        FailureKind::kSystem,
        settings.Where() + " took the sign-on, then closed the connection before its " +
            "first statement ran: " + PgReason(result.get(), pg) +
            ". A connection pooler in between closes it so when it finds no server "
            "connection in time or the server refuses it one: the server's "
            "max_connections and the role's CONNECTION LIMIT count the pooler's "
            "connections, idle ones too. Nothing was transferred.");
  }
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    return Status::Failure(FailureKind::kSystem,
                           settings.Where() + " did not take the session's settings: " +
                               PgReason(result.get(), pg) + ". Nothing was transferred.");
  }
  return Status();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> PgConnectParameters(
    const PgSettings& settings, const std::string& profile, const std::string& password,
    bool holds_authentication) {
  // Keyword parameters, never a connection string: no value can add another. No
  // password file: the password is the one given. Keepalives find a server that is
  // gone (not one that is only stopped) within 50 seconds: 20 idle, then 3 probes
  // 10 apart; unacknowledged data gives up as soon.
  std::vector<std::pair<std::string, std::string>> parameters = {
      {"port", settings.port},     {"dbname", settings.database},
      {"user", profile},           {"password", password},
      {"passfile", "/dev/null"},   {"application_name", "TRNBATCH"},
      {"client_encoding", "UTF8"}, {"keepalives", "1"},
      {"keepalives_idle", "20"},   {"keepalives_interval", "10"},
      {"keepalives_count", "3"},   {"tcp_user_timeout", "50000"},
  };
  parameters.emplace_back("target_session_attrs", settings.target_session_attrs);
  if (!settings.host.empty()) parameters.emplace_back("host", settings.host);
  if (!settings.ssl_mode.empty()) parameters.emplace_back("sslmode", settings.ssl_mode);
  if (holds_authentication) {
    parameters.emplace_back("require_auth", settings.authentication);
  } else if (settings.authentication == "scram-sha-256" && !settings.Local()) {
    // Without require_auth, libpq answers whatever the server asks, a clear-text
    // password too. Channel binding holds it to SCRAM, over TLS: the password
    // leaves this machine for no server that asks for it another way.
    parameters.emplace_back("channel_binding", "require");
  }
  return parameters;
}

std::string PgBegin(const PgSettings& settings, const std::string& begin) {
  return begin + "; " + Settings(settings, "SET LOCAL ");
}

Status PgSignOn(const PgSettings& settings, const std::string& profile,
                const std::string& password, PGconn** connection) {
  *connection = nullptr;
  Status status = RefuseEmptyCredentials(settings, profile, password);
  if (!status.ok()) return status;
  Connection pg;
  status = Reach(settings, profile, password, &pg);
  if (!status.ok()) return status;
  status = Watch(settings, pg.get());
  if (!status.ok()) return status;
  *connection = pg.release();
  return Status();
}

Status PgConnect(const PgSettings& settings, const std::string& profile,
                 const std::string& password, PGconn** connection) {
  *connection = nullptr;
  PGconn* signed_on = nullptr;
  Status status = PgSignOn(settings, profile, password, &signed_on);
  if (!status.ok()) return status;
  Connection pg(signed_on);
  status = StartSession(settings, pg.get());
  if (!status.ok()) return status;
  *connection = pg.release();
  return Status();
}

PGresult* PgExecWithin(PGconn* connection, const char* sql, int milliseconds) {
  if (PQsendQuery(connection, sql) != 1) return nullptr;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  {
    PgWait waiting(connection);
    while (PQisBusy(connection)) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return nullptr;
      SocketWait waited =
          WaitForSocket(PQsocket(connection), false, static_cast<int>(left.count()));
      if (waited == SocketWait::kFailed) break;  // PQgetResult says why
      if (waited == SocketWait::kReady && PQconsumeInput(connection) != 1) break;
    }
  }
  // The last result of the statements sent, or the first that failed.
  PGresult* kept = nullptr;
  while (PGresult* next = PQgetResult(connection)) {
    if (kept != nullptr && PQresultStatus(kept) != PGRES_COMMAND_OK &&
        PQresultStatus(kept) != PGRES_TUPLES_OK) {
      PQclear(next);
      continue;
    }
    PQclear(kept);
    kept = next;
  }
  return kept;
}

}  // namespace lspx
