// The settings file's text: sections in square brackets, then "key=value" lines. Hand edits are
// kept: unknown sections, keys and comments survive a rewrite. The file is stored as UTF-16
// little-endian with its byte-order mark, as the Windows profile functions expect; UTF-8 (with or
// without a mark) is read too.
#pragma once

#include <string>
#include <vector>

namespace orv {

struct IniLine {
  std::string section;  // the section the line belongs to (lower case)
  std::string key;      // empty for section headers, comments and blank lines
  std::string value;
  std::string raw;  // the line as read, for lines that are not key=value
};

struct IniDocument {
  std::vector<IniLine> lines;
};

// Bytes of the file to UTF-8 text: UTF-16LE after FF FE, UTF-8 otherwise (its mark removed).
std::string DecodeIniBytes(const std::string& bytes);
// UTF-8 text to the bytes written: FF FE and UTF-16LE.
std::string EncodeIniBytes(const std::string& utf8);

IniDocument ParseIni(const std::string& utf8);
std::string FormatIni(const IniDocument& doc);

// Section and key names compare without regard to ASCII case, as the profile functions do.
// Returns null when the key is absent.
const std::string* FindIniValue(const IniDocument& doc, const char* section, const char* key);
// Replaces the first occurrence of the key, or appends it to its section (created at the end).
void SetIniValue(IniDocument* doc, const char* section, const char* key, const std::string& value);

}  // namespace orv
