// Kernel services for debugging: the game's debug print becomes a line of the run log, and its
// breakpoints are ignored (no debugger is attached).
#include <cstring>

#include "core/kernel/format.h"
#include "core/kernel/guest_address.h"
#include "core/kernel/kernel.h"
#include "core/runtime/log.h"

namespace orv {
namespace {

constexpr size_t kDbgPrintBuffer = 1024;
constexpr uint32_t kDbgPrintMaxWords = 64;  // argument words a format may use

// (format, ...)
uint64_t DbgPrint(uint32_t* args) {
  if (args[0] == 0) return 0;
  char format[kDbgPrintBuffer];
  if (ReadGuestText(args[0], format, sizeof format, ReadGuestMemory) < 0) {
    LogLine("%sDbgPrint: unreadable format at 0x%08X", kDetailPrefix, args[0]);
    return 0;
  }
  uint32_t words[kDbgPrintMaxWords];
  uint32_t count = ReadGuestWords(Address(args + 1), words, kDbgPrintMaxWords, ReadGuestMemory);
  char text[kDbgPrintBuffer];
  size_t length = FormatGuestText(text, sizeof text, format, words, count, ReadGuestMemory);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) text[--length] = 0;
  // Line breaks inside the text would start lines that are not the log's own.
  for (size_t i = 0; i < length; ++i)
    if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
  LogLine("%sDbgPrint: %s", kDetailPrefix, text);
  return 0;
}

// DbgBreakPoint () and DbgBreakPointWithStatus (status)
uint64_t DbgBreakPoint(uint32_t*) {
  LogLine("%sDbgBreakPoint: ignored", kDetailPrefix);
  return 0;
}

const KernelRegistration kDebugRegistrations[] = {
    {kOrdDbgBreakPoint, DbgBreakPoint},
    {kOrdDbgBreakPointWithStatus, DbgBreakPoint},
    {kOrdDbgPrint, DbgPrint},
};

}  // namespace

const KernelFamily kDebugServices = {kDebugRegistrations,
                                     sizeof kDebugRegistrations / sizeof kDebugRegistrations[0]};

}  // namespace orv
