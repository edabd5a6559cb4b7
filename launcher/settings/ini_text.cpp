/*
 * Turns stored settings bytes into a list of lines and back, and finds or changes single values in
 * that list. Reading runs through DecodeIniBytes, ParseIni and FindIniValue; writing through
 * SetIniValue, FormatIni and EncodeIniBytes. The list keeps the order of the text, so lines that
 * hold no key go back where they stood. Section and key names are lowered both when parsed and
 * when looked up, so plain string comparison suffices.
 */
#include "launcher/settings/ini_text.h"

#include <cstdint>

namespace orv {

namespace {

// Only A to Z change. The bytes of a multi-byte UTF-8 character are 0x80 or above, so they pass
// through whole.
std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// The lead byte carries the top bits and each further byte six more: U+00F1 becomes 0xC3 (0xC0 |
// 3) and 0xB1 (0x80 | 0x31).
void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string DecodeIniBytes(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    std::string out;
    // Starts behind the mark; an odd byte at the end makes no unit and is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      uint32_t u = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
      if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
        uint32_t lo =
            static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint8_t>(bytes[i + 3]) << 8);
        if (lo >= 0xDC00 && lo < 0xE000) {
          // Each half gives ten bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        } else {
          // The unit after a lone high half is not skipped, so the next pass still decodes it as a
          // character of its own.
          u = 0xFFFD;
        }
      } else if (u >= 0xD800 && u < 0xE000) {
        u = 0xFFFD;
      }
      AppendUtf8(&out, u);
    }
    return out;
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  return bytes;
}

std::string EncodeIniBytes(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  auto put = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (size_t i = 0; i < utf8.size();) {
    uint8_t c = static_cast<uint8_t>(utf8[i]);
    // Holds for a byte that starts no sequence, or one whose sequence runs past the end: one byte
    // is consumed and U+FFFD written.
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80)
      cp = c;
    else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size())
      cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F), n = 2;
    else if ((c & 0xF0) == 0xE0 && i + 2 < utf8.size())
      cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F), n = 3;
    else if ((c & 0xF8) == 0xF0 && i + 3 < utf8.size())
      cp = ((c & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) | ((utf8[i + 2] & 0x3F) << 6) |
           (utf8[i + 3] & 0x3F),
      n = 4;
    i += n;
    if (cp >= 0x10000) {
      // The reverse of the pairing in DecodeIniBytes: U+1F600 leaves 0xF600, giving D83D and DE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

IniDocument ParseIni(const std::string& utf8) {
  IniDocument doc;
  std::string section;
  size_t pos = 0;
  while (pos < utf8.size()) {
    // The last line may lack its newline; a newline at the very end adds no empty line.
    size_t end = utf8.find('\n', pos);
    if (end == std::string::npos) end = utf8.size();
    std::string line = utf8.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    IniLine entry;
    std::string trimmed = Trim(line);
    size_t eq = line.find('=');
    if (!trimmed.empty() && trimmed[0] == '[') {
      size_t close = trimmed.find(']');
      // In "[ Game ]" the bracket closes at 7, so six characters are taken and trimmed to "game".
      // Without a closing bracket the rest of the line is the name.
      section = Lower(
          Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      entry.section = section;
      // Rebuilt from the lowered name because SetIniValue recognises a header by comparing this
      // text.
      entry.raw = "[" + section + "]";
    } else if (eq != std::string::npos && !trimmed.empty() && trimmed[0] != ';') {
      entry.section = section;
      entry.key = Lower(Trim(line.substr(0, eq)));
      entry.value = Trim(line.substr(eq + 1));
      // A line such as "=5" has no key, so it is kept as raw text for FormatIni.
      if (entry.key.empty()) entry.raw = line;
    } else {
      entry.section = section;
      entry.raw = line;
    }
    doc.lines.push_back(entry);
  }
  return doc;
}

std::string FormatIni(const IniDocument& doc) {
  std::string out;
  for (const IniLine& line : doc.lines) {
    if (line.key.empty())
      out += line.raw;
    else
      out += line.key + "=" + line.value;
    out += "\r\n";
  }
  return out;
}

// The first match wins. The pointer leads into the document and must not be used after its lines
// change.
const std::string* FindIniValue(const IniDocument& doc, const char* section, const char* key) {
  std::string s = Lower(section), k = Lower(key);
  for (const IniLine& line : doc.lines)
    if (!line.key.empty() && line.section == s && line.key == k) return &line.value;
  return nullptr;
}

void SetIniValue(IniDocument* doc, const char* section, const char* key, const std::string& value) {
  std::string s = Lower(section), k = Lower(key);
  size_t last_of_section = std::string::npos;
  bool has_header = false;
  for (size_t i = 0; i < doc->lines.size(); ++i) {
    IniLine& line = doc->lines[i];
    if (line.section != s) continue;
    if (line.key.empty() && line.raw == "[" + s + "]") has_header = true;
    if (line.key == k) {
      line.value = value;
      return;
    }
    // Comments and blank lines do not count, so a new key lands right after the section's last key
    // and not behind the blank line before the next header.
    if (!line.key.empty() || line.raw == "[" + s + "]") last_of_section = i;
  }
  IniLine entry{s, k, value, ""};
  if (!has_header) {
    doc->lines.push_back(IniLine{s, "", "", "[" + s + "]"});
    doc->lines.push_back(entry);
    return;
  }
  doc->lines.insert(doc->lines.begin() + static_cast<long>(last_of_section) + 1, entry);
}

}  // namespace orv
