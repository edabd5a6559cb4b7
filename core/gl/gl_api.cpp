/*
 * Fills the table `gl` by asking a lookup function for each name in the two lists of the header,
 * and tells the caller what was not found.
 */
#include "core/gl/gl_api.h"

#include <cstdint>

namespace orv {

GlTable gl;

bool UsableProcAddress(const void* p) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return v > 3 && v != ~static_cast<uintptr_t>(0);
}

GlLoadResult LoadGlEntryPoints(void* (*lookup)(const char* name)) {
  GlLoadResult result = {0, nullptr, true};
  // Cleared first, so no pointer from an earlier context survives a failed lookup.
  gl = GlTable();
#define ORV_GL_LOAD_REQUIRED(type, name)                                 \
  {                                                                      \
    void* p = lookup(#name);                                             \
    if (UsableProcAddress(p)) {                                          \
      gl.name = reinterpret_cast<type>(p);                               \
    } else {                                                             \
      if (result.first_missing == nullptr) result.first_missing = #name; \
      ++result.missing_required;                                         \
    }                                                                    \
  }
  // A miss does not stop the loop through the list, so the count is complete and first_missing is
  // the earliest in list order. The list has GL 1.1 names, which wglGetProcAddress does not return
  // on Windows, so lookup must find those another way.
  ORV_GL_REQUIRED(ORV_GL_LOAD_REQUIRED)
#undef ORV_GL_LOAD_REQUIRED
#define ORV_GL_LOAD_OPTIONAL(type, name)   \
  {                                        \
    void* p = lookup(#name);               \
    if (UsableProcAddress(p))              \
      gl.name = reinterpret_cast<type>(p); \
    else                                   \
      result.all_optional = false;         \
  }
  ORV_GL_OPTIONAL(ORV_GL_LOAD_OPTIONAL)
#undef ORV_GL_LOAD_OPTIONAL
  return result;
}

}  // namespace orv
