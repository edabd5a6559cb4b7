#include "core/kernel/stubs.h"

#include "core/exec/exceptions.h"
#include "core/image/address_space.h"
#include "core/kernel/dispatch.h"
#include "platform/memory.h"

namespace orv {
namespace {

// x86 encodings the stubs are made of.
constexpr uint8_t kPushEbp = 0x55;
constexpr uint8_t kMovEbpEsp[] = {0x89, 0xE5};
constexpr uint8_t kAndEsp16[] = {0x83, 0xE4, 0xF0};  // the C++ side expects 16-byte alignment
constexpr uint8_t kSubEspImm8[] = {0x83, 0xEC};
constexpr uint8_t kLeaEaxEbpImm8[] = {0x8D, 0x45};
constexpr uint8_t kPushEbpImm8[] = {0xFF, 0x75};  // push dword [ebp + disp8]
constexpr uint8_t kPushEdx = 0x52;
constexpr uint8_t kPushEcx = 0x51;
constexpr uint8_t kMovEaxEsp[] = {0x89, 0xE0};
constexpr uint8_t kPushEax = 0x50;
constexpr uint8_t kPushImm32 = 0x68;
constexpr uint8_t kCallRel32 = 0xE8;
constexpr uint8_t kMovEspEbp[] = {0x89, 0xEC};
constexpr uint8_t kPopEbp = 0x5D;
constexpr uint8_t kRetImm16 = 0xC2;
constexpr uint8_t kRet = 0xC3;

// Frame offsets after push ebp / mov ebp, esp.
constexpr uint8_t kReturnAddressOffset = 4;
constexpr uint8_t kFirstStackArgumentOffset = 8;

constexpr int kDispatcherArgumentWords = 3;  // ordinal, argument words, call site

// A place the system offers inside a guest range is kept reserved (so it is not offered again)
// and another is asked for, this many times at most.
constexpr int kStubPlacementTries = 8;

const void* g_stub_block;

bool Overlaps(uint64_t start, uint64_t end, uint64_t range_start, uint64_t range_end) {
  return start < range_end && range_start < end;
}

uint8_t* ReserveClearOfGuestRanges(size_t size) {
  for (int i = 0; i < kStubPlacementTries; ++i) {
    auto* block = static_cast<uint8_t*>(plat::Reserve(nullptr, size, false));
    if (block == nullptr) return nullptr;
    if (StubBlockClearOfGuestRanges(reinterpret_cast<uintptr_t>(block), size)) return block;
  }
  return nullptr;
}

struct CodeWriter {
  uint8_t* start;
  uint8_t* at;
  void Byte(uint8_t value) { *at++ = value; }
  template <size_t n>
  void Bytes(const uint8_t (&values)[n]) {
    for (uint8_t value : values) Byte(value);
  }
  void Word16(uint16_t value) {
    Byte(value & 0xFF);
    Byte(value >> 8);
  }
  void Word32(uint32_t value) {
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(value >> (8 * i)));
  }
  uint32_t Address() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at)); }
};

// Keeps esp 16-byte aligned at the dispatcher call once `words` more words have been pushed.
void AlignForPushes(CodeWriter* code, uint32_t words) {
  uint32_t pad_words = (4 - words % 4) % 4;
  if (pad_words == 0) return;
  code->Bytes(kSubEspImm8);
  code->Byte(static_cast<uint8_t>(4 * pad_words));
}

}  // namespace

size_t WriteEntryStub(uint8_t* start, uint32_t ordinal, ExportKind kind, uint32_t argument_count,
                      uintptr_t target) {
  // Worst case: the register call copies its stack words, 3 bytes each, after a fixed part.
  constexpr uint32_t kFixedBytes = 40;
  uint32_t stack_words = kind == ExportKind::kRegisterCall
                             ? (argument_count > 2 ? argument_count - 2 : 0)
                             : argument_count;
  uint32_t copied_words = kind == ExportKind::kRegisterCall ? stack_words : 0;
  if (kFixedBytes + 3 * copied_words > kEntryStubSlot) return 0;

  CodeWriter code{start, start};
  code.Byte(kPushEbp);
  code.Bytes(kMovEbpEsp);
  code.Bytes(kAndEsp16);
  if (kind == ExportKind::kRegisterCall) {
    // The argument array is ECX, EDX, then the caller's stack words: build it on the stack.
    AlignForPushes(&code, stack_words + 2 + kDispatcherArgumentWords);
    for (uint32_t i = stack_words; i-- > 0;) {
      code.Bytes(kPushEbpImm8);
      code.Byte(static_cast<uint8_t>(kFirstStackArgumentOffset + 4 * i));
    }
    code.Byte(kPushEdx);
    code.Byte(kPushEcx);
    code.Bytes(kMovEaxEsp);
  } else {
    // The caller's argument words already form the array.
    AlignForPushes(&code, kDispatcherArgumentWords);
    code.Bytes(kLeaEaxEbpImm8);
    code.Byte(kFirstStackArgumentOffset);
  }
  code.Bytes(kPushEbpImm8);
  code.Byte(kReturnAddressOffset);  // the call site
  code.Byte(kPushEax);
  code.Byte(kPushImm32);
  code.Word32(ordinal);
  code.Byte(kCallRel32);
  code.Word32(static_cast<uint32_t>(target) - (code.Address() + 4));
  code.Bytes(kMovEspEbp);
  code.Byte(kPopEbp);
  // Variable arguments belong to the caller; the others are removed here.
  uint32_t removed_bytes = kind == ExportKind::kVariableArguments ? 0 : 4 * stack_words;
  if (removed_bytes == 0) {
    code.Byte(kRet);
  } else {
    code.Byte(kRetImm16);
    code.Word16(static_cast<uint16_t>(removed_bytes));
  }
  return static_cast<size_t>(code.at - code.start);
}

bool StubBlockClearOfGuestRanges(uintptr_t start, size_t size) {
  const uint64_t end = static_cast<uint64_t>(start) + size;
  return !Overlaps(start, end, kArenaBase, uint64_t{kArenaBase} + kArenaSpan) &&
         !Overlaps(start, end, kNv2aStart, kNv2aEnd);
}

const void* EntryStubBlock() {
  return g_stub_block;
}

int BuildEntryStubs(ExportDescriptor* rows, int count) {
  size_t size = kEntryStubSlot * static_cast<size_t>(count);
  size = (size + plat::kPageSize - 1) / plat::kPageSize * plat::kPageSize;
  uint8_t* code = ReserveClearOfGuestRanges(size);
  if (!code || !plat::Commit(code, size, plat::Protection::kReadWrite)) return -1;

  uintptr_t target = reinterpret_cast<uintptr_t>(&DispatchKernelCall);
  for (int i = 0; i < count; ++i) {
    ExportDescriptor& row = rows[i];
    if (row.variable) continue;
    uint8_t* stub = code + kEntryStubSlot * static_cast<size_t>(i);
    if (WriteEntryStub(stub, row.ordinal, row.kind, row.argument_count, target) == 0) return -1;
    row.entry_stub = stub;
  }
  if (!plat::Protect(code, size, plat::Protection::kReadExecute)) return -1;
  plat::FlushInstructionCache(code, size);
  g_stub_block = code;
  return 0;
}

}  // namespace orv
