// Kernel services for threads and thread objects. Each takes the call's 32-bit argument words in
// the order the Xbox kernel declares them; the family kThreadServices registers them.
#pragma once

#include <cstdint>

namespace orv {

uint64_t PsCreateSystemThreadEx(uint32_t* args);
uint64_t PsCreateSystemThread(uint32_t* args);
uint64_t PsTerminateSystemThread(uint32_t* args);  // does not return
uint64_t NtSuspendThread(uint32_t* args);
uint64_t NtResumeThread(uint32_t* args);
uint64_t ObReferenceObjectByHandle(uint32_t* args);
uint64_t ObfReferenceObject(uint32_t* args);  // also ObfDereferenceObject
uint64_t KeSetBasePriorityThread(uint32_t* args);
uint64_t KeQueryBasePriorityThread(uint32_t* args);
uint64_t KeSetDisableBoostThread(uint32_t* args);
uint64_t KeGetCurrentThread(uint32_t* args);

}  // namespace orv
