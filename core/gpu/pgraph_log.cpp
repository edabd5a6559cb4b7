/*
 * Turns a stream of graphics method writes into a readable text log, folding runs of related
 * writes into one line. AddToPendingLine names each write and either adds it to the single pending
 * line or flushes that line and starts another; FlushPendingLine formats the result and sends it
 * through PgraphPrint to the file. A line therefore reaches the file only when a later write fails
 * to join it or a caller flushes it, so the last one needs an explicit flush. The file handle and
 * the pending line are plain globals used without a lock, so callers on several threads must take
 * turns.
 */
#include "core/gpu/pgraph_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/gpu/graphics.h"

namespace orv {
namespace {

// An entry stores no length: a method between two entries counts as a later word of the earlier
// one. 0x0A24 has no entry, so it is shown as word 1 of SET_VIEWPORT_OFFSET at 0x0A20.
struct MethodNameEntry {
  uint32_t method;
  const char* name;
};

// Sorted by offset; each name stands at the first method it names.
constexpr MethodNameEntry kNv097Names[] = {
    {0x0000, "SET_OBJECT"},
    {0x0100, "NO_OPERATION"},
    {0x0110, "WAIT_FOR_IDLE"},
    {0x0120, "SET_FLIP_READ"},
    {0x0124, "SET_FLIP_WRITE"},
    {0x0128, "SET_FLIP_MODULO"},
    {0x012C, "FLIP_INCREMENT_WRITE"},
    {0x0130, "FLIP_STALL"},
    {0x0180, "SET_CONTEXT_DMA_NOTIFIES"},
    {0x0184, "SET_CONTEXT_DMA_A"},
    {0x0188, "SET_CONTEXT_DMA_B"},
    {0x0190, "SET_CONTEXT_DMA_STATE"},
    {0x0194, "SET_CONTEXT_DMA_COLOR"},
    {0x0198, "SET_CONTEXT_DMA_ZETA"},
    {0x019C, "SET_CONTEXT_DMA_VERTEX_A"},
    {0x01A0, "SET_CONTEXT_DMA_VERTEX_B"},
    {0x01A4, "SET_CONTEXT_DMA_SEMAPHORE"},
    {0x01A8, "SET_CONTEXT_DMA_REPORT"},
    {0x0200, "SET_SURFACE_CLIP_HORIZONTAL"},
    {0x0204, "SET_SURFACE_CLIP_VERTICAL"},
    {0x0208, "SET_SURFACE_FORMAT"},
    {0x020C, "SET_SURFACE_PITCH"},
    {0x0210, "SET_SURFACE_COLOR_OFFSET"},
    {0x0214, "SET_SURFACE_ZETA_OFFSET"},
    {0x0260, "SET_COMBINER_ALPHA_ICW"},
    {0x0288, "SET_COMBINER_SPECULAR_FOG_CW0"},
    {0x028C, "SET_COMBINER_SPECULAR_FOG_CW1"},
    {0x0290, "SET_CONTROL0"},
    {0x0294, "SET_LIGHT_CONTROL"},
    {0x0298, "SET_COLOR_MATERIAL"},
    {0x029C, "SET_FOG_MODE"},
    {0x02A0, "SET_FOG_GEN_MODE"},
    {0x02A4, "SET_FOG_ENABLE"},
    {0x02A8, "SET_FOG_COLOR"},
    {0x02B4, "SET_WINDOW_CLIP_TYPE"},
    {0x02C0, "SET_WINDOW_CLIP_HORIZONTAL"},
    {0x02E0, "SET_WINDOW_CLIP_VERTICAL"},
    {0x0300, "SET_ALPHA_TEST_ENABLE"},
    {0x0304, "SET_BLEND_ENABLE"},
    {0x0308, "SET_CULL_FACE_ENABLE"},
    {0x030C, "SET_DEPTH_TEST_ENABLE"},
    {0x0310, "SET_DITHER_ENABLE"},
    {0x0314, "SET_LIGHTING_ENABLE"},
    {0x0318, "SET_POINT_PARAMS_ENABLE"},
    {0x031C, "SET_POINT_SMOOTH_ENABLE"},
    {0x0320, "SET_LINE_SMOOTH_ENABLE"},
    {0x0324, "SET_POLY_SMOOTH_ENABLE"},
    {0x0328, "SET_SKIN_MODE"},
    {0x032C, "SET_STENCIL_TEST_ENABLE"},
    {0x0330, "SET_POLY_OFFSET_POINT_ENABLE"},
    {0x0334, "SET_POLY_OFFSET_LINE_ENABLE"},
    {0x0338, "SET_POLY_OFFSET_FILL_ENABLE"},
    {0x033C, "SET_ALPHA_FUNC"},
    {0x0340, "SET_ALPHA_REF"},
    {0x0344, "SET_BLEND_FUNC_SFACTOR"},
    {0x0348, "SET_BLEND_FUNC_DFACTOR"},
    {0x034C, "SET_BLEND_COLOR"},
    {0x0350, "SET_BLEND_EQUATION"},
    {0x0354, "SET_DEPTH_FUNC"},
    {0x0358, "SET_COLOR_MASK"},
    {0x035C, "SET_DEPTH_MASK"},
    {0x0360, "SET_STENCIL_MASK"},
    {0x0364, "SET_STENCIL_FUNC"},
    {0x0368, "SET_STENCIL_FUNC_REF"},
    {0x036C, "SET_STENCIL_FUNC_MASK"},
    {0x0370, "SET_STENCIL_OP_FAIL"},
    {0x0374, "SET_STENCIL_OP_ZFAIL"},
    {0x0378, "SET_STENCIL_OP_ZPASS"},
    {0x037C, "SET_SHADE_MODE"},
    {0x0384, "SET_POLYGON_OFFSET_SCALE_FACTOR"},
    {0x0388, "SET_POLYGON_OFFSET_BIAS"},
    {0x038C, "SET_FRONT_POLYGON_MODE"},
    {0x0390, "SET_BACK_POLYGON_MODE"},
    {0x0394, "SET_CLIP_MIN"},
    {0x0398, "SET_CLIP_MAX"},
    {0x039C, "SET_CULL_FACE"},
    {0x03A0, "SET_FRONT_FACE"},
    {0x03A4, "SET_NORMALIZATION_ENABLE"},
    {0x03A8, "SET_MATERIAL_EMISSION"},
    {0x03B4, "SET_MATERIAL_ALPHA"},
    {0x03B8, "SET_SPECULAR_ENABLE"},
    {0x03BC, "SET_LIGHT_ENABLE_MASK"},
    {0x03C0, "SET_TEXGEN_S"},
    {0x03C4, "SET_TEXGEN_T"},
    {0x03C8, "SET_TEXGEN_R"},
    {0x03CC, "SET_TEXGEN_Q"},
    {0x0420, "SET_TEXTURE_MATRIX_ENABLE"},
    {0x043C, "SET_POINT_SIZE"},
    {0x0440, "SET_PROJECTION_MATRIX"},
    {0x0480, "SET_MODEL_VIEW_MATRIX"},
    {0x0580, "SET_INVERSE_MODEL_VIEW_MATRIX"},
    {0x0680, "SET_COMPOSITE_MATRIX"},
    {0x06C0, "SET_TEXTURE_MATRIX"},
    {0x0840, "SET_TEXGEN_PLANE_S"},
    {0x0850, "SET_TEXGEN_PLANE_T"},
    {0x0860, "SET_TEXGEN_PLANE_R"},
    {0x0870, "SET_TEXGEN_PLANE_Q"},
    {0x09C0, "SET_FOG_PARAMS"},
    {0x09CC, "SET_TEXGEN_VIEW_MODEL"},
    {0x09D0, "SET_FOG_PLANE"},
    {0x09E0, "SET_SPECULAR_PARAMS"},
    {0x09FC, "SET_PROVOKING_VERTEX"},
    {0x0A10, "SET_SCENE_AMBIENT_COLOR"},
    {0x0A20, "SET_VIEWPORT_OFFSET"},
    {0x0A30, "SET_POINT_PARAMS"},
    {0x0A50, "SET_EYE_POSITION"},
    {0x0A60, "SET_COMBINER_FACTOR0"},
    {0x0A80, "SET_COMBINER_FACTOR1"},
    {0x0AA0, "SET_COMBINER_ALPHA_OCW"},
    {0x0AC0, "SET_COMBINER_COLOR_ICW"},
    {0x0AE0, "SET_COLOR_KEY_COLOR"},
    {0x0AF0, "SET_VIEWPORT_SCALE"},
    {0x0B00, "SET_TRANSFORM_PROGRAM"},
    {0x0B80, "SET_TRANSFORM_CONSTANT"},
    {0x0C00, "SET_BACK_LIGHT_AMBIENT_COLOR"},
    {0x0C0C, "SET_BACK_LIGHT_DIFFUSE_COLOR"},
    {0x0C18, "SET_BACK_LIGHT_SPECULAR_COLOR"},
    {0x1000, "SET_LIGHT_AMBIENT_COLOR"},
    {0x100C, "SET_LIGHT_DIFFUSE_COLOR"},
    {0x1018, "SET_LIGHT_SPECULAR_COLOR"},
    {0x1024, "SET_LIGHT_LOCAL_RANGE"},
    {0x1028, "SET_LIGHT_INFINITE_HALF_VECTOR"},
    {0x1034, "SET_LIGHT_INFINITE_DIRECTION"},
    {0x1040, "SET_LIGHT_SPOT_FALLOFF"},
    {0x104C, "SET_LIGHT_SPOT_DIRECTION"},
    {0x105C, "SET_LIGHT_LOCAL_POSITION"},
    {0x1068, "SET_LIGHT_LOCAL_ATTENUATION"},
    {0x1500, "SET_VERTEX3F"},
    {0x1518, "SET_VERTEX4F"},
    {0x1530, "SET_NORMAL3F"},
    {0x1540, "SET_NORMAL3S"},
    {0x1550, "SET_DIFFUSE_COLOR4F"},
    {0x1560, "SET_DIFFUSE_COLOR3F"},
    {0x156C, "SET_DIFFUSE_COLOR4UB"},
    {0x1570, "SET_SPECULAR_COLOR4F"},
    {0x1580, "SET_SPECULAR_COLOR3F"},
    {0x158C, "SET_SPECULAR_COLOR4UB"},
    {0x1590, "SET_TEXCOORD0_2F"},
    {0x1598, "SET_TEXCOORD0_2S"},
    {0x15A0, "SET_TEXCOORD0_4F"},
    {0x15B0, "SET_TEXCOORD0_4S"},
    {0x15B8, "SET_TEXCOORD1_2F"},
    {0x15C0, "SET_TEXCOORD1_2S"},
    {0x15C8, "SET_TEXCOORD1_4F"},
    {0x15D8, "SET_TEXCOORD1_4S"},
    {0x15E0, "SET_TEXCOORD2_2F"},
    {0x15E8, "SET_TEXCOORD2_2S"},
    {0x15F0, "SET_TEXCOORD2_4F"},
    {0x1600, "SET_TEXCOORD2_4S"},
    {0x1608, "SET_TEXCOORD3_2F"},
    {0x1610, "SET_TEXCOORD3_2S"},
    {0x1620, "SET_TEXCOORD3_4F"},
    {0x1630, "SET_TEXCOORD3_4S"},
    {0x1698, "SET_FOG_COORD"},
    {0x169C, "SET_WEIGHT1F"},
    {0x16A0, "SET_WEIGHT2F"},
    {0x16B0, "SET_WEIGHT3F"},
    {0x16C0, "SET_WEIGHT4F"},
    {0x1720, "SET_VERTEX_DATA_ARRAY_OFFSET"},
    {0x1760, "SET_VERTEX_DATA_ARRAY_FORMAT"},
    {0x17BC, "SET_LOGIC_OP_ENABLE"},
    {0x17C0, "SET_LOGIC_OP"},
    {0x17C8, "CLEAR_REPORT_VALUE"},
    {0x17CC, "SET_ZPASS_PIXEL_COUNT_ENABLE"},
    {0x17D0, "GET_REPORT"},
    {0x17E0, "SET_EYE_DIRECTION"},
    {0x17F8, "SET_SHADER_CLIP_PLANE_MODE"},
    {0x17FC, "SET_BEGIN_END"},
    {0x1800, "ARRAY_ELEMENT16"},
    {0x1808, "ARRAY_ELEMENT32"},
    {0x1810, "DRAW_ARRAYS"},
    {0x1818, "INLINE_ARRAY"},
    {0x181C, "SET_EYE_VECTOR"},
    {0x1880, "SET_VERTEX_DATA2F_M"},
    {0x1900, "SET_VERTEX_DATA2S"},
    {0x1940, "SET_VERTEX_DATA4UB"},
    {0x1980, "SET_VERTEX_DATA4S_M"},
    {0x1A00, "SET_VERTEX_DATA4F_M"},
    {0x1B00, "SET_TEXTURE_OFFSET"},
    {0x1B04, "SET_TEXTURE_FORMAT"},
    {0x1B08, "SET_TEXTURE_ADDRESS"},
    {0x1B0C, "SET_TEXTURE_CONTROL0"},
    {0x1B10, "SET_TEXTURE_CONTROL1"},
    {0x1B14, "SET_TEXTURE_FILTER"},
    {0x1B1C, "SET_TEXTURE_IMAGE_RECT"},
    {0x1B20, "SET_TEXTURE_PALETTE"},
    {0x1B24, "SET_TEXTURE_BORDER_COLOR"},
    {0x1B28, "SET_TEXTURE_SET_BUMP_ENV_MAT"},
    {0x1B38, "SET_TEXTURE_SET_BUMP_ENV_SCALE"},
    {0x1B3C, "SET_TEXTURE_SET_BUMP_ENV_OFFSET"},
    {0x1D6C, "SET_SEMAPHORE_OFFSET"},
    {0x1D70, "BACK_END_WRITE_SEMAPHORE_RELEASE"},
    {0x1D78, "SET_ZMIN_MAX_CONTROL"},
    {0x1D7C, "SET_ANTI_ALIASING_CONTROL"},
    {0x1D8C, "SET_ZSTENCIL_CLEAR_VALUE"},
    {0x1D90, "SET_COLOR_CLEAR_VALUE"},
    {0x1D94, "CLEAR_SURFACE"},
    {0x1D98, "SET_CLEAR_RECT_HORIZONTAL"},
    {0x1D9C, "SET_CLEAR_RECT_VERTICAL"},
    {0x1E20, "SET_SPECULAR_FOG_FACTOR"},
    {0x1E28, "SET_SPECULAR_PARAMS_BACK"},
    {0x1E40, "SET_COMBINER_COLOR_OCW"},
    {0x1E60, "SET_COMBINER_CONTROL"},
    {0x1E68, "SET_SHADOW_ZSLOPE_THRESHOLD"},
    {0x1E6C, "SET_SHADOW_DEPTH_FUNC"},
    {0x1E70, "SET_SHADER_STAGE_PROGRAM"},
    {0x1E78, "SET_SHADER_OTHER_STAGE_INPUT"},
    {0x1E80, "SET_TRANSFORM_DATA"},
    {0x1E90, "LAUNCH_TRANSFORM_PROGRAM"},
    {0x1E94, "SET_TRANSFORM_EXECUTION_MODE"},
    {0x1E98, "SET_TRANSFORM_PROGRAM_CXT_WRITE_EN"},
    {0x1E9C, "SET_TRANSFORM_PROGRAM_LOAD"},
    {0x1EA0, "SET_TRANSFORM_PROGRAM_START"},
    {0x1EA4, "SET_TRANSFORM_CONSTANT_LOAD"},
};
constexpr size_t kNv097NameCount = sizeof kNv097Names / sizeof kNv097Names[0];

// Indexed directly by the value written to method 0x17FC, so the order matters and 0 has to stay
// END.
const char* const kPrimitiveNames[] = {"END",        "POINTS",     "LINES",          "LINE_LOOP",
                                       "LINE_STRIP", "TRIANGLES",  "TRIANGLE_STRIP", "TRIANGLE_FAN",
                                       "QUADS",      "QUAD_STRIP", "POLYGON"};

// Values kept for printing. Longer runs are still counted in full, but their later values are not
// stored.
constexpr uint32_t kPendingValues = 4;

// The line being gathered. While present is false the other fields are stale and must not be read.
// count may exceed kPendingValues, so every use of values has to check both limits.
struct PendingLine {
  bool present;
  uint32_t frame, subchannel, first_method, count;
  char name[kMethodNameCapacity];
  uint32_t values[kPendingValues];
};

std::FILE* g_file = nullptr;
PendingLine g_pending;

// The bound 10 is the last index of kPrimitiveNames and has to change with the table; larger
// values give "?" instead of reading past its end.
const char* PrimitiveName(uint32_t value) {
  return value <= 10 ? kPrimitiveNames[value] : "?";
}

// Decodes the value of a few methods into a note for the end of the line. Other methods leave an
// empty string, so the caller can print the note unconditionally.
void Annotate(uint32_t method, uint32_t value, char* out, size_t size) {
  out[0] = '\0';
  switch (method) {
    case 0x200:
    case 0x204:
      // The low half is printed first and the high half second: 0x02800000 gives "(0 + 640)".
      std::snprintf(out, size, "  (%u + %u)", value & 0xFFFF, value >> 16);
      break;
    case 0x208:
      // The fields are unpacked from the low bits upwards: 0x0A090128 gives color fmt 8, zeta 2,
      // type 1 and 9x10, the last two being printed as the stored exponents.
      std::snprintf(out, size, "  (color fmt %u, zeta %u, type %u, %ux%u log2)", value & 0xF,
                    (value >> 4) & 0xF, (value >> 8) & 0xF, (value >> 16) & 0xFF, value >> 24);
      break;
    case 0x20C:
      std::snprintf(out, size, "  (color pitch %u, zeta %u)", value & 0xFFFF, value >> 16);
      break;
    case 0x17FC:
      std::snprintf(out, size, "  (%s)", PrimitiveName(value));
      break;
    case 0x1810:
      // The top byte holds the vertex count less one, so one word covers 1 to 256 vertices:
      // 0x03000010 gives start 16, 4 vertices.
      std::snprintf(out, size, "  (start %u, %u vertices)", value & 0xFFFFFF, (value >> 24) + 1);
      break;
    case 0x1D94:
      // Any of bits 4 to 7 counts as color, while bits 0 and 1 stand for Z and stencil: 0xF3 gives
      // "color Z stencil".
      std::snprintf(out, size, "  (%s%s%s)", (value & 0xF0) ? "color " : "",
                    (value & 1) ? "Z " : "", (value & 2) ? "stencil" : "");
      break;
    default:
      break;
  }
}

}  // namespace

// Replaces the contents of an existing file. Binary mode keeps each "\n" as a single byte on
// Windows too. After a failure the handle is null and the printing functions do nothing.
bool OpenPgraphLog(const char* path) {
  g_file = std::fopen(path, "wb");
  return g_file != nullptr;
}

bool PgraphLogOpen() {
  return g_file != nullptr;
}

// Writes at once and does not touch the pending line, so text printed here lands ahead of writes
// still being gathered unless FlushPendingLine runs first.
void PgraphPrint(const char* format, ...) {
  if (g_file == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(g_file, format, args);
  va_end(args);
}

// Pushes out only what has already been printed; a pending line is not included until
// FlushPendingLine has formatted it.
void FlushPgraphLogFile() {
  if (g_file != nullptr) std::fflush(g_file);
}

// Builds the name from the nearest table entry at or below the method, plus an index for repeated
// blocks and a word offset. The "+" before the offset is what AddToPendingLine looks for when it
// groups words, so the two must agree on it.
void MethodName(uint32_t method, char* buffer, size_t size) {
  uint32_t lookup = method;
  bool indexed = false, texture = false;
  uint32_t index = 0;
  // Texture methods repeat every 0x40 bytes for four stages, and the table lists only the first.
  // 0x1B44 becomes index 1 and lookup 0x1B04, giving SET_TEXTURE_FORMAT[1].
  if (method >= 0x1B00 && method <= 0x1BFF) {
    index = (method - 0x1B00) >> 6;
    lookup = 0x1B00 | (method & 0x3F);
    indexed = index != 0;
    texture = true;
  } else if (method >= 0x1000 && method <= 0x13FF) {
    // Lights repeat every 0x80 bytes, eight in all: 0x108C becomes index 1 and lookup 0x100C,
    // giving SET_LIGHT_DIFFUSE_COLOR[1].
    index = (method - 0x1000) >> 7;
    lookup = 0x1000 | (method & 0x7F);
    indexed = index != 0;
  }
  const MethodNameEntry* found = nullptr;
  // Stops at the first entry beyond lookup, leaving found on the one before it. An entry out of
  // order would end the search too early.
  for (size_t i = 0; i < kNv097NameCount && kNv097Names[i].method <= lookup; ++i)
    found = &kNv097Names[i];
  if (found == nullptr) {
    std::snprintf(buffer, size, "M_%04X", method);
    return;
  }
  uint32_t offset = (lookup - found->method) / 4;
  if (offset == 0) {
    if (indexed)
      std::snprintf(buffer, size, "%s[%u]", found->name, index);
    else
      std::snprintf(buffer, size, "%s", found->name);
  } else if (indexed || texture) {
    // With a word offset, texture names show the index even for stage 0, whereas light 0 goes
    // without: 0x1B18 gives SET_TEXTURE_FILTER[0]+1, but 0x1004 gives SET_LIGHT_AMBIENT_COLOR+1.
    std::snprintf(buffer, size, "%s[%u]+%u", found->name, index, offset);
  } else {
    std::snprintf(buffer, size, "%s+%u", found->name, offset);
  }
}

// Adds one method write to the log. Class 0 is named from the same table as class 0x97; any other
// class gets a raw name such as C62_M0304, which is different for each method, so only repeats of
// one method can join there.
void AddToPendingLine(uint32_t frame, uint32_t subchannel, uint32_t method, uint32_t value,
                      bool non_increasing, uint8_t object_class) {
  char name[kMethodNameCapacity];
  if (object_class == 0 || object_class == 0x97)
    MethodName(method, name, sizeof name);
  else
    std::snprintf(name, sizeof name, "C%02X_M%04X", object_class, method);
  // Without the word offset, successive words of one method array share a name and can join. The
  // index stays, so different texture stages or lights remain on separate lines.
  char* plus = std::strchr(name, '+');
  if (plus != nullptr) *plus = '\0';
  PendingLine& p = g_pending;
  // In an increasing run, coming back to the first method means the array is being set again, so a
  // new line starts. A non-increasing run repeats one method on purpose and stays together. The
  // frame is not compared: a line carries the frame of its first write.
  bool joins = p.present && p.subchannel == subchannel && std::strcmp(p.name, name) == 0 &&
               !(method == p.first_method && !non_increasing);
  if (!joins) {
    // Has to come before the fields are overwritten, or the previous line would be lost.
    FlushPendingLine();
    p.present = true;
    p.frame = frame;
    p.subchannel = subchannel;
    p.first_method = method;
    p.count = 0;
    std::memcpy(p.name, name, sizeof name);
  }
  if (p.count < kPendingValues) p.values[p.count] = value;
  ++p.count;
}

// Ends the pending line and prints it if a file is open and its frame lies in the trace window.
// Calling it with nothing pending does nothing.
void FlushPendingLine() {
  PendingLine& p = g_pending;
  if (!p.present) return;
  // Cleared before the checks below, so a line that is not printed is discarded rather than left
  // to join later writes.
  p.present = false;
  if (g_file == nullptr || !InTraceWindow(p.frame)) return;
  // Only a lone value is annotated; longer runs are printed as plain words.
  if (p.count == 1) {
    char note[96];
    Annotate(p.first_method, p.values[0], note, sizeof note);
    PgraphPrint("f%u s%u %04X %-34s = 0x%08X%s\n", p.frame, p.subchannel, p.first_method, p.name,
                p.values[0], note);
    return;
  }
  // The count is the full length of the run: six values print as x6, the first four words and then
  // " ...".
  PgraphPrint("f%u s%u %04X %-34s x%u:", p.frame, p.subchannel, p.first_method, p.name, p.count);
  for (uint32_t i = 0; i < p.count && i < kPendingValues; ++i) PgraphPrint(" %08X", p.values[i]);
  PgraphPrint("%s\n", p.count > kPendingValues ? " ..." : "");
}

// Discards the gathered writes without printing them. Clearing the flag is enough, since the next
// write then starts a line and sets the other fields afresh.
void DropPendingLine() {
  g_pending.present = false;
}

}  // namespace orv
