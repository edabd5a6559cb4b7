/*
 * Hands out calloc blocks and records each address with the size asked for in one map behind a
 * lock. PoolFree and PoolBlockSize look a pointer up there first, so an address that is not
 * recorded never reaches free.
 */
#include "core/kernel/pool.h"

#include <cstdlib>
#include <unordered_map>

#include "platform/platform.h"

namespace orv {
namespace {

struct Pool {
  plat::Lock lock;
  std::unordered_map<uintptr_t, uint32_t> sizes;  // block address -> size asked for
};

// Made on the first allocation, as the console's pool is.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

void* PoolAllocate(uint32_t size) {
  if (size == 0) size = 1;
  void* block = calloc(1, size);
  if (block == nullptr) return nullptr;
  Pool& pool = ThePool();
  pool.lock.Enter();
  pool.sizes[reinterpret_cast<uintptr_t>(block)] = size;
  pool.lock.Leave();
  return block;
}

void PoolFree(void* block) {
  if (block == nullptr) return;
  Pool& pool = ThePool();
  pool.lock.Enter();
  // The entry goes before the memory does: freed first, the address could be allocated and
  // recorded again by another thread, and this erase would drop the new entry.
  bool known = pool.sizes.erase(reinterpret_cast<uintptr_t>(block)) != 0;
  pool.lock.Leave();
  if (known) free(block);
}

uint32_t PoolBlockSize(const void* block) {
  if (block == nullptr) return 0;
  Pool& pool = ThePool();
  pool.lock.Enter();
  auto found = pool.sizes.find(reinterpret_cast<uintptr_t>(block));
  uint32_t size = found == pool.sizes.end() ? 0 : found->second;
  pool.lock.Leave();
  return size;
}

}  // namespace orv
