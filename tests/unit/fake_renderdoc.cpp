// A stand-in for RenderDoc's in-application library: RENDERDOC_GetAPI hands out a table laid out
// as the API's version 1.6.0 table (27 entries in the published order) whose entries write what
// they were asked into a journal the test reads. With FAKE_RENDERDOC_REFUSE set it offers nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define FAKE_CALL __attribute__((cdecl))

namespace {

std::string g_journal;
std::string g_template;
uint32_t g_captures = 0;
bool g_capturing = false;

void Note(const std::string& text) {
  g_journal += text;
  g_journal += ';';
}

std::string CapturePath(uint32_t index) {
  return g_template + "_capture" + std::to_string(index + 1) + ".rdc";
}

void FAKE_CALL MaskOverlayBits(uint32_t and_mask, uint32_t or_mask) {
  Note("overlay " + std::to_string(and_mask) + " " + std::to_string(or_mask));
}
void FAKE_CALL SetCaptureFilePathTemplate(const char* path_template) {
  g_template = path_template;
  Note("template " + g_template);
}
uint32_t FAKE_CALL GetNumCaptures() {
  return g_captures;
}
uint32_t FAKE_CALL GetCapture(uint32_t index, char* filename, uint32_t* length, uint64_t*) {
  if (index >= g_captures) return 0;
  const std::string path = CapturePath(index);
  if (length != nullptr) *length = static_cast<uint32_t>(path.size() + 1);
  if (filename != nullptr) std::memcpy(filename, path.c_str(), path.size() + 1);
  return 1;
}
void FAKE_CALL StartFrameCapture(void*, void*) {
  g_capturing = true;
  Note("start");
}
uint32_t FAKE_CALL IsFrameCapturing() {
  return g_capturing ? 1 : 0;
}
uint32_t FAKE_CALL EndFrameCapture(void*, void*) {
  if (!g_capturing) return 0;
  g_capturing = false;
  ++g_captures;
  Note("end");
  return 1;
}
void FAKE_CALL Unexpected() {
  Note("unexpected entry");
}

void* g_table[27];

}  // namespace

extern "C" int FAKE_CALL RENDERDOC_GetAPI(int version, void** api) {
  Note("version " + std::to_string(version));
  if (std::getenv("FAKE_RENDERDOC_REFUSE") != nullptr || version != 10600) return 0;
  for (void*& entry : g_table) entry = reinterpret_cast<void*>(&Unexpected);
  g_table[8] = reinterpret_cast<void*>(&MaskOverlayBits);
  g_table[11] = reinterpret_cast<void*>(&SetCaptureFilePathTemplate);
  g_table[13] = reinterpret_cast<void*>(&GetNumCaptures);
  g_table[14] = reinterpret_cast<void*>(&GetCapture);
  g_table[19] = reinterpret_cast<void*>(&StartFrameCapture);
  g_table[20] = reinterpret_cast<void*>(&IsFrameCapturing);
  g_table[21] = reinterpret_cast<void*>(&EndFrameCapture);
  *api = g_table;
  return 1;
}

// The journal since the last call, which empties it.
extern "C" const char* FakeRenderDocJournal() {
  static std::string taken;
  taken = g_journal;
  g_journal.clear();
  return taken.c_str();
}
