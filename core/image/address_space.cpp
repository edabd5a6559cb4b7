/*
 * Lays out the memory a guest program runs in, at the addresses it expects, and runs one
 * contiguous arena for it. PrepareAddressSpace has to come first, since it makes the image range
 * writable and sets the arena base; MapImage then fills that range from a loaded XBE, and
 * PatchIrqlReads edits the code it copied. Allocation hands out blocks from a table, trying freed
 * ones before moving next_free up. Allocating, freeing and size queries use that table under the
 * arena lock, while base and next_free are atomics that other queries read without it.
 */
#include "core/image/address_space.h"

#include <atomic>
#include <cstring>

#include "core/image/xbe.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace orv {
namespace {

struct ArenaBlock {
  uint32_t offset;
  uint32_t size;
  bool in_use;
};

// Blocks are appended and never split, merged or removed: freeing only clears in_use, so space
// below next_free comes back only as whole blocks.
struct Arena {
  plat::Lock lock;
  std::atomic<uint8_t*> base{nullptr};
  std::atomic<uint32_t> next_free{0};
  ArenaBlock blocks[kArenaMaxBlocks];
  uint32_t block_count = 0;
  bool write_watched = false;
};

Arena& TheArena() {
  static Arena arena;
  return arena;
}

std::atomic<uint32_t> g_generation{0};
uint8_t g_loader_header[kLoaderHeaderSize];

// Callers must bound value first, as the sum is 32-bit. RoundUp(0x1001, 0x1000): 0x2000 / 0x1000 =
// 2, giving 0x2000.
uint32_t RoundUp(uint32_t value, uint32_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// Needs the header area committed. Offsets follow from the NT header at 0x80: the optional header
// starts 0x18 later, at 0x98, and its 0xE0 bytes end at 0x178, where the first section header
// begins with its name.
void WriteFakeKernelHeader() {
  Store16(At(kFakeKernelHeaderAddress + 0x00), 0x5A4D);   // "MZ"
  Store32(At(kFakeKernelHeaderAddress + 0x3C), 0x80);     // offset of the NT header
  Store32(At(kFakeKernelHeaderAddress + 0x80), 0x4550);   // "PE"
  Store32(At(kFakeKernelHeaderAddress + 0x84), 0x1014C);  // i386, one section
  Store16(At(kFakeKernelHeaderAddress + 0x94), 0xE0);     // size of the optional header
  Store16(At(kFakeKernelHeaderAddress + 0x98), 0x10B);    // 32-bit optional header
  Store32(At(kFakeKernelHeaderAddress + 0xB4), kFakeKernelHeaderAddress);  // image base
  memcpy(At(kFakeKernelHeaderAddress + 0x178), ".text", 5);
}

}  // namespace

bool ReserveArena() {
  Arena& arena = TheArena();
  void* base = plat::Reserve(At(kArenaBase), kArenaSize, true);
  if (base) {
    // Only the header area is committed here; ArenaAllocate commits the rest block by block.
    if (!plat::Commit(base, kFakeKernelHeaderArea, plat::Protection::kReadWrite)) return false;
    arena.base = static_cast<uint8_t*>(base);
    WriteFakeKernelHeader();
    // Allocation starts above the header area, so no block can overwrite the fake header at offset
    // 0x10000.
    arena.next_free = kFakeKernelHeaderArea;
    LogLine("memory: fake xboxkrnl PE header at 0x%08X (no INIT section)",
            kFakeKernelHeaderAddress);
  } else {
    base = plat::Reserve(nullptr, kArenaFallbackSize, true);
    if (!base) return false;
    arena.base = static_cast<uint8_t*>(base);
    arena.next_free = 0;
    LogLine("memory: 0x%08X is taken; contiguous arena at 0x%08X", kArenaBase, Address(base));
  }
  return true;
}

namespace {

// The shadow PE header: the loader's NT headers copied above the game's range, so that system
// routines asking for the main module's header still find a valid one. A loader whose own header
// is no PE (the Linux build) has nothing to copy.
uint32_t BuildShadowHeader() {
  uint32_t copied = 0;
  const uint8_t* saved = g_loader_header;
  if (saved[0] == 'M' && saved[1] == 'Z') {
    uint32_t lfanew = Load32(saved + 0x3C);
    // The signature and file header take 24 bytes, so this bound keeps the two size reads below
    // inside the saved copy.
    if (lfanew <= kLoaderHeaderSize - 24 && Load32(saved + lfanew) == 0x4550) {
      uint16_t sections = Load16(saved + lfanew + 6);
      uint16_t optional_size = Load16(saved + lfanew + 20);
      // With 0xE0 optional bytes and 5 sections: 4 + 20 + 224 + 200 = 448 bytes.
      uint32_t size = 4 + 20 + optional_size + 40u * sections;
      // Headers running past the saved 4096 bytes leave copied at 0, and the memcpy then moves
      // nothing.
      if (lfanew + size <= kLoaderHeaderSize) copied = size;
      memcpy(At(kShadowHeaderAddress), saved + lfanew, copied);
    }
  }
  // Done even when nothing was copied. It overwrites the start of the mapped XBE header, which
  // from here on differs from the file data.
  Store16(At(kImageRangeStart), 0x5A4D);
  Store32(At(kXbeEntryLfanewAddress), kShadowHeaderAddress - kImageRangeStart);
  return copied;
}

}  // namespace

int PrepareAddressSpace() {
  uintptr_t failing = 0;
  // The range runs to kReservationEnd, not kImageRangeEnd, because the shadow header page is
  // written too.
  if (!plat::ImageHoldsRange(kImageRangeStart, kImageRangeStart, kReservationEnd, &failing)) {
    LogLine(
        "memory: 0x%08X does not belong to the exe image at 0x%08X: was orv-loader.exe "
        "launched linked with /BASE:0x10000 /FIXED?",
        static_cast<uint32_t>(failing), kImageRangeStart);
    return -1;
  }
  if (!plat::Protect(At(kImageRangeStart), kReservationEnd - kImageRangeStart,
                     plat::Protection::kReadWriteExecute)) {
    LogLine("memory: VirtualProtect of the reservation [0x%08X, 0x%08X) failed (%lu)",
            kImageRangeStart, kImageRangeEnd, static_cast<unsigned long>(plat::LastMemoryError()));
    return -1;
  }
  if (!ReserveArena()) return -1;
  LogLine("memory: image [0x%08X, 0x%08X) RWX; contiguous arena [0x%08X, +0x%X)", kImageRangeStart,
          kImageRangeEnd, Address(ArenaBase()), kArenaSpan);
  return 0;
}

int MapImage(const XbeImage& image) {
  // The headers are copied too, and the reader only checks them against the file.
  uint32_t extent = image.headers_size > image.image_size ? image.headers_size : image.image_size;
  uint32_t end = image.base + extent;
  // The middle test catches a sum that wrapped past 32 bits.
  if (image.base != kImageRangeStart || end < image.base || end > kImageRangeEnd) {
    LogLine("memory: image [0x%08X, 0x%08X) outside the reservation [0x%08X, 0x%08X)", image.base,
            end, kImageRangeStart, kImageRangeEnd);
    return -1;
  }
  // Must precede the memset: the loader's own headers occupy the same addresses and are gone
  // afterwards.
  memcpy(g_loader_header, At(kImageRangeStart), kLoaderHeaderSize);
  // Supplies the zeros for gaps and for the part of a section beyond its file bytes.
  memset(At(kImageRangeStart), 0, kImageRangeEnd - kImageRangeStart);
  memcpy(At(kImageRangeStart), image.file_data, image.headers_size);
  for (uint32_t i = 0; i < image.section_count; ++i) {
    const XbeSection& s = image.sections[i];
    uint32_t bytes = s.raw_size < s.virtual_size ? s.raw_size : s.virtual_size;
    memcpy(At(s.virtual_address), image.file_data + s.raw_address, bytes);
    LogLine("memory: section %-10s [0x%08X, 0x%08X) %6u KB from the file, flags 0x%02X", s.name,
            s.virtual_address, s.virtual_address + s.virtual_size, bytes / 1024, s.flags);
  }
  // Has to follow the header copy, which would otherwise overwrite the fields stored at 0x10000
  // and 0x1003C.
  uint32_t shadow = BuildShadowHeader();
  LogLine("memory: shadow PE header at 0x%08X (%u B); e_lfanew at 0x1003C", kShadowHeaderAddress,
          shadow);
  plat::FlushInstructionCache(At(kImageRangeStart), kImageRangeEnd - kImageRangeStart);
  return 0;
}

int PatchIrqlReadsIn(uint8_t* code, uint32_t size, uint32_t guest_address) {
  int patches = 0;
  // Instruction boundaries are not known, so the scan moves one byte at a time. The bound keeps
  // p[7] inside the buffer, and a size below 8 gives no pass.
  for (uint32_t at = 0; at + 8 <= size;) {
    const uint8_t* p = code + at;
    // movzx r32, byte fs:[0x00000024]
    bool match = p[0] == 0x64 && p[1] == 0x0F && p[2] == 0xB6 && (p[3] & 0xC7) == 0x05 &&
                 p[4] == 0x24 && p[5] == 0 && p[6] == 0 && p[7] == 0;
    if (!match) {
      ++at;
      continue;
    }
    // The match ignored bits 3 to 5 of p[3], the destination register: 0x0D gives reg 1 (ecx) and
    // so opcode 0xB9.
    uint8_t reg = (p[3] >> 3) & 7;
    // Five bytes of mov and three nops fill exactly the 8 bytes replaced, so the code after them
    // does not move.
    const uint8_t mov_zero[8] = {static_cast<uint8_t>(0xB8 + reg), 0, 0, 0, 0, 0x90, 0x90, 0x90};
    memcpy(code + at, mov_zero, sizeof mov_zero);
    LogLine("memory: IRQL fs:[0x24] at 0x%08X -> mov r32, 0", guest_address + at);
    ++patches;
    at += 8;
  }
  return patches;
}

int PatchIrqlReads(const XbeImage& image) {
  constexpr uint32_t kInsertedFile = 1u << 3;
  int patches = 0;
  for (uint32_t i = 0; i < image.section_count; ++i) {
    const XbeSection& s = image.sections[i];
    // A section with flag bit 3 set is left unpatched even when it is executable.
    if (!(s.flags & kXbeSectionExecutable) || (s.flags & kInsertedFile)) continue;
    uint32_t bytes = s.raw_size < s.virtual_size ? s.raw_size : s.virtual_size;
    patches += PatchIrqlReadsIn(At(s.virtual_address), bytes, s.virtual_address);
  }
  plat::FlushInstructionCache(At(kImageRangeStart), kImageRangeEnd - kImageRangeStart);
  return patches;
}

// First fit among freed blocks, then new space at next_free. The lowest bound is ignored.
void* ArenaAllocate(uint32_t size, uint32_t alignment, uint32_t /*lowest*/,
                    uint32_t highest_offset) {
  Arena& arena = TheArena();
  uint8_t* base = arena.base;
  if (size == 0 || !base) return nullptr;
  // Tested before RoundUp so that its sum cannot wrap.
  if (size > kArenaSize) return nullptr;
  size = RoundUp(size, kArenaPage);
  if (alignment < kArenaPage) alignment = kArenaPage;
  arena.lock.Enter();
  for (uint32_t i = 0; i < arena.block_count; ++i) {
    ArenaBlock& b = arena.blocks[i];
    // A reused block keeps its full size: a 0x1000 request served by a 0x5000 block occupies all
    // of it, and ArenaBlockSize reports 0x5000.
    if (b.in_use || b.size < size || b.offset % alignment != 0) continue;
    // A reused block must respect the caller's highest address as a new one does.
    if (highest_offset != 0 && uint64_t{b.offset} + size - 1 > highest_offset) continue;
    b.in_use = true;
    memset(base + b.offset, 0, b.size);
    arena.lock.Leave();
    return base + b.offset;
  }
  // With next_free 0x101000 and alignment 0x10000 the offset is 0x110000. The skipped bytes belong
  // to no block and are not handed out later.
  uint64_t offset = (uint64_t{arena.next_free} + alignment - 1) / alignment * alignment;
  uint64_t end = offset + size;
  // Commit stands last so that a request refused by a limit or a full table commits nothing.
  // highest_offset is inclusive: an end of 0x200000 still fits 0x1FFFFF.
  bool fits = end <= kArenaSize && (highest_offset == 0 || highest_offset >= end - 1) &&
              arena.block_count < kArenaMaxBlocks &&
              plat::Commit(base + offset, size, plat::Protection::kReadWriteExecute);
  void* result = nullptr;
  if (fits) {
    arena.blocks[arena.block_count++] = ArenaBlock{static_cast<uint32_t>(offset), size, true};
    arena.next_free = static_cast<uint32_t>(end);
    result = base + offset;
  }
  arena.lock.Leave();
  return result;
}

// The block whose range holds offset (in use or not, as asked), or null. Under the arena lock.
static ArenaBlock* BlockHolding(Arena& arena, uint32_t offset, bool in_use_only) {
  for (uint32_t i = 0; i < arena.block_count; ++i) {
    ArenaBlock& b = arena.blocks[i];
    if ((b.in_use || !in_use_only) && offset >= b.offset && offset - b.offset < b.size) return &b;
  }
  return nullptr;
}

// Any address within a block frees it, not just its start. The pages stay committed, and the old
// contents remain until reuse clears them.
int ArenaFree(void* pointer) {
  Arena& arena = TheArena();
  if (!ArenaContains(pointer)) return 0;
  uint32_t offset = static_cast<uint32_t>(static_cast<uint8_t*>(pointer) - arena.base.load());
  arena.lock.Enter();
  ArenaBlock* block = BlockHolding(arena, offset, true);
  if (block) block->in_use = false;
  arena.lock.Leave();
  return block ? 1 : 0;
}

// Freed blocks still report their size, because the search includes those not in use.
uint32_t ArenaBlockSize(void* pointer) {
  Arena& arena = TheArena();
  if (!ArenaContains(pointer)) return 0;
  uint32_t offset = static_cast<uint32_t>(static_cast<uint8_t*>(pointer) - arena.base.load());
  arena.lock.Enter();
  ArenaBlock* block = BlockHolding(arena, offset, false);
  uint32_t size = block ? block->size : 0;
  arena.lock.Leave();
  return size;
}

// False for null and before an arena is set. kArenaSpan is 0x100000 larger than kArenaSize, so
// true does not mean the address was allocated.
bool ArenaContains(const void* pointer) {
  const uint8_t* base = TheArena().base;
  const uint8_t* p = static_cast<const uint8_t*>(pointer);
  return base && p >= base && static_cast<uint32_t>(p - base) < kArenaSpan;
}

uint32_t ArenaNextFreeOffset() {
  return TheArena().next_free;
}

uint8_t* ArenaBase() {
  return TheArena().base;
}

long ArenaWrittenPages(uint32_t* offsets, size_t capacity) {
  uint8_t* base = TheArena().base;
  if (!base) return -1;
  return plat::WrittenPages(base, kArenaSize, offsets, capacity);
}

uint32_t IncrementMemoryGeneration() {
  return ++g_generation;
}
uint32_t MemoryGeneration() {
  return g_generation.load();
}

// All zeros until MapImage has saved the headers.
const uint8_t* SavedLoaderHeader() {
  return g_loader_header;
}

// With the arena at 0x80000000, 0x80123000 becomes 0x123000. Image address 0x20000 becomes
// 0x6020000, and an address in neither range only loses its top bit.
uint32_t VirtualToPhysical(uint32_t address) {
  if (ArenaContains(At(address))) return address - Address(ArenaBase());
  if (address >= kImageRangeStart && address < kImageRangeEnd)
    return address + kImagePhysicalOffset;
  return address & 0x7FFFFFFF;
}

uint32_t PhysicalToVirtual(uint32_t physical) {
  if (physical < kArenaSpan) return physical + kArenaBase;
  // This window, 0x6010000 to 0x7000000, lies above the arena span, so the two tests cannot both
  // hold: 0x6020000 gives 0x20000.
  if (physical >= kImageRangeStart + kImagePhysicalOffset &&
      physical < kImageRangeEnd + kImagePhysicalOffset)
    return physical - kImagePhysicalOffset;
  return physical;
}

// Clearing the table drops blocks whose offsets belonged to the previous buffer. No lock is taken,
// so no other thread may be using the arena.
void UseArenaForTesting(uint8_t* base, uint32_t next_free) {
  Arena& arena = TheArena();
  arena.base = base;
  arena.next_free = next_free;
  arena.block_count = 0;
}

}  // namespace orv
