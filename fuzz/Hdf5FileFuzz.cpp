// The HDF5 readers on the raw bytes of a file, the HDF5 library's parser
// included (fuzz_hdf5 builds well-formed files instead). Seeds: the H5OINA
// and EDAX files of the tests. The last byte picks the reader: even for
// H5OINA (.h5oina), odd for EDAX (.h5).
#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzSupport.h"
#include "tavrix/map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const bool edax = Size > 0 && (Data[Size - 1] & 1);
  const std::string path = tavrix::fuzz::WriteInput(edax ? "input.h5" : "input.h5oina", Data, Size);
  try {
    tavrix::ReadOptions options;
    options.laue_group = 11;
    const tavrix::Map map = tavrix::read_map(path, options);
    tavrix::fuzz::UseMap(map, false);
  } catch (const tavrix::Error& e) {
    tavrix::fuzz::Refused(e);
  }
  // Whatever the answer, the reader leaves nothing of the file open.
  if (const ssize_t open = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL); open != 0) {
    std::fprintf(stderr, "%zd HDF5 objects left open\n", open);
    std::abort();
  }
  return 0;
}
