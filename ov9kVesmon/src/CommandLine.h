// The program's command line, the options of one capture run and their validation.
#pragma once

#include "SessionSettings.h"

#include <cstdint>

enum : int { MODE_QUERY = 0, MODE_COMMAND_FILE = 1, MODE_ONE_COMMAND = 2, MODE_ERROR = 3 };

// 1251 when the environment variable "Ov9kCodePage" exists, else 866.
std::uint32_t GetPathCodePage();

// First pass: picks the mode and takes the paths, /LOG: and /DEV:.
int iParseCommandLine(int argc, const wchar_t* const* argv, SessionSettings& settings);
void ParseOption(const wchar_t* token, SessionSettings& settings);
void ParseCommandOptions(int argc, const wchar_t* const* argv, SessionSettings& settings);
void ParseScriptLine(const char* line, SessionSettings& settings);
bool blValidateCommand(SessionSettings& settings);
void PrintUsage(const wchar_t* firstArgument);

// The locale's multibyte text as wide text (what the runtime's multibyte conversion gives); a byte that the
// locale cannot convert is taken as its own code so nothing is lost. At most count-1 characters.
void LocaleToWide(const char* text, wchar_t* out, int count);
