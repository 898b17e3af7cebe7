// What lspx-admin asks of the operating system beyond the engine's platform seam:
// its arguments, standard output, and a terminal that reads a password unseen.
// One half per platform (posix/, windows/).
#pragma once

#include <string>
#include <vector>

namespace lspx_admin {

// The command line's arguments after the program's name, as UTF-8: on Windows
// from the wide command line, so that a name outside the ANSI code page is kept.
std::vector<std::string> Arguments(int argc, char* argv[]);

// Writes `text` to standard output as it is, without a CR before each LF.
void WriteOutput(const std::string& text);

// The next byte of standard input, unbuffered (no copy of a password is kept in a
// buffer), or -1 at its end or on failure.
int ReadInputByte();

// True when standard input is a terminal (a console) that someone types at.
bool InputIsTerminal();

// With the terminal's echo off, shows `prompt` on standard error, reads one typed
// line and passes it, as UTF-8 without its line break, to `append` byte by byte,
// so that it goes straight where the caller keeps it. Echo is back on, and a line
// break shown, on return. False when input ends (or fails) before anything is read.
bool ReadHiddenLine(const char* prompt, void (*append)(void* line, char byte),
                    void* line);

// Removes the file `path`, if it can.
void RemoveFile(const std::string& path);

// Whether `path` names something. False with the system's words, in lower case as
// the rest of a sentence, in *why, and *missing true when there is nothing by that
// name.
bool Exists(const std::string& path, bool* missing, std::string* why);

// The command that leaves `path` to its owner alone, for the warning that others
// may read it: chmod 600 on POSIX; icacls on Windows.
std::string PrivateCommand(const std::string& path);

}  // namespace lspx_admin
