// Xbox disc image reader: opening, directory tables, walking, finding and reading.
#include "launcher/import/disc_image.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/storage.h"

namespace orv {

namespace {

constexpr char kVolumeMagic[] = "MICROSOFT*XBOX*MEDIA";
// Counts the letters without the literal's closing zero, which the disc does not store.
constexpr uint32_t kVolumeMagicSize = 20;
// 0x7EC + 20 = 0x800, so the second copy ends exactly at byte 2048 of the descriptor.
constexpr uint32_t kVolumeMagicCopyOffset = 0x7EC;
constexpr uint32_t kRootSectorField = 0x14;
constexpr uint32_t kRootSizeField = 0x18;
// Two 2-byte subtree offsets, a 4-byte sector, a 4-byte size, one attribute byte and one name
// length byte: 2 + 2 + 4 + 4 + 1 + 1 = 14. The name follows directly.
constexpr uint32_t kEntryHeaderSize = 14;
constexpr uint8_t kDirectoryAttribute = 0x10;
constexpr uint16_t kNoSubtree = 0xFFFF;
constexpr uint32_t kLongestName = 255;
// Subtree offsets are 16-bit counts of 4-byte units, so no entry starts beyond unit 0xFFFE and
// no byte past its longest name is ever looked at: only this much of a table is read, however
// large the table claims to be.
constexpr uint32_t kReachableTableBytes = 0xFFFE * 4 + kEntryHeaderSize + kLongestName;

// Tried in this order by OpenDiscImage: first an image that begins with the game partition, then
// one of the whole disc.
constexpr uint64_t kPartitionOffsets[] = {0, kWholeDiscPartitionOffset};

// Assembles little-endian bytes one at a time, so p needs no alignment. Widening before the shift
// keeps the top byte out of a signed int.
uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Read16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

// Offset 0 would lead back to the table's first entry, which is the root, so it can stand for "no
// child" as well as 0xFFFF.
bool HasSubtree(uint16_t offset) {
  return offset != 0 && offset != kNoSubtree;
}

char UpperLatin1(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
  // Lower-case accented letters lie 32 above their capitals, so 0xE9 becomes 0xC9. 0xF7 is the
  // division sign, and 0xFF has no capital in Latin-1; both stay as they are.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 32);
  return c;
}

bool SameIgnoringCase(const char* a, size_t a_length, const char* b, size_t b_length) {
  if (a_length != b_length) return false;
  for (size_t i = 0; i < a_length; ++i) {
    if (UpperLatin1(a[i]) != UpperLatin1(b[i])) return false;
  }
  return true;
}

// Orders names as a target that ignores case sees them: equal names are one file there.
bool BeforeIgnoringCase(const char* a, size_t a_length, const char* b, size_t b_length) {
  // Compares as unsigned so that accented letters sort after ASCII. When one name is a prefix of
  // the other, the shorter comes first; equal names are before each other in neither direction,
  // which HasNamesEqualIgnoringCase relies on.
  for (size_t i = 0; i < a_length && i < b_length; ++i) {
    unsigned char x = static_cast<unsigned char>(UpperLatin1(a[i]));
    unsigned char y = static_cast<unsigned char>(UpperLatin1(b[i]));
    if (x != y) return x < y;
  }
  return a_length < b_length;
}

// Latin-1 codes equal Unicode code points, so a byte from 0x80 up needs exactly two UTF-8 bytes:
// 0xE9 becomes 0xC3 0xA9.
void AppendLatin1AsUtf8(std::string* out, const char* name, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else {
      *out += static_cast<char>(0xC0 | (c >> 6));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

// UTF-8 to Latin-1; false for characters beyond U+00FF, which no disc name can hold.
bool Utf8ToLatin1(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < in.size()) {
      // Only the lead bytes 0xC2 and 0xC3 encode U+0080 to U+00FF, so 0xC3 0xA9 gives back 0xE9.
      // The index moves past the second byte here.
      unsigned char next = static_cast<unsigned char>(in[++i]);
      if ((next & 0xC0) != 0x80) return false;
      *out += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

bool IsReservedDeviceName(const char* name, uint32_t length) {
  uint32_t stem = 0;
  while (stem < length && stem < 7 && name[stem] != '.') ++stem;
  // Windows reserves these names whatever the extension, so only the part before the first dot is
  // compared: "nul.txt" is refused, "CONSOLE" passes.
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* device : kDevices) {
    if (SameIgnoringCase(name, stem, device, 3)) return true;
  }
  if (stem == 4 && (SameIgnoringCase(name, 3, "COM", 3) || SameIgnoringCase(name, 3, "LPT", 3)) &&
      name[3] >= '0' && name[3] <= '9') {
    return true;
  }
  return false;
}

// Names become path components in the target, so separators, "." and ".." are refused, as nothing
// may land outside its folder. Windows also drops a trailing dot or space, which would make two
// disc names one file.
bool IsAcceptableName(const char* name, uint32_t length) {
  if (length == 0 || name[0] == 0) return false;
  if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) {
    return false;
  }
  if (name[length - 1] == '.' || name[length - 1] == ' ') return false;
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // The control character test also catches a zero byte inside the name, so an accepted name is
    // complete as a C string.
    if (c < 0x20 || c == 0x7F || std::strchr("<>:\"/\\|?*", c)) return false;
  }
  return !IsReservedDeviceName(name, length);
}

// The part of a directory table that entries can reach.
struct Table {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t size = 0;
};

// Works in 64 bits, because a 32-bit sector number times the sector size does not fit in 32. A
// range that ends exactly at the end of the file fits.
bool DataFits(const DiscImage& image, uint32_t sector, uint64_t offset, uint64_t length) {
  uint64_t start = image.partition_offset + uint64_t(sector) * kDiscSectorSize + offset;
  return start + length <= image.file_size;
}

DiscStatus ReadTable(const DiscImage& image, uint32_t sector, uint32_t size, Table* table) {
  if (size > kDirectoryTableLimit) return DiscStatus::Corrupt;
  if (!DataFits(image, sector, 0, size)) return DiscStatus::ReadFailed;
  // The claimed size has to fit the image, yet at most 65534 * 4 + 14 + 255 = 262405 bytes are
  // loaded. From here on, table.size is this reduced figure.
  const uint32_t reachable = size < kReachableTableBytes ? size : kReachableTableBytes;
  table->bytes.reset(new (std::nothrow) uint8_t[reachable ? reachable : 1]);
  if (!table->bytes) return DiscStatus::NoMemory;
  table->size = reachable;
  return ReadDiscData(image, sector, 0, table->bytes.get(), reachable);
}

// A folder without entries is either too short for one header or starts with four 0xFF bytes.
bool IsEmptyTable(const Table& table) {
  if (table.size < kEntryHeaderSize) return true;
  return Read32(table.bytes.get()) == 0xFFFFFFFF;
}

// The name has no terminator in the table, so it must be used together with NameLengthAt, and only
// at positions that DecodeDiscEntry has accepted.
const char* NameAt(const Table& table, uint32_t position) {
  return reinterpret_cast<const char*>(table.bytes.get() + position + kEntryHeaderSize);
}
uint32_t NameLengthAt(const Table& table, uint32_t position) {
  return table.bytes[position + 13];
}

// Two entries of one table whose names differ only in case: the disc means two files, a target
// that ignores case makes them one, and which of them lands there is left to chance. The tree's
// own order cannot be trusted to put them side by side, so the names are sorted here.
bool HasNamesEqualIgnoringCase(const Table& table, const std::vector<uint32_t>& order) {
  // Sorts a copy, because the caller still needs the tree's order for the walk.
  std::vector<uint32_t> by_name(order);
  auto before = [&table](uint32_t a, uint32_t b) {
    return BeforeIgnoringCase(NameAt(table, a), NameLengthAt(table, a), NameAt(table, b),
                              NameLengthAt(table, b));
  };
  std::sort(by_name.begin(), by_name.end(), before);
  for (size_t i = 1; i < by_name.size(); ++i) {
    // After sorting, a name that is not before its successor must equal it, so comparing
    // neighbours finds every clash.
    if (!before(by_name[i - 1], by_name[i])) return true;
  }
  return false;
}

// The entry positions of a table in the tree's sorted order, listed without recursion. Cycles,
// tables that claim more entries than they can hold and names equal but for case are Corrupt.
// Memory follows the entries really present, not the size the table claims.
DiscStatus ListTable(const Table& table, std::vector<uint32_t>* order) {
  order->clear();
  if (IsEmptyTable(table)) return DiscStatus::Ok;
  const uint32_t s = table.size;
  // The shortest entry is 14 bytes plus a one-letter name, 16 once aligned to 4. A 2048-byte table
  // therefore allows 2048 / 16 + 2 = 130 entries, and a longer list is refused.
  const size_t limit = s / 16 + 2;
  const uint32_t units = s / 4 + 1;
  std::vector<uint32_t> stack;
  std::vector<uint32_t> visited;  // one bit per 4-byte unit
  DiscEntry entry;
  // Pushes the entry at unit and then its whole chain of left children, so the smallest name of
  // that subtree ends up on top of the stack.
  auto descend = [&](uint32_t unit) -> DiscStatus {
    for (;;) {
      uint32_t position = unit * 4;
      // The bounds test must come first: it also keeps the index into visited in range. A unit
      // seen before means a cycle or a shared subtree.
      if (position + kEntryHeaderSize > s || (visited[unit / 32] >> (unit % 32) & 1) ||
          stack.size() >= limit || order->size() >= limit) {
        return DiscStatus::Corrupt;
      }
      visited[unit / 32] |= 1u << (unit % 32);
      DiscStatus status = DecodeDiscEntry(table.bytes.get(), s, position, &entry);
      if (status != DiscStatus::Ok) return status;
      stack.push_back(position);
      if (!HasSubtree(entry.left)) return DiscStatus::Ok;
      unit = entry.left;
    }
  };
  try {
    visited.assign(units / 32 + 1, 0);
    DiscStatus status = descend(0);
    while (status == DiscStatus::Ok && !stack.empty()) {
      uint32_t position = stack.back();
      stack.pop_back();
      // In-order traversal: an entry is listed once its left side is done, and its right subtree
      // follows. For a root B with children A and C the stack holds B, A; A and B are popped, then
      // C is pushed and listed.
      order->push_back(position);
      // Read from the table itself, because entry holds whatever was decoded last, not the entry
      // just popped.
      uint16_t right = Read16(table.bytes.get() + position + 2);
      if (HasSubtree(right)) status = descend(right);
    }
    if (status != DiscStatus::Ok) return status;
    return HasNamesEqualIgnoringCase(table, *order) ? DiscStatus::Corrupt : DiscStatus::Ok;
  } catch (const std::bad_alloc&) {
    return DiscStatus::NoMemory;
  }
}

// The byte ranges of the partition already read as directory tables in one walk, start to
// end, adjacent ranges joined.
class TableRanges {
 public:
  // False when the range starts inside or overlaps one already claimed.
  bool Claim(uint64_t start, uint64_t end) {
    if (start == end) return true;  // an empty folder reads nothing
    // The stored ranges never overlap, so only the neighbour on each side can collide with the new
    // one.
    auto next = ranges_.lower_bound(start);
    if (next != ranges_.end() && next->first < end) return false;
    auto previous = next == ranges_.begin() ? ranges_.end() : std::prev(next);
    if (previous != ranges_.end() && previous->second > start) return false;
    // Joining keeps the map short when tables lie side by side. With 0-2048 and 4096-6144 stored,
    // claiming 2048-4096 takes over the right range's end, erases it and stretches the left one,
    // leaving just 0-6144.
    if (next != ranges_.end() && next->first == end) {
      end = next->second;
      ranges_.erase(next);
    }
    if (previous != ranges_.end() && previous->second == start) {
      previous->second = end;
    } else {
      ranges_.emplace(start, end);
    }
    return true;
  }

