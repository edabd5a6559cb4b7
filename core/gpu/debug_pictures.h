// Debug pictures next to the PGRAPH log: frame pictures of the colour surface and dumps of the
// textures the game binds (with --debug-shots). Observation only.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint32_t kFramePicturesLimit = 24;
constexpr uint32_t kTextureDumpsLimit = 12;
constexpr uint32_t kDumpedTexturesKept = 256;

// Writes "<log base>-NNN.png" of the presentable surface, or else the current colour surface.
void WriteFramePicture(const char* label);
// Dumps the enabled stages' textures not dumped before, as "<log base>-texNN.png".
void DumpStageTextures();
uint32_t FramePicturesWritten();
void ResetDebugPicturesForTesting();

}  // namespace orv
