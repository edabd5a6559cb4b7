// XBE reader: reads a whole Xbox executable into memory, checks it, decodes its entry point and
// kernel thunk address, and describes its sections, TLS directory and certificate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

constexpr uint32_t kXbeMagic = 0x48454258;  // "XBEH"
constexpr uint32_t kXbeMinimumFileSize = 0x178;
constexpr uint32_t kXbeMaximumFileSize = 0x10000000;
constexpr uint32_t kXbeMaximumSections = 256;
constexpr uint32_t kXbeSectionHeaderSize = 56;
// Every guest thread carries a copy of the TLS data and zero fill: more than 1 MiB per thread is no
// game's layout, only a way to make each thread cost gigabytes.
constexpr uint32_t kXbeMaximumTlsSize = 0x100000;
// The console has 64 MiB of memory: a larger boot stack cannot be had.
constexpr uint32_t kXbeMaximumStackSize = 0x4000000;

// Published XOR keys of the XBE format.
constexpr uint32_t kXbeRetailEntryKey = 0xA8FC57AB;
constexpr uint32_t kXbeRetailThunkKey = 0x5B6D40B6;
constexpr uint32_t kXbeDebugEntryKey = 0x94859D4B;
constexpr uint32_t kXbeDebugThunkKey = 0xEFB1F152;

// Header field offsets.
constexpr uint32_t kXbeBaseOffset = 0x104;
constexpr uint32_t kXbeHeadersSizeOffset = 0x108;
constexpr uint32_t kXbeImageSizeOffset = 0x10C;
constexpr uint32_t kXbeImageHeaderSizeOffset = 0x110;
constexpr uint32_t kXbeCertificateOffset = 0x118;
constexpr uint32_t kXbeSectionCountOffset = 0x11C;
constexpr uint32_t kXbeSectionHeadersOffset = 0x120;
constexpr uint32_t kXbeInitFlagsOffset = 0x124;
constexpr uint32_t kXbeEntryOffset = 0x128;
constexpr uint32_t kXbeTlsOffset = 0x12C;
constexpr uint32_t kXbeStackSizeOffset = 0x130;
constexpr uint32_t kXbeThunkOffset = 0x158;

// Certificate field offsets.
constexpr uint32_t kCertTitleIdOffset = 0x008;
constexpr uint32_t kCertTitleNameOffset = 0x00C;  // 40 UTF-16LE characters
constexpr uint32_t kCertTitleNameChars = 40;
constexpr uint32_t kCertGameRegionOffset = 0x0A0;

// Section flags.
constexpr uint32_t kXbeSectionWritable = 1u << 0;
constexpr uint32_t kXbeSectionPreload = 1u << 1;
constexpr uint32_t kXbeSectionExecutable = 1u << 2;

struct XbeSection {
  uint32_t flags;
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_address;
  uint32_t raw_size;
  uint32_t name_address;
  uint32_t header_address;  // guest address of this section's header
  char name[16];            // up to 15 characters, empty when the name address is unusable
};

struct XbeImage {
  uint8_t* file_data;
  uint32_t file_size;

  uint32_t base;
  uint32_t headers_size;
  uint32_t image_size;
  uint32_t image_header_size;
  uint32_t certificate_address;
  uint32_t section_count;
  uint32_t section_headers_address;
  uint32_t init_flags;

  uint32_t entry_point;    // decoded
  uint32_t kernel_thunk;   // decoded
  uint32_t tls_directory;  // address, 0 when there is none
  uint32_t stack_size;
  const char* key_kind;  // "retail" or "debug"

  XbeSection* sections;

  bool tls_present;
  uint32_t tls_data_start;
  uint32_t tls_data_end;
  uint32_t tls_index_address;
  uint32_t tls_callbacks_address;
  uint32_t tls_zero_fill;
  uint32_t tls_characteristics;

  uint32_t title_id;  // 0 when there is no readable certificate
};

// Reads and checks the XBE at path into image (zeroed first). Returns 0, or -1 with a message.
int LoadXbe(const char* path, XbeImage* image, char* message, size_t message_size);

// Pointer into the file data holding length bytes at the guest address, or nullptr.
const uint8_t* FindXbeData(const XbeImage& image, uint32_t address, uint32_t length);

// Size of every guest thread's TLS area: 0 without TLS, else 16-byte rounded data plus zero fill,
// or'ed with 4.
uint32_t XbeTlsBlockSize(const XbeImage& image);

// Game region from the certificate (bit 0: North America), 0 when unreadable.
uint32_t XbeGameRegion(const XbeImage& image);

// Frees the file data and the section records and zeroes the description.
void ReleaseXbe(XbeImage* image);

}  // namespace orv