 private:
  std::map<uint64_t, uint64_t> ranges_;
};

// The path is one buffer for the whole recursion, extended and cut back by WalkTable. Its
// characters are counted separately, as an accented letter takes two bytes in it.
struct WalkState {
  const DiscImage* image;
  DiscVisitor visitor;
  void* context;
  const std::atomic<int>* cancel;
  std::string path;  // UTF-8, '\' between components
  uint32_t path_characters;
  TableRanges tables_read;
};

// Recurses once per folder level, with the depth limit bounding the call stack. Claiming each
// table's range before reading it means a folder that points back to an ancestor's table ends as
// Corrupt instead of looping.
DiscStatus WalkTable(WalkState* walk, uint32_t sector, uint32_t size, uint32_t depth) {
  if (depth > kDiscMaximumDepth) return DiscStatus::Corrupt;
  if (DiscCancelled(walk->cancel)) return DiscStatus::Stopped;
  const uint64_t start = uint64_t(sector) * kDiscSectorSize;
  try {
    if (!walk->tables_read.Claim(start, start + size)) return DiscStatus::Corrupt;
  } catch (const std::bad_alloc&) {
    return DiscStatus::NoMemory;
  }
  Table table;
  DiscStatus status = ReadTable(*walk->image, sector, size, &table);
  if (status != DiscStatus::Ok) return status;
  std::vector<uint32_t> order;
  status = ListTable(table, &order);
  if (status != DiscStatus::Ok) return status;
  DiscEntry entry;
  for (uint32_t position : order) {
    if (DiscCancelled(walk->cancel)) return DiscStatus::Stopped;
    status = DecodeDiscEntry(table.bytes.get(), table.size, position, &entry);
    if (status != DiscStatus::Ok) return status;
    if (walk->path_characters + entry.name_length + 2 >= kDiscPathLimit) return DiscStatus::Corrupt;
    // An entry of size 0 has no data to read, so its sector number may be anything.
    if (entry.size != 0 && !DataFits(*walk->image, entry.sector, 0, entry.size)) {
      return DiscStatus::Corrupt;
    }
    const size_t path_bytes = walk->path.size();
    const uint32_t path_characters = walk->path_characters;
    AppendLatin1AsUtf8(&walk->path, entry.name, entry.name_length);
    walk->path_characters += entry.name_length;
    // A folder is announced before its contents. The path pointer is good only during the call,
    // since the buffer changes right after it.
    if (walk->visitor(walk->context, walk->path.c_str(), entry.is_directory, entry.sector,
                      entry.size) != 0) {
      return DiscStatus::Stopped;
    }
    if (entry.is_directory) {
      walk->path += '\\';
      walk->path_characters += 1;
      status = WalkTable(walk, entry.sector, entry.size, depth + 1);
      if (status != DiscStatus::Ok) return status;
    }
    // Cuts the name, and a folder's separator and all below it, off again so that the next sibling
    // starts from the same parent path. Error returns skip this because the whole walk ends with
    // them.
    walk->path.resize(path_bytes);
    walk->path_characters = path_characters;
  }
  return DiscStatus::Ok;
}

}  // namespace

const char* DiscStatusName(DiscStatus status) {
  switch (status) {
    case DiscStatus::Ok:
      return "Ok";
    case DiscStatus::OpenFailed:
      return "OpenFailed";
    case DiscStatus::NotXbox:
      return "NotXbox";
    case DiscStatus::ReadFailed:
      return "ReadFailed";
    case DiscStatus::Corrupt:
      return "Corrupt";
    case DiscStatus::WriteFailed:
      return "WriteFailed";
    case DiscStatus::DiskFull:
      return "DiskFull";
    case DiscStatus::Stopped:
      return "Stopped";
    case DiscStatus::NoMemory:
      return "NoMemory";
    case DiscStatus::NotFound:
      return "NotFound";
  }
  return "?";
}

DiscStatus DecodeDiscEntry(const uint8_t* table, uint32_t table_size, uint32_t position,
                           DiscEntry* entry) {
  // The sum is made in 64 bits so that a position near the 32-bit limit cannot wrap round and pass
  // the test.
  if (uint64_t(position) + kEntryHeaderSize > table_size) return DiscStatus::Corrupt;
  const uint8_t* p = table + position;
  uint32_t length = p[13];
  if (length == 0 || uint64_t(position) + kEntryHeaderSize + length > table_size) {
    return DiscStatus::Corrupt;
  }
  entry->left = Read16(p);
  entry->right = Read16(p + 2);
  entry->sector = Read32(p + 4);
  entry->size = Read32(p + 8);
  entry->is_directory = (p[12] & kDirectoryAttribute) != 0;
  entry->name_length = length;
  // The length comes from a single byte, so at most 255 characters and the terminator are stored.
  // The entry is filled in even when its name is then refused; use it only after Ok.
  std::memcpy(entry->name, p + kEntryHeaderSize, length);
  entry->name[length] = 0;
  return IsAcceptableName(entry->name, length) ? DiscStatus::Ok : DiscStatus::Corrupt;
}

DiscStatus OpenDiscImage(const char* path, DiscImage* image) {
  *image = DiscImage{};
  for (uint64_t partition : kPartitionOffsets) {
    plat::StorageFile* file = plat::OpenFileForReading(path);
    if (!file) return DiscStatus::OpenFailed;
    uint64_t file_size = 0;
    if (!plat::StorageFileSize(file, &file_size)) {
      plat::CloseStorageFile(file);
      return DiscStatus::OpenFailed;
    }
    uint8_t descriptor[kDiscSectorSize];
    uint32_t got = 0;
    uint64_t at = partition + kVolumeDescriptorOffset;
    // The magic must stand at both ends of the descriptor. The size test comes first, so an image
    // too short for this partition is passed over without a read.
    bool matches =
        file_size >= at + kDiscSectorSize &&
        plat::ReadFileAt(file, at, descriptor, kDiscSectorSize, &got) && got == kDiscSectorSize &&
        std::memcmp(descriptor, kVolumeMagic, kVolumeMagicSize) == 0 &&
        std::memcmp(descriptor + kVolumeMagicCopyOffset, kVolumeMagic, kVolumeMagicSize) == 0;
    if (!matches) {
      plat::CloseStorageFile(file);
      continue;
    }
    uint32_t root_sector = Read32(descriptor + kRootSectorField);
    uint32_t root_size = Read32(descriptor + kRootSizeField);
    // The magic has matched by now, so a root table that is empty, too large or outside the file
    // makes the image Corrupt, and the next offset is not tried.
    if (root_size == 0 || root_size > kDirectoryTableLimit ||
        partition + uint64_t(root_sector) * kDiscSectorSize + root_size > file_size) {
      plat::CloseStorageFile(file);
      return DiscStatus::Corrupt;
    }
    // The open file passes to the image here, and CloseDiscImage has to release it. Every other
    // way out of the loop body closes it or never had it.
    image->file = file;
    image->partition_offset = partition;
    image->file_size = file_size;
    image->root_sector = root_sector;
    image->root_size = root_size;
    return DiscStatus::Ok;
  }
  return DiscStatus::NotXbox;
}

void CloseDiscImage(DiscImage* image) {
  plat::CloseStorageFile(image->file);
  image->file = nullptr;
}

DiscStatus ReadDiscData(const DiscImage& image, uint32_t sector, uint64_t offset, void* buffer,
                        uint32_t length) {
  if (!DataFits(image, sector, offset, length)) return DiscStatus::ReadFailed;
  uint64_t at = image.partition_offset + uint64_t(sector) * kDiscSectorSize + offset;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    uint32_t got = 0;
    // A read may deliver less than asked: 60 of 100 bytes moves on by 60 and asks for 40 more.
    // Zero bytes count as a failure, otherwise the loop would never end.
    if (!plat::ReadFileAt(image.file, at, out, length, &got) || got == 0) {
      return DiscStatus::ReadFailed;
    }
    at += got;
    out += got;
    length -= got;
  }
  return DiscStatus::Ok;
}

