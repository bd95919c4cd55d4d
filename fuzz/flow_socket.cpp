// Bytes from a flow source on the flow socket, in two reads: the frames in
// them and what each frame's header asks.
#include <cstdint>
#include <span>

#include "platform/netext/host.h"
#include "platform/netext/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace netext = sorvanel_platform::netext;
  const std::span<const std::uint8_t> bytes(data, size);
  netext::wire::Reader reader;
  reader.add(bytes.first(size / 2));
  bool reading = true;
  for (int part = 0; part < 2 && reading; ++part) {
    if (part == 1) reader.add(bytes.subspan(size / 2));
    while (true) {
      auto frame = reader.next();
      if (!frame) {
        reading = false;
        break;
      }
      if (!*frame) break;
      (void)netext::read_source_frame((*frame)->header);
    }
  }
  return 0;
}
