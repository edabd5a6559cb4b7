/*
 * Names the game's functions by address and moves addresses of a reference build into the loaded
 * image. LoadSymbols filters the rows of a text file into a table sorted by address, and
 * SymbolSuffix and SymbolName both look it up through NearestSymbol. The table is process-wide and
 * has no lock, so a load must not overlap a lookup. The section functions need no symbols: they
 * work from a fixed table of ranges and the image's own section list.
 */
#include "core/runtime/symbols.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/image/xbe.h"
#include "core/runtime/log.h"
#include "platform/platform.h"

namespace orv {
namespace {

constexpr size_t kSymbolLineCapacity = 512;  // lines of up to 511 characters

struct Symbol {
  uint32_t address;
  char name[kSymbolNameCapacity];
};

std::vector<Symbol> g_symbols;

// Splits line in place at commas, as a tokenizer does (empty fields are skipped).
int SplitFields(char* line, char** fields, int max) {
  // The fields point into line, so they last only until the next line is read into it. An empty
  // column shifts the later ones left: "a,,b" gives two fields, a and b. The last field taken is
  // also cut at its comma, so further columns do not cling to it.
  int count = 0;
  char* p = line;
  while (count < max) {
    while (*p == ',') ++p;
    if (!*p) break;
    fields[count++] = p;
    while (*p && *p != ',') ++p;
    if (!*p) break;
    *p++ = 0;
  }
  return count;
}

// Reads up to limit bytes; false when the file holds more.
bool ReadAtMost(FILE* file, size_t limit, std::string* text) {
  char chunk[65536];
  text->clear();
  // A text of exactly limit bytes goes round once more, reads nothing and counts as complete; one
  // byte more ends the loop and is trimmed off. A read error looks like the end of the file.
  while (text->size() <= limit) {
    size_t n = fread(chunk, 1, sizeof chunk, file);
    if (n == 0) return true;
    text->append(chunk, n);
  }
  text->resize(limit);
  return false;
}

// The next line as a reader of 511-character lines sees it: up to and including a line end, or
// 511 characters of a longer line. False at the end of the text.
bool NextLine(const std::string& text, size_t* at, char (&line)[kSymbolLineCapacity]) {
  if (*at >= text.size()) return false;
  // A line of 600 characters comes out as 511 and then the remaining 89 with the line end, which
  // the caller sees as a row of its own.
  size_t take = std::min(kSymbolLineCapacity - 1, text.size() - *at);
  const char* start = text.data() + *at;
  if (const void* end = memchr(start, '\n', take))
    take = static_cast<size_t>(static_cast<const char*>(end) - start) + 1;
  memcpy(line, text.data() + *at, take);
  line[take] = 0;
  *at += take;
  return true;
}

}  // namespace

int LoadSymbols(const char* path) {
  bool not_regular = false;
  FILE* file = plat::OpenRegularFileForReading(path, &not_regular);
  if (not_regular) LogLine("symbols: %s is not a regular file", path);
  if (!file) return -1;
  std::string text;
  bool complete = ReadAtMost(file, kSymbolFileMaxBytes, &text);
  fclose(file);
  if (!complete)
    LogLine("symbols: %s is longer than %u MB; the rest is not read", path,
            static_cast<unsigned>(kSymbolFileMaxBytes >> 20));
  // Cleared only once the file has been read, so a failed open keeps the symbols loaded before.
  g_symbols.clear();
  char line[kSymbolLineCapacity];
  size_t at = 0;
  while (g_symbols.size() < static_cast<size_t>(kMaxSymbols) && NextLine(text, &at, line)) {
    // Split at commas; runs of commas count as one separator.
    char* fields[4] = {};
    int count = SplitFields(line, fields, 4);
    // Drops headings and rows of other kinds. The match is exact, so a comma must follow
    // "function": a line end would stay part of the field.
    if (count < 4 || strncmp(fields[0], "0x", 2) != 0 || strcmp(fields[3], "function") != 0)
      continue;
    Symbol symbol;
    symbol.address = static_cast<uint32_t>(strtoul(fields[0], nullptr, 16));
    snprintf(symbol.name, sizeof symbol.name, "%s", fields[1]);
    g_symbols.push_back(symbol);
  }
  // NearestSymbol's binary search relies on this order.
  std::sort(g_symbols.begin(), g_symbols.end(),
            [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  LogLine("symbols: %u functions from %s", static_cast<unsigned>(g_symbols.size()), path);
  return 0;
}

namespace {

// The nearest symbol at or below address within reach, or null.
const Symbol* NearestSymbol(uint32_t address) {
  // Finds the first symbol above address; the one before it is the nearest at or below. With
  // symbols at 0x1000 and 0x2000, 0x1FFF belongs to the first at offset 0xFFF. Offset 0x3FFF still
  // gets a name, 0x4000 does not.
  auto above = std::upper_bound(g_symbols.begin(), g_symbols.end(), address,
                                [](uint32_t a, const Symbol& s) { return a < s.address; });
  if (above == g_symbols.begin()) return nullptr;
  const Symbol& nearest = *(above - 1);
  return address - nearest.address < kSymbolReach ? &nearest : nullptr;
}

}  // namespace

void SymbolSuffix(uint32_t address, char* buffer, size_t size) {
  if (size) buffer[0] = 0;
  const Symbol* nearest = NearestSymbol(address);
  if (nearest != nullptr)
    snprintf(buffer, size, " <%s+0x%X>", nearest->name, address - nearest->address);
}

const char* SymbolName(uint32_t address) {
  // The returned name points into the table and is valid only until the next LoadSymbols.
  const Symbol* nearest = NearestSymbol(address);
  return nearest != nullptr ? nearest->name : nullptr;
}

int SymbolCount() {
  return static_cast<int>(g_symbols.size());
}

const ReferenceSection kReferenceSections[kReferenceSectionCount] = {
    {"D3DX", 0x37CB40, 0x228},   {"DSOUND", 0x37CD80, 0x1C7FC}, {"XONLINE", 0x399580, 0x188FC},
    {"XNET", 0x3B1E80, 0x11D98}, {"PSFD00", 0x3C3C20, 0x2BB8},  {"XGRPH", 0x3C67E0, 0x1124},
    {"D3D", 0x3C7920, 0x14380},  {"XPP", 0x3DBCA0, 0x7E34},     {"DOLBY", 0xE13C00, 0x7180},
};

int ReferenceSectionOf(uint32_t address) {
  for (int i = 0; i < kReferenceSectionCount; ++i) {
    const ReferenceSection& section = kReferenceSections[i];
    // Testing the start first keeps the subtraction from wrapping. The end is exclusive: 0x3DBCA0
    // is just past D3D and is the first address of XPP.
    if (address >= section.start && address - section.start < section.size) return i;
  }
  return -1;
}

const char* ReferenceSectionName(int index) {
  return index >= 0 && index < kReferenceSectionCount ? kReferenceSections[index].name : "";
}

bool RelocateReferenceAddress(const XbeImage& image, uint32_t address, uint32_t* relocated) {
  int index = ReferenceSectionOf(address);
  if (index < 0 || image.sections == nullptr) return false;
  const ReferenceSection& reference = kReferenceSections[index];
  for (uint32_t i = 0; i < image.section_count; ++i) {
    const XbeSection& section = image.sections[i];
    if (strcmp(section.name, reference.name) != 0) continue;
    // Offsets carry over only between sections of equal size, so the first section of that name
    // decides. If D3D were loaded at 0x400000, 0x3C7930 would become 0x400010. On failure
    // relocated is left untouched.
    if (section.virtual_size != reference.size) return false;
    *relocated = section.virtual_address + (address - reference.start);
    return true;
  }
  return false;
}

}  // namespace orv
