// XBE reader. The launcher's import checks link it too.
#include "core/image/xbe.h"
#include "core/kernel/guest_address.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace orv {
namespace {

// Formats before releasing, because an argument may point into memory the image owns. The constant
// -1 lets LoadXbe report, clean up and return in one statement.
int Fail(XbeImage* image, char* message, size_t message_size, const char* format, ...) {
  if (message != nullptr && message_size != 0) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, message_size, format, args);
    va_end(args);
  }
  ReleaseXbe(image);
  return -1;
}

// Decodes the entry point with one key pair; accepted when it lands inside an executable section.
bool DecodeWith(XbeImage* image, uint32_t encoded_entry, uint32_t encoded_thunk, uint32_t entry_key,
                uint32_t thunk_key) {
  // XOR with the same key undoes the encoding: 0xA8FD47AB under the retail key 0xA8FC57AB gives
  // 0x00011000.
  const uint32_t entry = encoded_entry ^ entry_key;
  for (uint32_t i = 0; i < image->section_count; ++i) {
    const XbeSection& section = image->sections[i];
    if ((section.flags & kXbeSectionExecutable) == 0) continue;
    // Both bounds checked separately: virtual address + size is known not to overflow here.
    if (entry >= section.virtual_address &&
        entry - section.virtual_address < section.virtual_size) {
      // The image is written only on a match, so a rejected key pair leaves nothing behind for the
      // next attempt.
      image->entry_point = entry;
      image->kernel_thunk = encoded_thunk ^ thunk_key;
      return true;
    }
  }
  return false;
}

// Each thread's TLS area is filled from [data start, data end) of the mapped image, so the range
// must be ordered and lie inside what the mapping covers. An empty range copies nothing.
bool TlsDataInsideImage(const XbeImage& image) {
  // Refusing a reversed range also keeps end - start, computed later for the TLS size, from
  // wrapping.
  if (image.tls_data_start > image.tls_data_end) return false;
  if (image.tls_data_start == image.tls_data_end) return true;
  const uint32_t extent =
      image.headers_size > image.image_size ? image.headers_size : image.image_size;
  const uint64_t image_end = static_cast<uint64_t>(image.base) + extent;
  return image.tls_data_start >= image.base && image.tls_data_end <= image_end;
}

}  // namespace