// Resolves a '\'-separated path one folder at a time, ignoring case. Both outputs are written only
// on Ok.
DiscStatus FindDiscFile(const DiscImage& image, const char* path, uint32_t* sector,
                        uint32_t* size) {
  std::vector<std::string> components;
  std::string rest = path;
  for (;;) {
    size_t separator = rest.find('\\');
    std::string component;
    // Disc names are Latin-1, so the UTF-8 path is converted before comparing. A leading, trailing
    // or doubled separator gives an empty component and thus NotFound.
    if (!Utf8ToLatin1(rest.substr(0, separator), &component) || component.empty()) {
      return DiscStatus::NotFound;
    }
    components.push_back(component);
    if (separator == std::string::npos) break;
    rest.erase(0, separator + 1);
  }
  uint32_t table_sector = image.root_sector;
  uint32_t table_size = image.root_size;
  for (size_t i = 0; i < components.size(); ++i) {
    Table table;
    DiscStatus status = ReadTable(image, table_sector, table_size, &table);
    if (status != DiscStatus::Ok) return status;
    std::vector<uint32_t> order;
    status = ListTable(table, &order);
    if (status != DiscStatus::Ok) return status;
    DiscEntry entry;
    bool found = false;
    // Goes through the entire listing instead of descending by name, so the result does not depend
    // on the tree being sorted properly.
    for (uint32_t position : order) {
      status = DecodeDiscEntry(table.bytes.get(), table.size, position, &entry);
      if (status != DiscStatus::Ok) return status;
      if (SameIgnoringCase(entry.name, entry.name_length, components[i].data(),
                           components[i].size())) {
        found = true;
        break;
      }
    }
    if (!found) return DiscStatus::NotFound;
    const bool last = i + 1 == components.size();
    if (last) {
      if (entry.is_directory) return DiscStatus::NotFound;
      *sector = entry.sector;
      *size = entry.size;
      return DiscStatus::Ok;
    }
    if (!entry.is_directory) return DiscStatus::NotFound;
    table_sector = entry.sector;
    table_size = entry.size;
  }
  return DiscStatus::NotFound;
}

