// XBE reader: images made by a small builder below, written to a temporary file and read back.
#include "core/image/xbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace orv {
namespace {

// Guest address of file offset 0. The headers are laid out alike in file and memory, so inside
// them a file offset is the address minus kBase.
constexpr uint32_t kBase = 0x10000;
constexpr uint32_t kCertificate = 0x180;     // header offset of the certificate
// The space before it holds the image header and the certificate. With two sections of 0x38 header
// bytes each, the table ends at 0x470.
constexpr uint32_t kSectionHeaders = 0x400;  // header offset of the section header array

// The builder copies these values into the section header without checking them, so a case can
// describe a broken section. Bytes of virtual_size beyond raw_size have no data in the file.
struct TestSection {
  uint32_t flags;
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_size;
  std::string name;
  uint32_t name_address = 0;  // 0: the builder places the name after the section headers
};

// The addresses are guest addresses and zero_fill is a byte count. The builder writes them as a
// six-word directory, and only where the file has room for it.
struct TlsSpec {
  uint32_t directory = 0;  // guest address of the directory; 0 for none
  uint32_t data_start = 0;
  uint32_t data_end = 0;
  uint32_t zero_fill = 0;
};

// What the builder makes: by default a valid retail XBE with code at 0x11000 and data at 0x12000.
struct XbeSpec {
  uint32_t headers_size = 0x1000;
  std::vector<TestSection> sections = {
      {kXbeSectionExecutable | kXbeSectionPreload, 0x11000, 0x1000, 0x1000, ".text"},
      {kXbeSectionWritable | kXbeSectionPreload, 0x12000, 0x1000, 0x1000, ".data"},
  };
  uint32_t section_count = 0;  // 0: the number of sections above
  // Entry and thunk are plain guest addresses here; the builder applies the XOR keys, and
  // debug_keys switches both keys together.
  uint32_t entry = 0x11010;
  uint32_t thunk = 0x12000;
  bool debug_keys = false;
  TlsSpec tls;
  uint32_t title_id = 0x4B56002A;
  uint32_t region = 1;
  // Raw changes after layout: {file offset, 32-bit value}, and an optional final file size.
  std::vector<std::pair<uint32_t, uint32_t>> pokes;
  // SIZE_MAX means that the size stays as laid out. Zero could not serve for that, because an
  // empty file is one of the cases.
  size_t file_size = SIZE_MAX;
};

// Stores the value in little-endian order, whatever the host's own order is. A write past the end
// grows the file and fills the gap with zeros, so pokes can also lengthen an image.
void Put32(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Lays out the headers, section table, names and raw data, then fills in the header fields and the
// TLS directory. The pokes come after that so that they override the finished values, and the file
// size is applied last so that no poke can lengthen a file that was cut on purpose.
std::vector<uint8_t> BuildXbe(const XbeSpec& spec) {
  std::vector<uint8_t> bytes(spec.headers_size);
  Put32(bytes, 0, kXbeMagic);
  const uint32_t count = static_cast<uint32_t>(spec.sections.size());
  uint32_t names = kSectionHeaders + count * kXbeSectionHeaderSize;
  uint32_t image_end = kBase + spec.headers_size;
  // The image ends at the highest section end, but never before the end of the headers. By default
  // that is 0x13000, which gives an image size of 0x3000.
  for (const TestSection& s : spec.sections) {
    if (s.virtual_address + s.virtual_size > image_end)
      image_end = s.virtual_address + s.virtual_size;
  }
  // Raw data goes after the headers and the names, page-aligned, in section order.
  uint32_t raw = std::max<uint32_t>(spec.headers_size, names + 16 * count);
  raw = (raw + 0xFFF) & ~0xFFFu;
  std::vector<uint32_t> raw_addresses;
  for (uint32_t i = 0; i < count; ++i) {
    const TestSection& s = spec.sections[i];
    const uint32_t header = kSectionHeaders + i * kXbeSectionHeaderSize;
    uint32_t name_address = s.name_address;
    if (name_address == 0) {
      name_address = kBase + names;
      // The extra byte stays zero and ends the name before the next one starts.
      names += static_cast<uint32_t>(s.name.size()) + 1;
    }
    const uint32_t name_offset = name_address - kBase;
    // Makes room for the characters but not for a NUL, so a name can fill the file to its last
    // byte. A given name address must not be below kBase, or the offset would wrap around.
    if (bytes.size() < name_offset + s.name.size()) bytes.resize(name_offset + s.name.size());
    std::copy(s.name.begin(), s.name.end(), bytes.begin() + name_offset);
    Put32(bytes, header + 0x00, s.flags);
    Put32(bytes, header + 0x04, s.virtual_address);
    Put32(bytes, header + 0x08, s.virtual_size);
    Put32(bytes, header + 0x0C, raw);
    Put32(bytes, header + 0x10, s.raw_size);
    Put32(bytes, header + 0x14, name_address);
    raw_addresses.push_back(raw);
    // Raw data is packed without padding between sections. By default .text lies at 0x1000 and
    // .data at 0x2000, and the file ends at 0x3000.
    raw += s.raw_size;
  }
  if (bytes.size() < raw) bytes.resize(raw);

  Put32(bytes, kXbeBaseOffset, kBase);
  Put32(bytes, kXbeHeadersSizeOffset, spec.headers_size);
  Put32(bytes, kXbeImageSizeOffset, image_end - kBase);
  Put32(bytes, kXbeImageHeaderSizeOffset, 0x178);
  Put32(bytes, kXbeCertificateOffset, kBase + kCertificate);
  Put32(bytes, kXbeSectionCountOffset, spec.section_count != 0 ? spec.section_count : count);
  Put32(bytes, kXbeSectionHeadersOffset, kBase + kSectionHeaders);
  // XOR undoes itself, so storing the address XORed with the key lets the reader recover it with
  // the same key.
  Put32(bytes, kXbeEntryOffset,
        spec.entry ^ (spec.debug_keys ? kXbeDebugEntryKey : kXbeRetailEntryKey));
  Put32(bytes, kXbeTlsOffset, spec.tls.directory);
  Put32(bytes, kXbeStackSizeOffset, 0x10000);
  Put32(bytes, kXbeThunkOffset,
        spec.thunk ^ (spec.debug_keys ? kXbeDebugThunkKey : kXbeRetailThunkKey));
  Put32(bytes, kCertificate + kCertTitleIdOffset, spec.title_id);
  Put32(bytes, kCertificate + kCertGameRegionOffset, spec.region);

  // Writes a word at a guest address inside the headers or a section's raw data.
  auto put_at = [&](uint32_t address, uint32_t value) {
    if (address >= kBase && address + 4 <= kBase + spec.headers_size) {
      Put32(bytes, address - kBase, value);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const TestSection& s = spec.sections[i];
      // Tests against raw_size, because only those bytes exist in the file. A word that fits
      // neither the headers nor a section's raw data is dropped: for a directory at 0x12FF0 the
      // first four words are stored, and the last two, from 0x13000 on, are not.
      if (address >= s.virtual_address && address + 4 <= s.virtual_address + s.raw_size) {
        Put32(bytes, raw_addresses[i] + (address - s.virtual_address), value);
        return;
      }
    }
  };
  if (spec.tls.directory != 0) {
    put_at(spec.tls.directory + 0, spec.tls.data_start);
    put_at(spec.tls.directory + 4, spec.tls.data_end);
    // The index address points just past the directory's 0x18 bytes, so a directory at 0x12100
    // gives 0x12118.
    put_at(spec.tls.directory + 8, spec.tls.directory + 0x18);
    put_at(spec.tls.directory + 12, 0);
    put_at(spec.tls.directory + 16, spec.tls.zero_fill);
    put_at(spec.tls.directory + 20, 0);
  }
  for (const auto& poke : spec.pokes) Put32(bytes, poke.first, poke.second);
  if (spec.file_size != SIZE_MAX) bytes.resize(spec.file_size);
  return bytes;
}

// Owns one temporary file for as long as the object lives; the pointer from path() is valid no
// longer than that.
class XbeFile {
 public:
  explicit XbeFile(const std::vector<uint8_t>& bytes) {
    // Gives each file of this process its own name, so two objects alive at once do not overwrite
    // each other.
    static int counter = 0;
    path_ = ::testing::TempDir() + "orv_xbe_test_" + std::to_string(counter++) + ".xbe";
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    // ASSERT cannot be used in a constructor, so the failure is recorded and the constructor
    // returns by hand.
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return;
    // The data pointer of an empty vector may be null, so nothing is written then. The open has
    // already created the file with zero length.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  ~XbeFile() { std::remove(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Whoever receives this must pass the image to ReleaseXbe; there is no destructor that does it.
struct Loaded {
  int result;
  std::string message;
  XbeImage image;
};

// The temporary file is removed on return, so the tests use the image when its file is already
// gone.
Loaded Load(const std::vector<uint8_t>& bytes) {
  XbeFile file(bytes);
  Loaded loaded{};
  char message[256];
  loaded.result = LoadXbe(file.path(), &loaded.image, message, sizeof(message));
  loaded.message = message;
  return loaded;
}

// One row per check of the reader: the change from the default image and the expected message
// (empty for an image that loads).
struct LoadCase {
  // Becomes part of the test's name, so it must be unique in the table and contain only characters
  // that GoogleTest accepts there.
  const char* name;
  std::function<void(XbeSpec&)> change;
  std::string message;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const LoadCase& c, std::ostream* out) {
  *out << c.name;
}

// The first two sections are real code and data, so the default entry and thunk stay valid. The
// others take 0x10 bytes each with no raw data: section 2 at 0x13020, section 255 at 0x13FF0. The
// result never has fewer than two sections.
std::vector<TestSection> ManySections(uint32_t count) {
  std::vector<TestSection> sections = {{kXbeSectionExecutable, 0x11000, 0x1000, 0x1000, ".text"},
                                       {kXbeSectionWritable, 0x12000, 0x1000, 0x1000, ".data"}};
  for (uint32_t i = 2; i < count; ++i) {
    sections.push_back({kXbeSectionWritable, 0x13000 + i * 0x10, 0x10, 0, "s"});
  }
  return sections;
}

const LoadCase kLoadCases[] = {
    {"Default", [](XbeSpec&) {}, ""},
    {"EmptyFile", [](XbeSpec& s) { s.file_size = 0; }, "invalid file size (0)"},
    {"ShortByOne", [](XbeSpec& s) { s.file_size = kXbeMinimumFileSize - 1; },
     "not an XBE (magic or size)"},
    {"WrongMagic",
     [](XbeSpec& s) {
       s.pokes.push_back({0, 0x48454259});
     },
     "not an XBE (magic or size)"},
    // 376 bytes pass the size check and fail only because the headers say 0x1000.
    {"MinimumSizeReachesHeaderCheck", [](XbeSpec& s) { s.file_size = kXbeMinimumFileSize; },
     "inconsistent header (headers 0x1000, 2 sections)"},
    {"HeadersLargerThanFile",
     [](XbeSpec& s) {
       s.pokes.push_back({kXbeHeadersSizeOffset, 0x100000});
     },
     "inconsistent header (headers 0x100000, 2 sections)"},
    {"SectionHeadersBelowBase",
     [](XbeSpec& s) {
       // Subtracting the base from this address would wrap around to a huge offset.
       s.pokes.push_back({kXbeSectionHeadersOffset, kBase - 4});
     },
     "inconsistent header (headers 0x1000, 2 sections)"},
    {"SectionTableWrapsAround",
     [](XbeSpec& s) {
       // The table's end, 0xFFFFFFF0 + 2 * 0x38, is 0x60 in 32 bits and would look like a valid
       // place.
       s.pokes.push_back({kXbeSectionHeadersOffset, 0xFFFFFFF0});
     },
     "inconsistent header (headers 0x1000, 2 sections)"},
    {"Sections256Fit",
     [](XbeSpec& s) {
       s.sections = ManySections(256);
       // The table takes 256 * 0x38 = 0x3800 bytes and ends exactly with the headers at 0x3C00.
       // The names start there, outside the headers, which costs the names but not the load.
       s.headers_size = kSectionHeaders + 256 * kXbeSectionHeaderSize;
     },
     ""},
    {"Sections256TableOneByteTooLong",
     [](XbeSpec& s) {
       s.sections = ManySections(256);
       s.headers_size = kSectionHeaders + 256 * kXbeSectionHeaderSize - 1;
     },
     "inconsistent header (headers 0x3BFF, 256 sections)"},
    {"Sections257",
     [](XbeSpec& s) {
       s.sections = ManySections(257);
       // The table of 257 entries ends at 0x3C38 and fits easily, so only the limit of 256
       // sections can refuse this image.
       s.headers_size = 0x5000;
     },
     "inconsistent header (headers 0x5000, 257 sections)"},
    {"SectionRawBeyondFile", [](XbeSpec& s) { s.file_size = 0x1000 + 0x1000 + 0xFFF; },
     "section 1 outside the file or the image"},
    {"SectionRawAddressWraps",
     [](XbeSpec& s) {
       // Adding the section's 0x1000 bytes wraps to 0x800, which lies inside the file, so a 32-bit
       // sum would hide the error.
       s.pokes.push_back({kSectionHeaders + 0x0C, 0xFFFFF800});
     },
     "section 0 outside the file or the image"},
    {"SectionBelowBase",
     [](XbeSpec& s) {
       s.pokes.push_back({kSectionHeaders + kXbeSectionHeaderSize + 4, kBase - 0x1000});
     },
     "section 1 outside the file or the image"},
    {"SectionPastImageEnd",
     [](XbeSpec& s) {
       // One byte too short: .data ends at offset 0x3000 of the image.
       s.pokes.push_back({kXbeImageSizeOffset, 0x2FFF});
     },
     "section 1 outside the file or the image"},
    {"SectionVirtualEndWraps",
     [](XbeSpec& s) {
       // 0x12000 + 0xFFFFF000 wraps to 0x11000, which would pass for an end inside the image.
       s.pokes.push_back({kSectionHeaders + kXbeSectionHeaderSize + 8, 0xFFFFF000});
     },
     "section 1 outside the file or the image"},
    // Raw size 0x2000 but only 0x1000 bytes of file after it: checked with the virtual size.
    {"RawLargerThanVirtualCheckedWithVirtual",
     [](XbeSpec& s) {
       s.pokes.push_back({kSectionHeaders + kXbeSectionHeaderSize + 0x10, 0x2000});
     },
     ""},
    {"EntryInDataUnderBothKeys", [](XbeSpec& s) { s.entry = 0x12010; },
     "no XOR key leaves the entry point in code"},
    {"EntryJustPastCode", [](XbeSpec& s) { s.entry = 0x12000; },
     "no XOR key leaves the entry point in code"},
    {"ThunkInZeroFill",
     [](XbeSpec& s) {
       s.sections[1].raw_size = 0x100;
       // The first address after the 0x100 raw bytes: it belongs to .data in memory but has no
       // data in the file.
       s.thunk = 0x12100;
     },
     "kernel thunk 0x00012100 outside the file data"},
    {"ThunkStraddlesRawEnd", [](XbeSpec& s) { s.thunk = 0x12FFE; },
     "kernel thunk 0x00012FFE outside the file data"},
    {"ThunkInHeaders", [](XbeSpec& s) { s.thunk = kBase + 0x300; }, ""},
    {"TlsDirectoryNotReadable",
     [](XbeSpec& s) {
       // The directory's 0x18 bytes would end at 0x13008, past the end of .data.
       s.tls = {0x12FF0, 0x12100, 0x12120, 0};
     },
     "TLS directory 0x00012FF0 not readable"},
    // Every thread's TLS area is copied from the data range and sized by data plus zero fill.
    {"TlsDataReversed",
     [](XbeSpec& s) {
       s.tls = {0x12100, 0x12220, 0x12200, 0};
     },
     "TLS data [0x00012220, 0x00012200) reversed or outside the image"},
    {"TlsDataOutsideTheImage",
     [](XbeSpec& s) {
       s.tls = {0x12100, 0x7FFF0000, 0x7FFF0100, 0};
     },
     "TLS data [0x7FFF0000, 0x7FFF0100) reversed or outside the image"},
    {"TlsDataBelowTheBase",
     [](XbeSpec& s) {
       s.tls = {0x12100, 0xF000, 0x10010, 0};
     },
     "TLS data [0x0000F000, 0x00010010) reversed or outside the image"},
    {"TlsDataPastTheImageEnd",
     [](XbeSpec& s) {
       s.tls = {0x12100, 0x12F00, 0x13001, 0};
     },
     "TLS data [0x00012F00, 0x00013001) reversed or outside the image"},
    {"TlsDataUpToTheImageEnd",
     [](XbeSpec& s) {
       s.tls = {0x12100, 0x12F00, 0x13000, 0};
     },
     ""},
    {"TlsEmptyDataAnywhere",
     [](XbeSpec& s) {
       // Start and end are equal, so there is nothing to copy and the address 0 outside the image
       // does not matter.
       s.tls = {0x12100, 0, 0, 0x10};
     },
     ""},
    {"TlsOfExactlyOneMiB",
     [](XbeSpec& s) {
       // 0x20 bytes of data plus 0xFFFE0 of zero fill make 0x100000, the largest size allowed; the
       // next case adds one byte.
       s.tls = {0x12100, 0x12200, 0x12220, 0xFFFE0};
     },
     ""},
    {"TlsAboveOneMiB",
     [](XbeSpec& s) {
       s.tls = {0x12100, 0x12200, 0x12220, 0xFFFE1};
     },
     "TLS of 0x100001 bytes is above 1 MiB"},
    {"TlsZeroFillWrapsAround",
     [](XbeSpec& s) {
       // The sum needs more than 32 bits; cut to 32 it would be 0x10 and pass the limit.
       s.tls = {0x12100, 0x12200, 0x12220, 0xFFFFFFF0};
     },
     "TLS of 0x100000010 bytes is above 1 MiB"},
    {"StackOf64MiB",
     [](XbeSpec& s) {
       s.pokes.push_back({kXbeStackSizeOffset, 0x4000000});
     },
     ""},
    {"StackAbove64MiB",
     [](XbeSpec& s) {
       s.pokes.push_back({kXbeStackSizeOffset, 0x4000001});
     },
     "stack size 0x4000001 is above the console's 64 MiB"},
};

class XbeLoadTest : public ::testing::TestWithParam<LoadCase> {};

// Each case starts from a fresh default image, so its change is the only difference. A refused
// image must hold neither file data nor sections.
TEST_P(XbeLoadTest, ChecksAsExpected) {
  XbeSpec spec;
  GetParam().change(spec);
  Loaded loaded = Load(BuildXbe(spec));
  if (GetParam().message.empty()) {
    EXPECT_EQ(loaded.result, 0) << loaded.message;
    EXPECT_NE(loaded.image.file_data, nullptr);
  } else {
    EXPECT_EQ(loaded.result, -1);
    EXPECT_EQ(loaded.message, GetParam().message);
    EXPECT_EQ(loaded.image.file_data, nullptr);
    EXPECT_EQ(loaded.image.sections, nullptr);
  }
  // Also runs after a refused load, when the image holds nothing.
  ReleaseXbe(&loaded.image);
}

INSTANTIATE_TEST_SUITE_P(Cases, XbeLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(XbeLoad, MissingFile) {
  XbeImage image;
  char message[256];
  const std::string path = ::testing::TempDir() + "orv_xbe_test_missing.xbe";
  EXPECT_EQ(LoadXbe(path.c_str(), &image, message, sizeof(message)), -1);
  EXPECT_EQ(std::string(message), "cannot open " + path);
}

// A folder is no XBE: it is refused by kind before any read (a FIFO in its place would otherwise
// hold the open forever; the end-to-end tests show that one).
TEST(XbeLoad, RefusesWhatIsNotARegularFile) {
  XbeImage image;
  char message[256];
  const std::string folder = ::testing::TempDir();
  EXPECT_EQ(LoadXbe(folder.c_str(), &image, message, sizeof message), -1);
  EXPECT_EQ(std::string(message), folder + " is not a regular file");
  EXPECT_EQ(image.file_data, nullptr);
}

TEST(XbeLoad, ReadsHeaderSectionsAndCertificate) {
  XbeSpec spec;
  Loaded loaded = Load(BuildXbe(spec));
  ASSERT_EQ(loaded.result, 0) << loaded.message;
  const XbeImage& image = loaded.image;
  EXPECT_EQ(image.base, kBase);
  EXPECT_EQ(image.headers_size, 0x1000u);
  EXPECT_EQ(image.image_size, 0x3000u);
  EXPECT_EQ(image.image_header_size, 0x178u);
  EXPECT_EQ(image.stack_size, 0x10000u);
  EXPECT_EQ(image.entry_point, 0x11010u);
  EXPECT_EQ(image.kernel_thunk, 0x12000u);
  EXPECT_STREQ(image.key_kind, "retail");
  EXPECT_EQ(image.title_id, 0x4B56002Au);
  EXPECT_EQ(XbeGameRegion(image), 1u);
  ASSERT_EQ(image.section_count, 2u);
  EXPECT_STREQ(image.sections[0].name, ".text");
  EXPECT_STREQ(image.sections[1].name, ".data");
  // The address of the header in guest memory: 0x10000 + 0x400 + 0x38 = 0x10438.
  EXPECT_EQ(image.sections[1].header_address, kBase + kSectionHeaders + kXbeSectionHeaderSize);
  EXPECT_EQ(image.sections[1].raw_address, 0x2000u);
  EXPECT_FALSE(image.tls_present);
  EXPECT_EQ(XbeTlsBlockSize(image), 0u);
  ReleaseXbe(&loaded.image);
  EXPECT_EQ(loaded.image.file_data, nullptr);
  EXPECT_EQ(loaded.image.section_count, 0u);
}

// The file does not say which keys were used; the reader picks the pair whose key leaves the entry
// point in a code section.
TEST(XbeLoad, DebugKeysDecodeEntryAndThunk) {
  XbeSpec spec;
  spec.debug_keys = true;
  Loaded loaded = Load(BuildXbe(spec));
  ASSERT_EQ(loaded.result, 0) << loaded.message;
  EXPECT_STREQ(loaded.image.key_kind, "debug");
  EXPECT_EQ(loaded.image.entry_point, 0x11010u);
  EXPECT_EQ(loaded.image.kernel_thunk, 0x12000u);
  ReleaseXbe(&loaded.image);
}

// A certificate outside the file data is no error: the title id and region read as 0.
TEST(XbeLoad, UnreadableCertificateGivesNoTitleOrRegion) {
  XbeSpec spec;
  // 0x13000 is the end of the image, where no section has data. The certificate is still in the
  // file, but the header no longer points to it.
  spec.pokes.push_back({kXbeCertificateOffset, 0x13000});
  Loaded loaded = Load(BuildXbe(spec));
  ASSERT_EQ(loaded.result, 0) << loaded.message;
  EXPECT_EQ(loaded.image.title_id, 0u);
  EXPECT_EQ(XbeGameRegion(loaded.image), 0u);
  ReleaseXbe(&loaded.image);
}

struct NameCase {
  const char* name;
  std::string stored;
  uint32_t name_offset;  // header offset of the name; 0: placed by the builder
  const char* expected;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

// A name is used only if at least eight bytes remain between its start and the end of the headers:
// 0xFF8 is accepted and 0xFF9 gives an empty name. At 0x1800 the characters lie in the raw data of
// .text, so they are in the file but still not used.
const NameCase kNameCases[] = {
    {"Short", ".rdata", 0, ".rdata"},
    {"CutAt15", "ABCDEFGHIJKLMNOPQRS", 0, "ABCDEFGHIJKLMNO"},
    {"LastEightBytesOfHeaders", "12345678", 0x1000 - 8, "12345678"},
    {"SevenBytesLeftInHeaders", "1234567", 0x1000 - 7, ""},
    {"OutsideHeaders", "far", 0x1800, ""},
};

class XbeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(XbeNameTest, CopiesUsableNames) {
  XbeSpec spec;
  spec.sections[1].name = GetParam().stored;
  if (GetParam().name_offset != 0) spec.sections[1].name_address = kBase + GetParam().name_offset;
  Loaded loaded = Load(BuildXbe(spec));
  ASSERT_EQ(loaded.result, 0) << loaded.message;
  EXPECT_STREQ(loaded.image.sections[1].name, GetParam().expected);
  ReleaseXbe(&loaded.image);
}

INSTANTIATE_TEST_SUITE_P(Cases, XbeNameTest, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                           return std::string(info.param.name);
                         });

// A name in the last bytes of a file that holds only headers: the copy stops at the file's end.
TEST(XbeLoad, NameStopsAtEndOfFile) {
  XbeSpec spec;
  // Leaves a file of 0x1000 header bytes. The thunk must then move into the headers, because .data
  // no longer has file data to hold it.
  for (TestSection& s : spec.sections) s.raw_size = 0;
  spec.thunk = kBase + 0x300;
  spec.sections[1].name = "ABCDEFGH";
  // The eight letters fill offsets 0xFF8 to 0xFFF, so no NUL follows them in the file.
  spec.sections[1].name_address = kBase + 0x1000 - 8;
  const std::vector<uint8_t> bytes = BuildXbe(spec);
  ASSERT_EQ(bytes.size(), 0x1000u);
  Loaded loaded = Load(bytes);
  ASSERT_EQ(loaded.result, 0) << loaded.message;
  EXPECT_STREQ(loaded.image.sections[1].name, "ABCDEFGH");
  ReleaseXbe(&loaded.image);
}

TEST(XbeLoad, ReadsTlsDirectory) {
  XbeSpec spec;
  spec.tls = {0x12100, 0x12200, 0x12220, 0x10};
  Loaded loaded = Load(BuildXbe(spec));
  ASSERT_EQ(loaded.result, 0) << loaded.message;
  const XbeImage& image = loaded.image;
  EXPECT_TRUE(image.tls_present);
  EXPECT_EQ(image.tls_directory, 0x12100u);
  EXPECT_EQ(image.tls_data_start, 0x12200u);
  EXPECT_EQ(image.tls_data_end, 0x12220u);
  EXPECT_EQ(image.tls_index_address, 0x12118u);
  EXPECT_EQ(image.tls_zero_fill, 0x10u);
  EXPECT_EQ(XbeTlsBlockSize(image), 0x34u);
  ReleaseXbe(&loaded.image);
}

// The expected size is data plus zero fill, rounded up to 16 bytes, plus 4. One byte of data gives
// 0x10 + 4 = 0x14, 0x21 bytes give 0x30 + 4 = 0x34, and no data at all still gives 4.
TEST(XbeTlsBlockSize, RoundsDataAndZeroFillAndSetsBitTwo) {
  struct Row {
    uint32_t data, zero_fill, expected;
  };
  const Row rows[] = {
      {0x20, 0x10, 0x34}, {0, 0, 0x4}, {0x1, 0, 0x14}, {0x21, 0, 0x34}, {0x10, 0, 0x14}};
  for (const Row& row : rows) {
    XbeImage image{};
    // Must be set by hand, because an image without TLS has a block size of 0, not 4.
    image.tls_present = true;
    image.tls_data_start = 0x12200;
    image.tls_data_end = 0x12200 + row.data;
    image.tls_zero_fill = row.zero_fill;
    EXPECT_EQ(XbeTlsBlockSize(image), row.expected)
        << "data " << row.data << " zero fill " << row.zero_fill;
  }
}

// Data of the default image, plus a third section whose raw size (0x1800) exceeds its virtual
// size (0x800) and a fourth with only 0x100 raw bytes of its 0x1000.
class XbeFindTest : public ::testing::Test {
 protected:
  // The raw data of .big starts at 0x3000 and takes 0x1800 bytes, so .bss starts at 0x4800. The
  // fixture keeps the image until TearDown, which also runs when the load fails here.
  void SetUp() override {
    XbeSpec spec;
    spec.sections.push_back({kXbeSectionWritable, 0x13000, 0x800, 0x1800, ".big"});
    spec.sections.push_back({kXbeSectionWritable, 0x14000, 0x1000, 0x100, ".bss"});
    loaded_ = Load(BuildXbe(spec));
    ASSERT_EQ(loaded_.result, 0) << loaded_.message;
  }
  void TearDown() override { ReleaseXbe(&loaded_.image); }

  // File offset that FindXbeData returns, or -1 for nothing.
  long Find(uint32_t address, uint32_t length) {
    const uint8_t* found = FindXbeData(loaded_.image, address, length);
    return found == nullptr ? -1 : static_cast<long>(found - loaded_.image.file_data);
  }

  Loaded loaded_;
};

TEST_F(XbeFindTest, Bounds) {
  struct Row {
    const char* what;
    uint32_t address, length;
    long offset;
  };
  // A range must lie within the file data of one area. The word at 0x10FFE runs from the headers
  // into .text, which follows directly in the file too, and is still refused. For .big, 0x137FC
  // maps to 0x3000 + 0x7FC = 0x37FC, while 0x13800 is past its virtual size. In the last two rows
  // the 32-bit end wraps to 0x2 and 0x10FFF.
  const Row rows[] = {
      {"header start", kBase, 4, 0},
      {"last header word", kBase + 0xFFC, 4, 0xFFC},
      {"straddles the headers' end", kBase + 0xFFE, 4, -1},
      {"below the base", kBase - 1, 2, -1},
      {"whole code section", 0x11000, 0x1000, 0x1000},
      {"past the code's end", 0x11FFF, 2, -1},
      {"second section", 0x12010, 4, 0x2010},
      {"virtual size limits a longer raw size", 0x137FC, 4, 0x37FC},
      {"raw bytes beyond the virtual size", 0x13800, 4, -1},
      {"last raw bytes", 0x140FC, 4, 0x48FC},
      {"zero fill", 0x14100, 4, -1},
      {"address wraps", 0xFFFFFFFE, 4, -1},
      {"length wraps", 0x11000, 0xFFFFFFFF, -1},
  };
  for (const Row& row : rows) EXPECT_EQ(Find(row.address, row.length), row.offset) << row.what;
}

}  // namespace
}  // namespace orv
