// Shared libraries loaded at run time (RenderDoc's in-application API).
#pragma once

namespace plat {

// The library already loaded in the process under module_name, else the one at path (a file
// name alone is searched for as the system does). nullptr when neither can be had.
void* OpenLibrary(const char* path, const char* module_name);
// RenderDoc's in-application library where its installer puts it, and its module name.
extern const char* const kRenderDocLibrary;
extern const char* const kRenderDocModule;

// An exported symbol of an opened library, or nullptr.
void* LibrarySymbol(void* library, const char* name);

}  // namespace plat