// The order matters: header fields are checked before the section table is read through them, and
// the sections must be filled in before DecodeWith and FindXbeData search them. After a failure
// the image is zeroed and owns nothing.
int LoadXbe(const char* path, XbeImage* image, char* message, size_t message_size) {
  // Clears without freeing, so an image that still holds a loaded file must go through ReleaseXbe
  // first or its buffers leak. The null pointers let Fail run at any point from here on.
  std::memset(image, 0, sizeof(*image));
  if (message != nullptr && message_size != 0) message[0] = '\0';

  bool not_regular = false;
  std::FILE* file = plat::OpenRegularFileForReading(path, &not_regular);
  // Tested before the null check so that this case gets its own message.
  if (not_regular) return Fail(image, message, message_size, "%s is not a regular file", path);
  if (file == nullptr) return Fail(image, message, message_size, "cannot open %s", path);
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  // A failed seek leaves size at -1 and ends here too, as does an empty file.
  if (size <= 0 || size > static_cast<long>(kXbeMaximumFileSize)) {
    std::fclose(file);
    return Fail(image, message, message_size, "invalid file size (%ld)", size);
  }
  uint8_t* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  // The && chain stops at a failed malloc, so fread never gets a null buffer.
  const bool read_ok =
      data != nullptr && std::fseek(file, 0, SEEK_SET) == 0 &&
      std::fread(data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
  std::fclose(file);
  if (!read_ok) {
    // The image does not own the buffer yet, so Fail would not free it.
    std::free(data);
    return Fail(image, message, message_size, "error reading %s", path);
  }
  // Ownership passes to the image here; every later failure frees the buffer through ReleaseXbe.
  image->file_data = data;
  image->file_size = static_cast<uint32_t>(size);

  // The size is tested before the magic is read. The minimum of 0x178 also covers the fixed header
  // fields loaded below, the last of which ends at 0x158 + 4 = 0x15C.
  if (image->file_size < kXbeMinimumFileSize || Load32(data + 0) != kXbeMagic) {
    return Fail(image, message, message_size, "not an XBE (magic or size)");
  }

  image->base = Load32(data + kXbeBaseOffset);
  image->headers_size = Load32(data + kXbeHeadersSizeOffset);
  image->image_size = Load32(data + kXbeImageSizeOffset);
  image->image_header_size = Load32(data + kXbeImageHeaderSizeOffset);
  image->certificate_address = Load32(data + kXbeCertificateOffset);
  image->section_count = Load32(data + kXbeSectionCountOffset);
  image->section_headers_address = Load32(data + kXbeSectionHeadersOffset);
  image->init_flags = Load32(data + kXbeInitFlagsOffset);
  image->tls_directory = Load32(data + kXbeTlsOffset);
  image->stack_size = Load32(data + kXbeStackSizeOffset);
  const uint32_t encoded_entry = Load32(data + kXbeEntryOffset);
  const uint32_t encoded_thunk = Load32(data + kXbeThunkOffset);

  // 64-bit sums: every header value is untrusted and may be chosen to wrap 32-bit arithmetic.
  const uint64_t table_end = static_cast<uint64_t>(image->section_headers_address) - image->base +
                             static_cast<uint64_t>(image->section_count) * kXbeSectionHeaderSize;
  // An address below base makes table_end meaningless, hence its own test. With base 0x10000, a
  // table at 0x10370 and 3 sections, table_end is 0x370 + 3 * 56 = 0x418, which headers_size must
  // reach.
  if (image->headers_size > image->file_size || image->section_count > kXbeMaximumSections ||
      image->section_headers_address < image->base || table_end > image->headers_size) {
    const uint32_t headers_size = image->headers_size;
    const uint32_t count = image->section_count;
    return Fail(image, message, message_size, "inconsistent header (headers 0x%X, %u sections)",
                headers_size, count);
  }

  // calloc may return null for zero records, which would look like running out of memory, so at
  // least one is requested.
  const uint32_t records = image->section_count > 0 ? image->section_count : 1;
  image->sections = static_cast<XbeSection*>(std::calloc(records, sizeof(XbeSection)));
  if (image->sections == nullptr) return Fail(image, message, message_size, "out of memory");

  const uint64_t image_end = static_cast<uint64_t>(image->base) + image->image_size;
  for (uint32_t i = 0; i < image->section_count; ++i) {
    // The table check above keeps at + 56 within headers_size, and that within the file, so the
    // loads below need no test of their own.
    const uint32_t at = image->section_headers_address - image->base + i * kXbeSectionHeaderSize;
    XbeSection& section = image->sections[i];
    section.flags = Load32(data + at + 0x00);
    section.virtual_address = Load32(data + at + 0x04);
    section.virtual_size = Load32(data + at + 0x08);
    section.raw_address = Load32(data + at + 0x0C);
    section.raw_size = Load32(data + at + 0x10);
    section.name_address = Load32(data + at + 0x14);
    section.header_address = image->section_headers_address + i * kXbeSectionHeaderSize;

    // Only min(raw, virtual) bytes are ever copied, so only those must be in the file.
    const uint32_t copied =
        section.raw_size < section.virtual_size ? section.raw_size : section.virtual_size;
    // MapImage relies on this for its copies. A section with raw size 0x800 and virtual size
    // 0x2000 needs 0x800 bytes in the file but 0x2000 in the image.
    if (static_cast<uint64_t>(section.raw_address) + copied > image->file_size ||
        section.virtual_address < image->base ||
        static_cast<uint64_t>(section.virtual_address) + section.virtual_size > image_end) {
      return Fail(image, message, message_size, "section %u outside the file or the image", i);
    }

    // An unusable name address is no error; the name just stays empty. Only 8 bytes are required
    // to lie in the headers, so the loop, which may read 15, checks the file end itself.
    if (section.name_address >= image->base &&
        static_cast<uint64_t>(section.name_address - image->base) + 8 <= image->headers_size) {
      const uint32_t name_at = section.name_address - image->base;
      // Stopping at 15 leaves the last byte of name at the zero calloc put there, which ends the
      // string.
      for (uint32_t n = 0; n < 15 && name_at + n < image->file_size; ++n) {
        const uint8_t c = data[name_at + n];
        if (c == 0) break;
        section.name[n] = static_cast<char>(c);
      }
    }
  }

  // Retail goes first, so a file whose entry point both keys would place in code counts as retail.
  if (DecodeWith(image, encoded_entry, encoded_thunk, kXbeRetailEntryKey, kXbeRetailThunkKey)) {
    image->key_kind = "retail";
  } else if (DecodeWith(image, encoded_entry, encoded_thunk, kXbeDebugEntryKey,
                        kXbeDebugThunkKey)) {
    image->key_kind = "debug";
  } else {
    return Fail(image, message, message_size, "no XOR key leaves the entry point in code");
  }

  // Covers the first slot only; LinkKernelThunks looks for the ending 0 once the image is mapped.
  if (FindXbeData(*image, image->kernel_thunk, 4) == nullptr) {
    const uint32_t thunk = image->kernel_thunk;
    return Fail(image, message, message_size, "kernel thunk 0x%08X outside the file data", thunk);
  }

  if (image->tls_directory != 0) {
    // The directory is six 32-bit fields, 24 bytes, and must lie whole in one range of file data.
    const uint8_t* tls = FindXbeData(*image, image->tls_directory, 24);
    if (tls == nullptr) {
      const uint32_t address = image->tls_directory;
      return Fail(image, message, message_size, "TLS directory 0x%08X not readable", address);
    }
    image->tls_present = true;
    image->tls_data_start = Load32(tls + 0);
    image->tls_data_end = Load32(tls + 4);
    image->tls_index_address = Load32(tls + 8);
    image->tls_callbacks_address = Load32(tls + 12);
    image->tls_zero_fill = Load32(tls + 16);
    image->tls_characteristics = Load32(tls + 20);
    // Must come before the size sum, whose subtraction needs an ordered range.
    if (!TlsDataInsideImage(*image)) {
      const uint32_t start = image->tls_data_start, end = image->tls_data_end;
      return Fail(image, message, message_size,
                  "TLS data [0x%08X, 0x%08X) reversed or outside the image", start, end);
    }
    // 64 bits: the zero fill alone may be chosen to wrap the sum.
    const uint64_t tls_size =
        static_cast<uint64_t>(image->tls_data_end - image->tls_data_start) + image->tls_zero_fill;
    if (tls_size > kXbeMaximumTlsSize) {
      return Fail(image, message, message_size, "TLS of 0x%llX bytes is above 1 MiB",
                  static_cast<unsigned long long>(tls_size));
    }
  }

  if (image->stack_size > kXbeMaximumStackSize) {
    const uint32_t stack = image->stack_size;
    return Fail(image, message, message_size, "stack size 0x%X is above the console's 64 MiB",
                stack);
  }

  if (image->certificate_address != 0) {
    // Twelve bytes reach just past the title id at offset 8. An unreadable certificate does not
    // fail the load; title_id stays 0.
    const uint8_t* certificate = FindXbeData(*image, image->certificate_address, 12);
    if (certificate != nullptr) image->title_id = Load32(certificate + kCertTitleIdOffset);
  }
  return 0;
}

// The headers are searched first, then the sections in table order, so an address covered by both
// resolves to the header bytes. The pointer refers to the image's own buffer and dies with
// ReleaseXbe.
const uint8_t* FindXbeData(const XbeImage& image, uint32_t address, uint32_t length) {
  if (image.file_data == nullptr) return nullptr;
  if (address >= image.base) {
    const uint64_t end = static_cast<uint64_t>(address - image.base) + length;
    if (end <= image.headers_size && end <= image.file_size) {
      return image.file_data + (address - image.base);
    }
  }
  for (uint32_t i = 0; i < image.section_count; ++i) {
    const XbeSection& section = image.sections[i];
    if (address < section.virtual_address) continue;
    const uint32_t offset = address - section.virtual_address;
    const uint32_t limit =
        section.raw_size < section.virtual_size ? section.raw_size : section.virtual_size;
    // Bytes past the raw data exist only in memory, where MapImage leaves zeros. With raw size
    // 0x200, offset 0x1FE and length 4 end at 0x202, so this section cannot serve the request.
    if (static_cast<uint64_t>(offset) + length > limit) continue;
    if (static_cast<uint64_t>(section.raw_address) + offset + length > image.file_size) continue;
    return image.file_data + section.raw_address + offset;
  }
  return nullptr;
}

uint32_t XbeTlsBlockSize(const XbeImage& image) {
  if (!image.tls_present) return 0;
  // LoadXbe capped this sum at 1 MiB, so 32 bits are enough. Data of 0x24 and zero fill of 0x10
  // make 0x34, rounded to 0x40, and the result is 0x44; a present but empty TLS gives 4.
  const uint32_t bytes = image.tls_data_end - image.tls_data_start + image.tls_zero_fill;
  return ((bytes + 15) & ~15u) | 4;
}

uint32_t XbeGameRegion(const XbeImage& image) {
  if (image.certificate_address == 0) return 0;
  // Keeps the addition below from wrapping to a low address that FindXbeData might find.
  if (image.certificate_address > UINT32_MAX - kCertGameRegionOffset) return 0;
  const uint8_t* region = FindXbeData(image, image.certificate_address + kCertGameRegionOffset, 4);
  return region != nullptr ? Load32(region + 0) : 0;
}

// free accepts null and the memset clears both pointers, so a second call has no effect. The image
// must have been zeroed or loaded before the first.
void ReleaseXbe(XbeImage* image) {
  std::free(image->sections);
  std::free(image->file_data);
  std::memset(image, 0, sizeof(*image));
}

}  // namespace orv
