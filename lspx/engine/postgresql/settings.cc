#include "engine/postgresql/settings.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/base/ascii.h"
#include "engine/platform/socket.h"

namespace lspx {

namespace {

constexpr char kKeys[] =
    "Type, Host, Port, Database, SSLMode, Authentication, ConnectTimeout, LockTimeout, "
    "StatementTimeout and TargetSessionAttrs";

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
std::string BadValue(const char* key, const std::string& value, const std::string& must) {
  return std::string(key) + " is \"" + ShownRequestText(value) + "\"; it must " + must +
         ".";
}

// One of `choices` (ending in null), read without regard to case, as every other
// key's choices are; kept in *chosen in lower case.
std::string ReadChoice(const char* key, const std::string& value,
                       const char* const* choices, const char* must,
                       std::string* chosen) {
  std::string lower = AsciiLower(value);
  for (const char* const* choice = choices; *choice != nullptr; ++choice) {
    if (lower == *choice) {
      *chosen = lower;
      return "";
    }
  }
  return BadValue(key, value, must);
}

// The items of a list, each without the blanks around it.
std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  EveryItem(list, [&](std::string_view item) {
    items.emplace_back(Trimmed(item));
    return true;
  });
  return items;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "" : ",") + item;
  return list;
}

// libpq would take an empty item of a list for its default host, which the
// request did not name.
std::string ReadHost(const std::string& value, PgSettings* settings) {
  if (value.empty()) return "Host is empty.";
  std::vector<std::string> hosts = Items(value);
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (hosts[i].empty()) {
      return BadValue("Host", value,
                      "name a host, an address or a socket directory in each item of "
                      "the list, and item " +
                          std::to_string(i + 1) + " is empty");
    }
  }
  settings->host = Joined(hosts);
  return "";
}

std::string ReadPort(const std::string& value, PgSettings* settings) {
  std::vector<std::string> ports = Items(value);
  for (std::string& item : ports) {
    int port = 0;
    if (!ReadNumber(item, 1, 65535, &port)) {
      return BadValue("Port", value,
                      ports.size() == 1 ? "be a number from 1 to 65535"
                                        : "be numbers from 1 to 65535, one for each host "
                                          "and separated by commas");
    }
    item = std::to_string(port);
  }
  settings->port = Joined(ports);
  return "";
}

std::string ReadTargetSessionAttrs(const std::string& value, PgSettings* settings) {
  static const char* const kAttrs[] = {
      "any", "read-write", "read-only", "primary", "standby", "prefer-standby", nullptr};
  return ReadChoice("TargetSessionAttrs", value, kAttrs,
                    "be any, read-write, read-only, primary, standby or prefer-standby",
                    &settings->target_session_attrs);
}

std::string ReadDatabase(const std::string& value, PgSettings* settings) {
  settings->database = value;
  return "";
}

std::string ReadSslMode(const std::string& value, PgSettings* settings) {
  static const char* const kModes[] = {"disable",   "allow",       "prefer", "require",
                                       "verify-ca", "verify-full", nullptr};
  return ReadChoice("SSLMode", value, kModes,
                    "be disable, allow, prefer, require, verify-ca or verify-full",
                    &settings->ssl_mode);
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
    {"targetsessionattrs", ReadTargetSessionAttrs},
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

// What is wrong when Port gives neither one port nor one for each host; "" when
// it does.
std::string UnmatchedPorts(const PgSettings& settings) {
  size_t hosts = Items(settings.host).size();
  size_t ports = Items(settings.port).size();
  if (ports == 1 || ports == hosts) return "";
  return "Port gives " + std::to_string(ports) + " ports for the " +
         std::to_string(hosts) + (hosts == 1 ? " host" : " hosts") +
         " of Host; give one port for every host, or one for each host in the same "
         "order.";
}

// What is wrong when an upload would take a session that writes nothing: a
// standby's, or one that is read-only; "" otherwise.
std::string UnwritableTarget(const PgSettings& settings) {
  const std::string& attrs = settings.target_session_attrs;
  if (attrs != "read-only" && attrs != "standby" && attrs != "prefer-standby") return "";
  return "TargetSessionAttrs = " + attrs +
         " cannot serve an upload: a standby or a read-only session takes no rows. "
         "Leave it out for read-write, the upload's default.";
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

std::string PgSettings::Where() const { return Server() + ", database " + database; }

std::string PgSettings::Server() const {
  return "PostgreSQL server " +
         (host.empty() ? std::string("(libpq's default host)") : host) +
         (port.find(',') == std::string::npos ? ", port " : ", ports ") + port;
}

bool PgSettings::HostList() const { return host.find(',') != std::string::npos; }

std::vector<PgSettings> PgSettings::EachHost() const {
  std::vector<std::string> hosts = Items(host);
  std::vector<std::string> ports = Items(port);
  std::vector<PgSettings> each;
  for (size_t i = 0; i < hosts.size(); ++i) {
    each.push_back(*this);
    each.back().host = hosts[i];
    each.back().port = ports.size() == hosts.size() ? ports[i] : ports[0];
  }
  return each;
}

bool PgSettings::Local() const {
  return EveryItem(host,
                   [](std::string_view one) { return IsSocket(one) || IsLoopback(one); });
}

Status ReadPgSettings(const Request& request, PgSettings* settings) {
  auto fail = [&](int line, const std::string& text) {
    return Status::Failure(FailureKind::kRequestFile, RequestPlace(request, line) + text);
  };
  // An upload must reach a server that takes writes, whichever host answers first.
  if (request.direction == Direction::kUpload) {
    settings->target_session_attrs = "read-write";
  }
  for (const auto& [key, setting] : request.system) {
    std::string wrong = ReadKey(key, setting.value, settings);
    if (!wrong.empty()) return fail(setting.line, wrong);
  }
  std::string unmatched = UnmatchedPorts(*settings);
  if (!unmatched.empty()) return fail(request.system.at("port").line, unmatched);
  if (request.direction == Direction::kUpload) {
    std::string unwritable = UnwritableTarget(*settings);
    if (!unwritable.empty()) {
      return fail(request.system.at("targetsessionattrs").line, unwritable);
    }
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
