// Placeholder until the other half lands.
#include "core/gpu/pusher.h"

namespace orv {

uint32_t KickFifo(uint16_t, uint32_t, uint32_t put) {
  return put;
}

uint32_t FifoQueueGet(uint32_t register_get) {
  return register_get;
}

void SetFifoQueueGet(uint32_t) {}

}  // namespace orv
