// Writes the game art fixture into a game folder for the launcher's end-to-end tests:
// write_art_fixture FOLDER [good|truncated|wrapping]
#include <cstdio>
#include <string>

#include "tests/unit/art_fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: write_art_fixture FOLDER [good|truncated|wrapping]\n");
    return 1;
  }
  std::string kind = argc > 2 ? argv[2] : "good";
  art_fixture::Bytes afs = art_fixture::DemoAfs();
  if (kind == "truncated") {
    afs.resize(afs.size() / 3);
  } else if (kind == "wrapping") {
    // The first entry's offset and size add up past 4 GiB: in 32 bits they would wrap inside.
    art_fixture::Set32(&afs, 8, 0xFFFFF800u);
    art_fixture::Set32(&afs, 12, 0x1000u);
  } else if (kind != "good") {
    std::fprintf(stderr, "write_art_fixture: unknown kind %s\n", kind.c_str());
    return 1;
  }
  std::string path = std::string(argv[1]) + "/demo.afs";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 1;
  bool ok = std::fwrite(afs.data(), 1, afs.size(), f) == afs.size();
  return (std::fclose(f) == 0 && ok) ? 0 : 1;
}
