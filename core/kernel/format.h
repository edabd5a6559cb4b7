// The kernel's own printf-style formatter for texts and arguments that come from the game. The
// format never reaches the host's printf; the arguments are 32-bit words read from the game's
// stack, and every string pointer is read through a reader that checks the memory first, so a
// bad pointer prints a marker instead of faulting. There is no %n.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// Copies size bytes at a guest address into out; false when they are not all readable.
using GuestReader = bool (*)(uint32_t address, void* out, size_t size);

// The reader over the process's own memory.
bool ReadGuestMemory(uint32_t address, void* out, size_t size);

// Copies the 0-terminated text at address into out (at most capacity - 1 characters, always
// terminated). Returns the length, or -1 when the first byte cannot be read.
long ReadGuestText(uint32_t address, char* out, size_t capacity, GuestReader read);

// Copies up to count argument words from address, as many as are readable. Returns the count.
uint32_t ReadGuestWords(uint32_t address, uint32_t* out, uint32_t count, GuestReader read);

// Formats with printf rules into out (capacity at least 1; always terminated; cut at capacity).
// Missing argument words read as 0. Returns the length written.
size_t FormatGuestText(char* out, size_t capacity, const char* format, const uint32_t* words,
                       uint32_t word_count, GuestReader read);

}  // namespace orv
