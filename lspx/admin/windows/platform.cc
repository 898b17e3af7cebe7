/*
 * Gives the admin program its Windows side: command line, standard input and output, hidden typing
 * and a few file calls. The program works in UTF-8 and Windows in UTF-16, so paths go through Wide
 * on the way in, while typed lines and system messages become UTF-8 on the way out. Nothing is
 * kept between calls, but ReadHiddenLine changes the console's mode while it runs and sets it back
 * at its end.
 */
#include "admin/platform.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

#include "engine/platform/windows/win32.h"

namespace lspx_admin {

namespace {

// `path` as the wide name the file calls take; empty when it is not UTF-8.
std::wstring Wide(const std::string& path) {
  std::wstring wide;
  // The first call counts UTF-16 units and the second fills the string. Malformed UTF-8 fails
  // rather than turning into U+FFFD, which would name a different file.
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                  static_cast<int>(path.size()), nullptr, 0);
  // An empty path ends here too, since the call fails for a length of 0.
  if (units <= 0) return wide;
  wide.resize(static_cast<size_t>(units));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                      static_cast<int>(path.size()), wide.data(), units);
  return wide;
}

// The system's words for `code`, without the full stop and line break, in lower
// case as the rest of a sentence.
std::string Words(DWORD code) {
  wchar_t* text = nullptr;
  // Windows allocates the buffer and stores its address in text, hence the cast and the LocalFree
  // below. Inserts are ignored because no arguments are passed for placeholders such as %1.
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = length > 0 ? lspx::Utf8Of(text, static_cast<int>(length)) : "";
  // On failure text is still null, which LocalFree accepts.
  LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' ||
                            words.back() == '.' || words.back() == ' '))
    words.pop_back();
  if (words.empty()) return "error " + std::to_string(code);
  if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && words[1] >= 'a' &&
      words[1] <= 'z')
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  return words;
}

// Appends code point `code` to the line as UTF-8.
void AppendCodePoint(unsigned long code, void (*append)(void*, char), void* line) {
  if (code < 0x80) {
    append(line, static_cast<char>(code));
  } else if (code < 0x800) {
    append(line, static_cast<char>(0xC0 | (code >> 6)));
    append(line, static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    // For example, U+20AC gives 0xE2, 0x82, 0xAC: its top 4 bits, then 6 and 6.
    append(line, static_cast<char>(0xE0 | (code >> 12)));
    append(line, static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    append(line, static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    append(line, static_cast<char>(0xF0 | (code >> 18)));
    append(line, static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    append(line, static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    append(line, static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::vector<std::string> Arguments(int argc, char* argv[]) {
  std::vector<std::string> arguments;
  int count = 0;
  // The ANSI argv cannot hold every character, so the wide command line is split afresh. Both
  // loops start at 1 to leave out the program's name.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Without the wide command line, the ANSI arguments as they are.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
  }
  for (int i = 1; i < count; ++i)
    arguments.push_back(lspx::Utf8Of(wide[i], static_cast<int>(std::wcslen(wide[i]))));
  LocalFree(wide);
  return arguments;
}

void WriteOutput(const std::string& text) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    // WriteFile counts in 32 bits and may take less than it is given, so done moves by what was
    // written. 100000 bytes go out as 65536 and 34464 when each write is complete.
    DWORD chunk =
        static_cast<DWORD>(text.size() - done < 65536 ? text.size() - done : 65536);
    // A write that fails or takes nothing ends the output, as the loop would otherwise never
    // finish.
    if (!WriteFile(output, text.data() + done, chunk, &written, nullptr) || written == 0)
      return;
    done += written;
  }
}

int ReadInputByte() {
  unsigned char byte;
  DWORD got = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) || got != 1)
    return -1;
  // Being unsigned, the byte comes back as 0 to 255, so 0xFF cannot be mistaken for the -1 of end
  // or failure.
  return byte;
}

bool InputIsTerminal() {
  DWORD mode;
  // The call succeeds only for a console handle, so a pipe or a redirected file gives false.
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool ReadHiddenLine(const char* prompt, void (*append)(void* line, char byte),
                    void* line) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  GetConsoleMode(input, &saved);
  // Line input keeps editing with backspace available until Enter is pressed.
  SetConsoleMode(input, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                            ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  // Echo is off before the prompt shows: what is typed at once is not shown either.
  std::fprintf(stderr, "%s", prompt);
  std::fflush(stderr);
  // Read as wide characters, one at a time, so that what is typed reaches the
  // caller as UTF-8 whatever the console's code page, and no copy is left here.
  bool any = false, ended = false;
  // high holds the first half of a surrogate pair until the next unit arrives; 0 means none is
  // waiting.
  wchar_t unit = 0, high = 0;
  DWORD got = 0;
  while (ReadConsoleW(input, &unit, 1, &got, nullptr) && got == 1) {
    if (unit == L'\n') {
      ended = true;
      break;
    }
    // Enter arrives as "\r\n": the first is dropped and the second ends the line.
    if (unit == L'\r') continue;
    any = true;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Two first halves in a row: the earlier one has lost its partner and becomes U+FFFD.
      if (high != 0) AppendCodePoint(0xFFFD, append, line);
      high = unit;
      continue;
    }
    unsigned long code = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // For 0xD83D and 0xDE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600. A second half with
      // nothing waiting becomes U+FFFD.
      code = high != 0 ? 0x10000 + ((static_cast<unsigned long>(high) - 0xD800) << 10) +
                             (unit - 0xDC00)
                       : 0xFFFD;
    } else if (high != 0) {
      AppendCodePoint(0xFFFD, append, line);
    }
    high = 0;
    AppendCodePoint(code, append, line);
  }
  // Input stopped between the two halves of a pair.
  if (high != 0) AppendCodePoint(0xFFFD, append, line);
  // Unlike a plain memset, this is not dropped by the optimizer although the variables are not
  // read again.
  SecureZeroMemory(&unit, sizeof unit);
  SecureZeroMemory(&high, sizeof high);
  SetConsoleMode(input, saved);
  std::fprintf(stderr, "\n");
  // Enter alone counts as an empty line and gives true; false means that input ended or failed
  // before anything was typed.
  return ended || any;
}

void RemoveFile(const std::string& path) {
  std::wstring wide = Wide(path);
  if (!wide.empty()) DeleteFileW(wide.c_str());
}

bool Exists(const std::string& path, bool* missing, std::string* why) {
  std::wstring wide = Wide(path);
  if (wide.empty()) {
    *missing = false;
    *why = Words(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  // Whatever has attributes counts as existing, a directory included. The out-parameters are then
  // left as they were.
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // Read at once, before another system call can replace it.
  DWORD code = GetLastError();
  *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  *why = Words(code);
  return false;
}

std::string PrivateCommand(const std::string& path) {
  // Inherited entries are removed and the named accounts' grants replaced by full control. The
  // command shell fills in %USERNAME% when the line is run.
  return "icacls \"" + path +
         "\" /inheritance:r /grant:r \"%USERNAME%:F\" SYSTEM:F Administrators:F";
}

}  // namespace lspx_admin
