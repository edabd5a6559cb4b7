// The PGRAPH log: a text file beside the run log with every method of the traced frames, the
// kicks, push-buffer events and object bindings. Method words of one array method are gathered
// into one pending line and written when another method comes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

constexpr size_t kMethodNameCapacity = 64;  // 63 characters and the terminator

// Creates the file; false when it cannot be created (the log then stays closed).
bool OpenPgraphLog(const char* path);
bool PgraphLogOpen();
// Writes to the file when it is open.
void PgraphPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void FlushPgraphLogFile();

// The NV097 name of a method: "SET_TEXTURE_OFFSET[1]", "SET_TRANSFORM_CONSTANT+1", "M_%04X".
void MethodName(uint32_t method, char* buffer, size_t size);

// Adds a method word of frame to the pending line (class 0 or 0x97 named by the NV097 table,
// others as "C%02X_M%04X").
void AddToPendingLine(uint32_t frame, uint32_t subchannel, uint32_t method, uint32_t value,
                      bool non_increasing, uint8_t object_class);
// Writes the pending line (when its frame is traced) and forgets it.
void FlushPendingLine();
// Forgets the pending line without writing it.
void DropPendingLine();

}  // namespace orv
