// The kernel's interlocked operations on 32-bit words of the game's memory: register calls, the
// word's address in ECX and the operand in EDX, each one atomic instruction on the host.
#include "core/kernel/guest_address.h"
#include "core/kernel/kernel.h"

namespace orv {
namespace {

// (target, value): the value before.
uint64_t InterlockedExchange(uint32_t* args) {
  return AtomicExchange32(args[0], args[1]);
}

// (target): the value after.
uint64_t InterlockedIncrement(uint32_t* args) {
  return AtomicAdd32(args[0], 1);
}

// (target): the value after.
uint64_t InterlockedDecrement(uint32_t* args) {
  return AtomicAdd32(args[0], -1);
}

const KernelRegistration kInterlockedRegistrations[] = {
    {kOrdInterlockedDecrement, InterlockedDecrement},
    {kOrdInterlockedExchange, InterlockedExchange},
    {kOrdInterlockedIncrement, InterlockedIncrement},
};

}  // namespace

const KernelFamily kInterlockedServices = {
    kInterlockedRegistrations,
    static_cast<int>(sizeof kInterlockedRegistrations / sizeof *kInterlockedRegistrations)};

}  // namespace orv
