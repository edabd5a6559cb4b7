/*
 * Copies guest memory out for inspection, either as a binary file of the writable regions or as a
 * short line of hex text. DumpRam walks the address space region by region, Dumped picks the
 * regions to keep, and DumpRegion cuts each into records. Both outputs read through ReadBytes,
 * which works page by page so that unmapped memory gives a failed read.
 */
#include "core/runtime/dumps.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"
#include "platform/memory.h"
#include "platform/thread.h"

namespace orv {
namespace {

// Reads bytes that may be unmapped, a page at a time: the whole range or nothing.
bool ReadBytes(uint32_t address, uint8_t* out, uint32_t count) {
  while (count > 0) {
    // Bytes left in the current page; the mask needs a power-of-two page size. With 4096-byte
    // pages, address 0x1FF0 leaves 16.
    uint32_t in_page = plat::kPageSize - (address & (plat::kPageSize - 1));
    uint32_t n = count < in_page ? count : in_page;
    // On failure, out may already hold bytes from earlier pages, so the caller must discard it.
    if (!plat::CopyReadableBytes(At(address), out, n)) return false;
    address += n;
    out += n;
    count -= n;
  }
  return true;
}

bool Writable(plat::Protection protection) {
  return protection == plat::Protection::kReadWrite ||
         protection == plat::Protection::kReadWriteExecute;
}

// Committed, accessible and writable; the game image's own pages or private memory.
bool Dumped(const plat::RegionInfo& region) {
  if (region.state != plat::RegionState::kCommitted || region.guard) return false;
  if (!Writable(region.protection) || region.size > kRamDumpLargestRegion) return false;
  if (region.type == plat::RegionType::kPrivate) return true;
  // The base address limit keeps the writable data of images loaded elsewhere out of the dump.
  return region.type == plat::RegionType::kImage && region.base >= kRamDumpStart &&
         region.base < kGameImageRangeEnd;
}

void PutWord(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes the readable pieces of a region; stops at the first piece that cannot be read.
uint64_t DumpRegion(FILE* file, uintptr_t base, uint64_t size, std::vector<uint8_t>* piece) {
  uint64_t written = 0;
  // A region of 150000 bytes becomes records of 65536, 65536 and 18928 bytes.
  for (uint64_t offset = 0; offset < size; offset += kRamDumpPiece) {
    uint32_t length =
        static_cast<uint32_t>(size - offset < kRamDumpPiece ? size - offset : kRamDumpPiece);
    uint32_t address = static_cast<uint32_t>(base + offset);
    // The first 8 bytes are kept for the address and length, so that a record goes out in one
    // write.
    uint8_t* bytes = piece->data() + 8;
    if (!ReadBytes(address, bytes, length)) break;
    PutWord(piece->data(), address);
    PutWord(piece->data() + 4, length);
    fwrite(piece->data(), 1, 8 + length, file);
    written += length;
  }
  return written;
}

}  // namespace

int DumpRam(const char* path) {
  FILE* file = fopen(path, "wb");
  if (!file) return -1;
  std::vector<uint8_t> piece(8 + kRamDumpPiece);
  uint64_t total = 0;
  uintptr_t address = kRamDumpStart;
  for (;;) {
    plat::RegionInfo region;
    // A region of size 0 would never move the walk forward.
    if (!plat::Query(address, &region) || region.size == 0) break;
    if (Dumped(region)) total += DumpRegion(file, region.base, region.size, &piece);
    uint64_t next = static_cast<uint64_t>(region.base) + region.size;
    // The walk ends past the arena, or when the system's answer stops moving upward.
    if (next <= address || next > kRamDumpLastAddress) break;
    address = static_cast<uintptr_t>(next);
  }
  fclose(file);
  LogLine("%sRAM dump: %u MB -> %s", kDetailPrefix, static_cast<unsigned>(total / 1048576), path);
  return 0;
}

void ByteDump(char* buffer, size_t size, uint32_t address, uint32_t count) {
  if (size == 0) return;
  buffer[0] = 0;
  if (count > kByteDumpLimit) count = kByteDumpLimit;
  uint8_t bytes[kByteDumpLimit];
  size_t used = 0;
  uint32_t done = 0;
  while (done < count) {
    uint32_t at = address + done;
    uint32_t in_page = plat::kPageSize - (at & (plat::kPageSize - 1));
    uint32_t n = count - done < in_page ? count - done : in_page;
    bool readable = ReadBytes(at, bytes + done, n);
    // Each byte needs three characters plus the terminator. A size of 10 therefore holds three
    // bytes, and the text ends there without a cut entry.
    for (uint32_t i = 0; i < n && used + 4 <= size; ++i) {
      if (readable)
        snprintf(buffer + used, size - used, "%02x ", bytes[done + i]);
      else
        snprintf(buffer + used, size - used, "?? ");
      used += 3;
    }
    done += n;
  }
}

}  // namespace orv
