#include "engine/postgresql/settings.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "engine/base/ascii.h"
#include "engine/platform/socket.h"

namespace lspx {

namespace {

constexpr char kKeys[] =
    "Type, Host, Port, Database, SSLMode, Authentication, ConnectTimeout, LockTimeout "
    "and StatementTimeout";

// A whole number from `least` to `most`.
bool ReadNumber(const std::string& text, int least, int most, int* value) {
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
  IpAddress address;
  if (!ParseIpAddress(text.c_str(), &address)) return false;
  if (!address.v6) return address.bytes[0] == 127;
  // ::1, or ::ffff:127.x.y.z
  static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(address.bytes, kLoopback, 16) == 0) return true;
  return std::memcmp(address.bytes, kMapped, 12) == 0 && address.bytes[12] == 127;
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

// Each key's reader keeps a good value in *settings and gives "". For a bad one it
// gives what is wrong, a sentence, and leaves *settings as it was.
std::string BadValue(const char* key, const std::string& value, const char* must) {
  return std::string(key) + " is \"" + ShownRequestText(value) + "\"; it must " + must +
         ".";
}

std::string ReadHost(const std::string& value, PgSettings* settings) {
  if (value.empty()) return "Host is empty.";
  settings->host = value;
  return "";
}

std::string ReadPort(const std::string& value, PgSettings* settings) {
  int port = 0;
  if (!ReadNumber(value, 1, 65535, &port)) {
    return BadValue("Port", value, "be a number from 1 to 65535");
  }
  settings->port = std::to_string(port);
  return "";
}

std::string ReadDatabase(const std::string& value, PgSettings* settings) {
  settings->database = value;
  return "";
}

std::string ReadSslMode(const std::string& value, PgSettings* settings) {
  static const char* const kModes[] = {"disable", "allow",     "prefer",
                                       "require", "verify-ca", "verify-full"};
  // Choices are read without regard to case, as every other key's are.
  std::string mode_value = AsciiLower(value);
  for (const char* mode : kModes) {
    if (mode_value == mode) {
      settings->ssl_mode = mode_value;
      return "";
    }
  }
  return BadValue("SSLMode", value,
                  "be disable, allow, prefer, require, verify-ca or verify-full");
}

std::string ReadAuthentication(const std::string& value, PgSettings* settings) {
  if (ReadMethods(value, &settings->authentication)) return "";
  return BadValue("Authentication", value,
                  "list, separated by commas, some of scram-sha-256, md5, password, "
                  "gss, sspi and none");
}

std::string ReadConnectTimeout(const std::string& value, PgSettings* settings) {
  if (ReadNumber(value, 1, 3600, &settings->connect_timeout)) return "";
  return BadValue("ConnectTimeout", value, "be a number of seconds from 1 to 3600");
}

std::string ReadLockTimeout(const std::string& value, PgSettings* settings) {
  if (ReadNumber(value, 1, 3600, &settings->lock_timeout)) return "";
  return BadValue("LockTimeout", value, "be a number of seconds from 1 to 3600");
}

std::string ReadStatementTimeout(const std::string& value, PgSettings* settings) {
  if (ReadNumber(value, 0, 604800, &settings->statement_timeout)) return "";
  return BadValue("StatementTimeout", value,
                  "be a number of seconds from 0 (no bound) to 604800");
}

// The keys as the request keeps them, in lower case, with their readers.
struct Key {
  const char* name;
  std::string (*read)(const std::string& value, PgSettings* settings);
};
constexpr Key kKeyReaders[] = {
    {"host", ReadHost},
    {"port", ReadPort},
    {"database", ReadDatabase},
    {"sslmode", ReadSslMode},
    {"authentication", ReadAuthentication},
    {"connecttimeout", ReadConnectTimeout},
    {"locktimeout", ReadLockTimeout},
    {"statementtimeout", ReadStatementTimeout},
};

// What is wrong with `key`'s value, or with the key itself; "" when it was read.
std::string ReadKey(const std::string& key, const std::string& value,
                    PgSettings* settings) {
  for (const Key& known : kKeyReaders) {
    if (key == known.name) return known.read(value, settings);
  }
  return "unknown key \"" + ShownRequestText(key) +
         "\" in [System]; a postgresql system has " + kKeys + ".";
}

// What is wrong when SSLMode asks for TLS through a socket directory, where libpq
// never uses it and would connect unencrypted; "" otherwise.
std::string UnkeptTls(const PgSettings& settings) {
  const std::string& mode = settings.ssl_mode;
  bool encrypts = mode == "require" || mode == "verify-ca" || mode == "verify-full";
  if (!encrypts ||
      EveryItem(settings.host, [](std::string_view one) { return !IsSocket(one); })) {
    return "";
  }
  return "SSLMode = " + mode + " cannot be kept through a socket directory (" +
         (settings.host.empty() ? std::string("libpq's default host")
                                : "Host = " + ShownRequestText(settings.host)) +
         "): libpq never uses TLS there, and would connect unencrypted. Leave "
         "SSLMode out for a socket, or name the server's host.";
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
  for (const auto& [key, setting] : request.system) {
    std::string wrong = ReadKey(key, setting.value, settings);
    if (!wrong.empty()) return fail(setting.line, wrong);
  }
  if (settings->database.empty()) {
    return fail(request.system_line,
                "[System] has no Database; add \"Database = name\" for the PostgreSQL "
                "system.");
  }
  std::string unkept = UnkeptTls(*settings);
  if (!unkept.empty()) return fail(request.system.at("sslmode").line, unkept);
  return Status();
}

}  // namespace lspx
