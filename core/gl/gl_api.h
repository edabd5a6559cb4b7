// The OpenGL entry points the renderer calls, loaded from the current context, and the checks of
// what was found. Every GL call of the renderer goes through the table `gl`.
#pragma once

#if defined(_WIN32) && !defined(APIENTRY)
// Must stand before the include below, whose function pointer types are declared with it. On
// 32-bit Windows the called function removes its arguments from the stack, so pointers typed with
// another convention would upset the stack at each call; 64-bit builds ignore the keyword.
#define APIENTRY __stdcall  // the GL calling convention, without the system header
#endif
#include <GL/glcorearb.h>

namespace orv {

// Required (a missing one fails start-up), with the GL 1.1 calls the renderer makes.
#define ORV_GL_REQUIRED(X)                                         \
  X(PFNGLBLENDEQUATIONPROC, glBlendEquation)                       \
  X(PFNGLBLENDCOLORPROC, glBlendColor)                             \
  X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, glCompressedTexImage2D)         \
  X(PFNGLGETSTRINGIPROC, glGetStringi)                             \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                       \
  X(PFNGLCREATESHADERPROC, glCreateShader)                         \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                         \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                       \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                           \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                 \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                         \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                       \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                         \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                           \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                         \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)               \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                       \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                             \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)             \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                               \
  X(PFNGLUNIFORM1IVPROC, glUniform1iv)                             \
  X(PFNGLUNIFORM3IPROC, glUniform3i)                               \
  X(PFNGLUNIFORM1FVPROC, glUniform1fv)                             \
  X(PFNGLUNIFORM2FVPROC, glUniform2fv)                             \
  X(PFNGLUNIFORM4FVPROC, glUniform4fv)                             \
  X(PFNGLUNIFORMMATRIX2FVPROC, glUniformMatrix2fv)                 \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                   \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                   \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)             \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                             \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                             \
  X(PFNGLBUFFERDATAPROC, glBufferData)                             \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                       \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)           \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)   \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray) \
  X(PFNGLVERTEXATTRIB4FPROC, glVertexAttrib4f)                     \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                   \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                   \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)         \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)   \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)     \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)             \
  X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                     \
  X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                 \
  X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                 \
  X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)           \
  X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)           \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                   \
  X(PFNGLCLEARPROC, glClear)                                       \
  X(PFNGLCLEARCOLORPROC, glClearColor)                             \
  X(PFNGLCLEARDEPTHPROC, glClearDepth)                             \
  X(PFNGLCLEARSTENCILPROC, glClearStencil)                         \
  X(PFNGLCOLORMASKPROC, glColorMask)                               \
  X(PFNGLDEPTHMASKPROC, glDepthMask)                               \
  X(PFNGLSTENCILMASKPROC, glStencilMask)                           \
  X(PFNGLENABLEPROC, glEnable)                                     \
  X(PFNGLDISABLEPROC, glDisable)                                   \
  X(PFNGLSCISSORPROC, glScissor)                                   \
  X(PFNGLVIEWPORTPROC, glViewport)                                 \
  X(PFNGLGETERRORPROC, glGetError)                                 \
  X(PFNGLGETSTRINGPROC, glGetString)                               \
  X(PFNGLGETINTEGERVPROC, glGetIntegerv)                           \
  X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                             \
  X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                       \
  X(PFNGLGENTEXTURESPROC, glGenTextures)                           \
  X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                     \
  X(PFNGLBINDTEXTUREPROC, glBindTexture)                           \
  X(PFNGLREADPIXELSPROC, glReadPixels)                             \
  X(PFNGLPIXELSTOREIPROC, glPixelStorei)                           \
  X(PFNGLDRAWARRAYSPROC, glDrawArrays)                             \
  X(PFNGLDRAWELEMENTSPROC, glDrawElements)                         \
  X(PFNGLTEXPARAMETERFVPROC, glTexParameterfv)                     \
  X(PFNGLPOINTSIZEPROC, glPointSize)                               \
  X(PFNGLDRAWBUFFERPROC, glDrawBuffer)                             \
  X(PFNGLREADBUFFERPROC, glReadBuffer)                             \
  X(PFNGLBLENDFUNCPROC, glBlendFunc)                               \
  X(PFNGLDEPTHFUNCPROC, glDepthFunc)                               \
  X(PFNGLCULLFACEPROC, glCullFace)                                 \
  X(PFNGLFRONTFACEPROC, glFrontFace)                               \
  X(PFNGLSTENCILFUNCPROC, glStencilFunc)                           \
  X(PFNGLSTENCILOPPROC, glStencilOp)                               \
  X(PFNGLPOLYGONOFFSETPROC, glPolygonOffset)                       \
  X(PFNGLGETFLOATVPROC, glGetFloatv)                               \
  X(PFNGLFINISHPROC, glFinish)                                     \
  X(PFNGLGETBUFFERSUBDATAPROC, glGetBufferSubData)                 \
  X(PFNGLGETVERTEXATTRIBIVPROC, glGetVertexAttribiv)               \
  X(PFNGLGETVERTEXATTRIBFVPROC, glGetVertexAttribfv)               \
  X(PFNGLGETVERTEXATTRIBPOINTERVPROC, glGetVertexAttribPointerv)   \
  X(PFNGLCOPYTEXSUBIMAGE2DPROC, glCopyTexSubImage2D)               \
  X(PFNGLTEXPARAMETERFPROC, glTexParameterf)                       \
  X(PFNGLGETTEXIMAGEPROC, glGetTexImage)                           \
  X(PFNGLGETTEXPARAMETERIVPROC, glGetTexParameteriv)               \
  X(PFNGLISTEXTUREPROC, glIsTexture)

