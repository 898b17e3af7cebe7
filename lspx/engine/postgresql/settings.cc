#include "engine/postgresql/settings.h"

#include <charconv>

#include "engine/base/ascii.h"

namespace lspx {

namespace {

constexpr char kKeys[] =
    "Type, Host, Port, Database, SSLMode, ConnectTimeout and LockTimeout";

// A whole number of seconds from 1 to `most`.
bool ReadSeconds(const std::string& text, int most, int* value) {
  int number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < 1 ||
      number > most) {
    return false;
  }
  *value = number;
  return true;
}

}  // namespace

std::string PgSettings::Where() const {
  return "PostgreSQL server " +
         (host.empty() ? std::string("(libpq's default host)") : host) + ", port " +
         port + ", database " + database;
}

Status ReadPgSettings(const Request& request, PgSettings* settings) {
  auto fail = [&](int line, const std::string& text) {
    return Status::Failure(FailureKind::kRequestFile, RequestPlace(request, line) + text);
  };
  for (const auto& [key, setting] : request.system) {
    const std::string& value = setting.value;
    if (key == "host") {
      if (value.empty()) return fail(setting.line, "Host is empty.");
      settings->host = value;
    } else if (key == "port") {
      int port = 0;
      if (!ReadSeconds(value, 65535, &port)) {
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
    } else if (key == "connecttimeout" || key == "locktimeout") {
      int* target =
          key == "connecttimeout" ? &settings->connect_timeout : &settings->lock_timeout;
      if (!ReadSeconds(value, 3600, target)) {
        return fail(
            setting.line,
            std::string(key == "connecttimeout" ? "ConnectTimeout" : "LockTimeout") +
                " is \"" + ShownRequestText(value) +
                "\"; it must be a number of seconds from 1 to 3600.");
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
  return Status();
}

}  // namespace lspx
