// Exceptions on Windows: a vectored handler ahead of all others; the record and the context are
// the system's own, copied into the layer's shapes and back.
#include "platform/exceptions.h"

#include <windows.h>

#include <cstring>

namespace plat {
namespace {

// Runs one installed handler ahead of the process's other exception handling. OnException copies
// the system's record and registers into the layer's shapes, calls g_handler, and either resumes
// the thread with the registers it left or lets the search go on. InstallFirstExceptionHandler
// must run first, since it also allocates the index through which HandlerThreadData finds each
// thread's block. The remaining functions tell which module an address belongs to.
ExceptionHandler g_handler;

// Native thread-local storage would need the C runtime's TLS callbacks in the core library; a TLS
// index with a block per thread, allocated on the thread's first exception, works everywhere.
DWORD g_data_index = TLS_OUT_OF_INDEXES;

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  if (g_handler == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* system_record = pointers->ExceptionRecord;
  CONTEXT* system_context = pointers->ContextRecord;

  ExceptionRecord record;
  memset(&record, 0, sizeof record);
  record.code = system_record->ExceptionCode;
  record.address =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(system_record->ExceptionAddress));
  // Parameters beyond the fixed array of ExceptionRecord are dropped, so the copy below stays
  // inside it.
  record.parameter_count = system_record->NumberParameters < kMaxExceptionParameters
                               ? system_record->NumberParameters
                               : kMaxExceptionParameters;
  for (uint32_t i = 0; i < record.parameter_count; ++i)
    record.parameters[i] = static_cast<uint32_t>(system_record->ExceptionInformation[i]);

  CpuContext context;
  context.eax = system_context->Eax;
  context.ecx = system_context->Ecx;
  context.edx = system_context->Edx;
  context.ebx = system_context->Ebx;
  context.esp = system_context->Esp;
  context.ebp = system_context->Ebp;
  context.esi = system_context->Esi;
  context.edi = system_context->Edi;
  context.eip = system_context->Eip;
  context.eflags = system_context->EFlags;

  // On this path the handler's changes to the context copy are discarded, and later handlers see
  // the original registers.
  if (g_handler(&record, &context) != ExceptionDisposition::kContinueExecution)
    return EXCEPTION_CONTINUE_SEARCH;

  // The thread resumes from these values, so a handler can move it by changing eip. Segment and
  // floating-point registers are not copied and keep the system's values.
  system_context->Eax = context.eax;
  system_context->Ecx = context.ecx;
  system_context->Edx = context.edx;
  system_context->Ebx = context.ebx;
  system_context->Esp = context.esp;
  system_context->Ebp = context.ebp;
  system_context->Esi = context.esi;
  system_context->Edi = context.edi;
  system_context->Eip = context.eip;
  system_context->EFlags = context.eflags;
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool InstallFirstExceptionHandler(ExceptionHandler handler) {
  if (g_data_index == TLS_OUT_OF_INDEXES) g_data_index = TlsAlloc();
  if (g_data_index == TLS_OUT_OF_INDEXES) return false;
  // Set before registration, so that OnException finds a handler from the first exception on.
  g_handler = handler;
  return AddVectoredExceptionHandler(1, OnException) != nullptr;
}

// Returns the same block on later calls from one thread; it is zeroed when first allocated.
uint8_t* HandlerThreadData() {
  static uint8_t fallback[kHandlerThreadDataSize];  // only if the system has no memory left
  if (g_data_index == TLS_OUT_OF_INDEXES) return fallback;
  void* data = TlsGetValue(g_data_index);
  if (data == nullptr) {
    data = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kHandlerThreadDataSize);
    if (data == nullptr) return fallback;
    TlsSetValue(g_data_index, data);
  }
  return static_cast<uint8_t*>(data);
}

bool ModuleNameOf(uintptr_t address, char* name, size_t size) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(address), &module))
    return false;
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  // A length equal to the buffer size means the path was cut off, so its file name cannot be
  // relied on.
  if (length == 0 || length >= sizeof path) return false;
  const char* file = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') file = p + 1;
  // With size 0 nothing is written and the result only tells whether a name was found. strncpy
  // adds no terminator when it cuts a name, hence the explicit one.
  if (size) {
    strncpy(name, file, size - 1);
    name[size - 1] = 0;
  }
  return true;
}

// False when either address lies in no module, so two unknown addresses do not count as the same
// module.
bool SameModule(uintptr_t a, uintptr_t b) {
  HMODULE ma = nullptr, mb = nullptr;
  const DWORD flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  return GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(a), &ma) &&
         GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(b), &mb) && ma == mb;
}

const char* OtherModuleText() {
  return "another Windows module";
}

}  // namespace plat
