// The layouts of the NT information classes as the game sees them, encoded from the neutral
// records that the platform fills for an open file and its volume, so that every host answers a
// query with the same bytes.
#pragma once

#include <cstdint>

#include "platform/nt_files.h"

namespace orv {

// The result of encoding one class into a buffer of the caller's length.
struct EncodedInformation {
  uint32_t status;       // NT status
  uint32_t information;  // bytes written, for the I/O status block
  bool sets_io_status;   // false for a refused class or length: the block stays as it was
};

EncodedInformation EncodeFileInformation(const plat::HostFileRecord& file, uint32_t info_class,
                                         uint8_t* out, uint32_t length);
EncodedInformation EncodeVolumeInformation(const plat::HostVolumeRecord& volume,
                                           uint32_t info_class, uint8_t* out, uint32_t length);

}  // namespace orv
