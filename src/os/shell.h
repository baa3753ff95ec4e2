// The shell side of the platform: elevated starts, links, message boxes, administrator rights and
// the Internet Settings change notice. No state; any thread.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace murn {

// Starts `program` with administrator rights (ShellExecuteW "runas", hidden, in the program's
// folder, the arguments quoted by windowsArguments; POSIX: pkexec found on PATH, else an error).
// Blocks while Windows shows its consent prompt, then returns without waiting for the program. An
// error carries the shell's return code in `code`.
[[nodiscard]] Status runElevated(const std::string& program, const std::vector<std::string>& args);

// Opens a link in the user's default browser (falls back to explorer.exe; POSIX: xdg-open). Only
// http and https links are opened: the shell would run a program or open a file for anything else.
void openURL(const std::string& link);

// A modal error box (POSIX: the text on standard error). Returns when the user closes it.
void messageBox(const std::string& title, const std::string& text);

// A modal information box with an OK button (MB_OK | MB_ICONINFORMATION; POSIX: the text on
// standard error). Returns when the user closes it.
void infoBox(const std::string& title, const std::string& text);

// Tells a person at a terminal where the program's page is, as one line on standard output
// (POSIX). Nothing on Windows, where the program has no console and opens its own window.
void announcePage(const std::string& address);

// A modal Yes/No question (POSIX: the question on standard error, then one line from standard
// input; see isYesAnswer). The end of the input counts as no.
bool askYesNo(const std::string& title, const std::string& text);

// Whether a link starts with "http://" or "https://" (scheme in any case).
bool isWebLink(const std::string& link);

// Whether a typed line answers yes: "y", "Y", "д" or "Д", white space around it ignored.
bool isYesAnswer(const std::string& line);

// IsUserAnAdmin (POSIX: effective uid 0).
bool isAdmin();

// Tells running programs that the Internet Settings changed (InternetSetOptionW with
// INTERNET_OPTION_SETTINGS_CHANGED and INTERNET_OPTION_REFRESH; nothing on POSIX).
void refreshInternetSettings();

}  // namespace murn
