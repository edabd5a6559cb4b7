// The command FIFO pusher: kicks of the push buffer from GET to PUT and the kick queue's GET.
#pragma once

#include <cstdint>

namespace orv {

// A PUT write (or the FIFO run check) kicks the queue; returns the GET to store. Called with the
// register lock held.
uint32_t KickFifo(uint16_t dma_instance, uint32_t get, uint32_t put);
uint32_t FifoQueueGet(uint32_t register_get);  // what a guest read of GET returns
void SetFifoQueueGet(uint32_t value);          // a guest write of GET

}  // namespace orv
