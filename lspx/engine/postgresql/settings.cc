#include "engine/postgresql/settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <string_view>

#include "engine/base/ascii.h"

namespace lspx {

namespace {

constexpr char kKeys[] =
    "Type, Host, Port, Database, SSLMode, Authentication, ConnectTimeout, LockTimeout "
    "and StatementTimeout";

// A whole number of seconds from `least` to `most`.
bool ReadSeconds(const std::string& text, int least, int most, int* value) {
  int number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < least ||
      number > most) {
    return false;
  }
  *value = number;
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Calls `each` with every item of a comma-separated list (hosts as libpq splits
// them) while it gives true.
template <typename Each>
bool EveryItem(const std::string& hosts, Each each) {
  size_t start = 0;
  for (;;) {
    size_t comma = hosts.find(',', start);
    std::string_view host(hosts.data() + start,
                          (comma == std::string::npos ? hosts.size() : comma) - start);
    if (!each(host)) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// libpq takes a host starting with / (or @, Linux's abstract names) as a socket
// directory, and an empty one as its default, which is its socket directory.
bool IsSocket(std::string_view host) {
  return host.empty() || host.front() == '/' || host.front() == '@';
}

// localhost, 127.0.0.0/8, ::1 and 127.0.0.0/8 mapped to IPv6, as written: a name
// is not looked up, so any other name counts as another machine.
bool IsLoopback(std::string_view host) {
  if (host == "localhost") return true;
  std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// "scram-sha-256, MD5" as libpq's require_auth takes it; false for a method it
// does not know.
bool ReadMethods(const std::string& text, std::string* methods) {
  static const char* const kMethods[] = {"scram-sha-256", "md5",  "password",
                                         "gss",           "sspi", "none"};
  std::string list;
  bool known = EveryItem(text, [&](std::string_view item) {
    std::string method = AsciiLower(std::string(Trimmed(item)));
    for (const char* name : kMethods) {
      if (method == name) {
        list += (list.empty() ? "" : ",") + method;
        return true;
      }
    }
    return false;
  });
  if (!known) return false;
  *methods = list;
  return true;
}

}  // namespace

std::string PgSettings::Where() const {
  return "PostgreSQL server " +
         (host.empty() ? std::string("(libpq's default host)") : host) + ", port " +
         port + ", database " + database;
}

bool PgSettings::Local() const {
  return EveryItem(host,
                   [](std::string_view one) { return IsSocket(one) || IsLoopback(one); });
}

Status ReadPgSettings(const Request& request, PgSettings* settings) {
  auto fail = [&](int line, const std::string& text) {
    return Status::Failure(FailureKind::kRequestFile, RequestPlace(request, line) + text);
  };
  int ssl_line = 0;
  for (const auto& [key, setting] : request.system) {
    const std::string& value = setting.value;
    if (key == "host") {
      if (value.empty()) return fail(setting.line, "Host is empty.");
      settings->host = value;
    } else if (key == "port") {
      int port = 0;
      if (!ReadSeconds(value, 1, 65535, &port)) {
        return fail(setting.line, "Port is \"" + ShownRequestText(value) +
                                      "\"; it must be a number from 1 to 65535.");
      }
      settings->port = std::to_string(port);
    } else if (key == "database") {
      settings->database = value;
    } else if (key == "sslmode") {
      static const char* const kModes[] = {"disable", "allow",     "prefer",
                                           "require", "verify-ca", "verify-full"};
      // Choices are read without regard to case, as every other key's are.
      std::string mode_value = AsciiLower(value);
      bool known = false;
      for (const char* mode : kModes) known = known || mode_value == mode;
      if (!known) {
        return fail(setting.line, "SSLMode is \"" + ShownRequestText(value) +
                                      "\"; it must be disable, allow, prefer, require, "
                                      "verify-ca or verify-full.");
      }
      settings->ssl_mode = mode_value;
      ssl_line = setting.line;
    } else if (key == "authentication") {
      if (!ReadMethods(value, &settings->authentication)) {
        return fail(setting.line,
                    "Authentication is \"" + ShownRequestText(value) +
                        "\"; it must list, separated by commas, some of scram-sha-256, "
                        "md5, password, gss, sspi and none.");
      }
    } else if (key == "connecttimeout" || key == "locktimeout") {
      int* target =
          key == "connecttimeout" ? &settings->connect_timeout : &settings->lock_timeout;
      if (!ReadSeconds(value, 1, 3600, target)) {
        return fail(
            setting.line,
            std::string(key == "connecttimeout" ? "ConnectTimeout" : "LockTimeout") +
                " is \"" + ShownRequestText(value) +
                "\"; it must be a number of seconds from 1 to 3600.");
      }
    } else if (key == "statementtimeout") {
      if (!ReadSeconds(value, 0, 604800, &settings->statement_timeout)) {
        return fail(setting.line, "StatementTimeout is \"" + ShownRequestText(value) +
                                      "\"; it must be a number of seconds from 0 (no "
                                      "bound) to 604800.");
      }
    } else {
      return fail(setting.line, "unknown key \"" + ShownRequestText(key) +
                                    "\" in [System]; a postgresql system has " + kKeys +
                                    ".");
    }
  }
  if (settings->database.empty()) {
    return fail(request.system_line,
                "[System] has no Database; add \"Database = name\" for the PostgreSQL "
                "system.");
  }
  const std::string& mode = settings->ssl_mode;
  bool encrypts = mode == "require" || mode == "verify-ca" || mode == "verify-full";
  if (encrypts &&
      !EveryItem(settings->host, [](std::string_view one) { return !IsSocket(one); })) {
    return fail(
        ssl_line,
        "SSLMode = " + mode + " cannot be kept through a socket directory (" +
            (settings->host.empty() ? std::string("libpq's default host")
                                    : "Host = " + ShownRequestText(settings->host)) +
            "): libpq never uses TLS there, and would connect unencrypted. Leave "
            "SSLMode out for a socket, or name the server's host.");
  }
  return Status();
}

}  // namespace lspx