// Optional: without all of them the vertex ring is off.
#define ORV_GL_OPTIONAL(X)                     \
  X(PFNGLBUFFERSTORAGEPROC, glBufferStorage)   \
  X(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange) \
  X(PFNGLFENCESYNCPROC, glFenceSync)           \
  X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync) \
  X(PFNGLDELETESYNCPROC, glDeleteSync)         \
  X(PFNGLCOPYBUFFERSUBDATAPROC, glCopyBufferSubData)

// One function pointer for each entry of the two lists, named like the GL function, so a call
// reads gl.glClear(...). To add a function, add its line to one list: the field here and the
// loading code follow from it. The name must be spelled exactly, since its text is what gets
// looked up, and the type must belong to that name, because the loader's cast hides a mismatch
// from the compiler.
struct GlTable {
// The lists take a macro as their parameter and apply it to each entry; with this one,
// X(PFNGLCLEARPROC, glClear) becomes the member "PFNGLCLEARPROC glClear;". LoadGlEntryPoints
// passes its own macros to the same lists, which keeps fields and lookups in step.
#define ORV_GL_FIELD(type, name) type name;
  // Both lists expand into one struct, so a function may stand in just one of them; a name in both
  // would be a duplicate member and fail to compile. The choice of list matters: a missing
  // required function makes StartBackend fail, while a missing optional one leaves a null pointer
  // in a running renderer, to be tested before use.
  ORV_GL_REQUIRED(ORV_GL_FIELD)
  ORV_GL_OPTIONAL(ORV_GL_FIELD)
#undef ORV_GL_FIELD
};
// Shared by the whole renderer without a lock. Entries are null until LoadGlEntryPoints has run,
// and calling through a null entry crashes, so GL work has to wait until StartBackend has
// succeeded. Each load rewrites the whole table for the context then current.
extern GlTable gl;

// A pointer a driver returns is usable only when it is none of 0, 1, 2, 3 and all ones.
bool UsableProcAddress(const void* p);

// What one load found. If glClear and glFinish are missing, missing_required is 2 and
// first_missing is "glClear", the earlier of the two in the list. If glFenceSync alone is missing,
// the result is 0, null and false: StartBackend carries on, with vertex_ring_functions false.
struct GlLoadResult {
  // Counts over the whole required list; anything above zero makes StartBackend destroy the
  // context and return kBackendMissingFunctions.
  int missing_required;
  const char* first_missing;  // null when none is missing
  // One flag for the whole optional list, as the vertex ring needs the functions together. Those
  // that were found are still stored in `gl`, so a single non-null optional entry does not show
  // that the others are there.
  bool all_optional;
};
// Fills `gl` through lookup(name); entries not found stay null.
GlLoadResult LoadGlEntryPoints(void* (*lookup)(const char* name));

}  // namespace orv