DiscStatus WalkDisc(const DiscImage& image, DiscVisitor visitor, void* context,
                    const std::atomic<int>* cancel) {
  // Each walk starts with no claimed ranges, so counting and then extracting the same image do not
  // collide.
  WalkState walk{&image, visitor, context, cancel, std::string(), 0, TableRanges()};
  return WalkTable(&walk, image.root_sector, image.root_size, 0);
}

namespace {

struct CountState {
  uint64_t total;
  uint32_t files;
  uint64_t partition_bytes;  // what the image can really hold
  bool claims_too_much;
};

int CountVisitor(void* context, const char*, bool is_directory, uint32_t, uint32_t size) {
  CountState* count = static_cast<CountState*>(context);
  if (!is_directory) {
    count->total += size;
    count->files += 1;
    // Files may share sectors, so each can fit while their sum does not: 600 and 600 bytes in a
    // 1000-byte partition stop the walk at 1200. This limits what an extraction can write.
    if (count->total > count->partition_bytes) count->claims_too_much = true;
  }
  return count->claims_too_much ? 1 : 0;
}

}  // namespace

DiscStatus CountDisc(const DiscImage& image, uint64_t* total_bytes, uint32_t* file_count,
                     const std::atomic<int>* cancel) {
  CountState count{0, 0, image.file_size - image.partition_offset, false};
  DiscStatus status = WalkDisc(image, CountVisitor, &count, cancel);
  // Tested before the status, because the walk returns Stopped for the visitor's refusal and that
  // would pass for a cancellation.
  if (count.claims_too_much) return DiscStatus::Corrupt;
  if (status != DiscStatus::Ok) return status;
  *total_bytes = count.total;
  *file_count = count.files;
  return DiscStatus::Ok;
}

}  // namespace orv
