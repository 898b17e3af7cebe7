/*
 * Reads a new password into a string that the caller owns and must wipe. Bytes arrive one at a
 * time and go through Append, so that growing the string leaves no readable copy in freed memory.
 * ReadPassword picks the terminal or the plain input path, then holds both to the same UTF-8
 * check; its refusals go through Refuse, which empties the password.
 */
#include "password_input.h"

#include <cstdio>

#include "admin/platform.h"

namespace lspx_admin {

namespace {

// Appends without leaving a copy behind: when the string must grow, the old buffer
// is wiped before it is freed.
void Append(std::string* secret, char c) {
  // push_back on a full string would free the old buffer unwiped. Growing by hand, say from 15 to
  // 15 * 2 + 64 = 94, leaves room for the push_back below.
  if (secret->size() == secret->capacity()) {
    std::string bigger;
    bigger.reserve(secret->capacity() * 2 + 64);
    bigger.append(*secret);
    Forget(secret);
    secret->swap(bigger);
  }
  secret->push_back(c);
}

// Fits Append to the callback that ReadHiddenLine takes; `line` must point to a std::string.
void AppendByte(void* line, char byte) { Append(static_cast<std::string*>(line), byte); }

// A line break typed as CR LF leaves its CR: not part of the password.
void DropCarriageReturn(std::string* line) {
  if (!line->empty() && line->back() == '\r') {
    // Overwritten first, because pop_back only shortens the string.
    line->back() = '\0';
    line->pop_back();
  }
}

bool ReadLine(std::string* line) {
  Forget(line);
  int c;
  while ((c = ReadInputByte()) != -1 && c != '\n') Append(line, static_cast<char>(c));
  DropCarriageReturn(line);
  // A last line without a line break still counts. An empty line also gives true, so ReadPassword
  // checks for emptiness itself.
  return c != -1 || !line->empty();
}

// Reads a line from the terminal with echo off.
bool ReadHidden(const char* prompt, std::string* line) {
  Forget(line);
  bool got = ReadHiddenLine(prompt, AppendByte, line);
  DropCarriageReturn(line);
  return got;
}

// Returns false so that callers can report, wipe and leave in one statement.
bool Refuse(const char* message, std::string* password) {
  std::fprintf(stderr, "lspx-admin: %s\n", message);
  Forget(password);
  return false;
}

}  // namespace

bool IsPasswordText(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead == 0) return false;
    size_t length;
    unsigned long code;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // The lead byte gives its low bits and each following byte six more: C3 A9 starts with 3 and
      // becomes 3 * 64 + 0x29 = 0xE9. Leads C0 and C1 are left out since they could only begin
      // overlong forms.
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
    } else {
      return false;
    }
    // A character cut off by the end of the text is refused before the loop reads past it.
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

bool ReadPassword(const std::string& profile, std::string* password) {
  if (!InputIsTerminal()) {
    if (!ReadLine(password) || password->empty()) {
      return Refuse(
          "No password on standard input; nothing was changed. Give the password "
          "as its first line.",
          password);
    }
  } else {
    std::string again;
    std::string prompt = "Password for " + profile + ": ";
    if (!ReadHidden(prompt.c_str(), password) || password->empty() ||
        !ReadHidden("The same password again: ", &again)) {
      // The second prompt may have failed after some bytes were typed, so this copy is wiped too;
      // Refuse sees to the first.
      Forget(&again);
      return Refuse("No password given; nothing was changed.", password);
    }
    bool same = *password == again;
    Forget(&again);
    if (!same) return Refuse("The two passwords differ; nothing was changed.", password);
  }
  if (!IsPasswordText(*password)) {
    return Refuse(
        "The password is not UTF-8 text, and TRNBATCH passes passwords as UTF-8, so "
        "it could never sign on with it; nothing was changed. Give the password as "
        "UTF-8 text.",
        password);
  }
  return true;
}

}  // namespace lspx_admin
