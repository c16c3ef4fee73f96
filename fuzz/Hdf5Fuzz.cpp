// The H5OINA and EDAX HDF5 readers on files of any content. The HDF5 library
// itself is not what is tested here (its parser is not ours to mend), so the
// input does not become the file's bytes: it describes a well-formed file
// (which layout, which groups, and for every dataset its type, shape and
// values), which is built with the library in memory and written out for the
// reader. Each choice is a byte, and 0 is the sensible one, so that a run of
// zeros describes a valid map; the values come from the input too, NaN,
// infinities, huge and negative numbers included, and a grid may claim far
// more pixels than the file stores.
#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tavrix/map.h"

namespace {

// The input read from the front; 0 once it is used up.
class TInput {
 public:
  TInput(const std::uint8_t* Data, std::size_t Size) : fData(Data), fSize(Size) {}
  std::uint8_t Byte() { return fAt < fSize ? fData[fAt++] : 0; }
  template <class T>
  T Raw() {
    T v{};
    unsigned char bytes[sizeof(T)] = {};
    for (unsigned char& b : bytes) b = Byte();
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }

 private:
  const std::uint8_t* fData;
  std::size_t fSize;
  std::size_t fAt = 0;
};

// What a dataset is made of, as the reader would want it or otherwise.
enum class TKind { Int, Real, Text };

class TBuilder {
 public:
  TBuilder(TInput& In, hid_t File) : fIn(In), fFile(File) {}

  void Group(const std::string& Path) {
    const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(lcpl, 1);
    const hid_t g = H5Gcreate2(fFile, Path.c_str(), lcpl, H5P_DEFAULT, H5P_DEFAULT);
    if (g >= 0) H5Gclose(g);
    H5Pclose(lcpl);
  }

  // A single value of Kind (an integer: Default unless the input says
  // otherwise; a real: Default or another; a text: Default or another).
  void Scalar(const std::string& Path, TKind Kind, double Default, const std::string& Text = {}) {
    const std::uint8_t choice = fIn.Byte();
    if (choice == 1) return;  // missing
    if (choice == 2) Kind = Kind == TKind::Text ? TKind::Int : TKind::Text;
    if (choice == 3) Kind = Kind == TKind::Real ? TKind::Int : TKind::Real;
    std::vector<hsize_t> dims;  // scalar
    if (choice == 4) dims = {1};
    if (choice == 5) dims = {2};
    const std::size_t n = dims.empty() ? 1 : dims[0];
    if (Kind == TKind::Text) {
      std::string text = Text;
      if (fIn.Byte() == 1) {
        text.clear();
        for (std::uint8_t k = 0, len = fIn.Byte() % 24; k < len; ++k) text += char(fIn.Byte());
      }
      WriteText(Path, text, dims, fIn.Byte() == 1);
      return;
    }
    std::vector<double> values(n, Default);
    for (double& v : values) v = Value(Default);
    Write(Path, Kind, dims, values);
  }

  // Rows x Columns values (a column when Columns is 0) of Kind, each from
  // Pick; the shape, type and presence as the input says.
  template <class F>
  void Array(const std::string& Path, TKind Kind, std::uint64_t Rows, int Columns, F Pick) {
    const std::uint8_t choice = fIn.Byte();
    if (choice == 1) return;  // missing
    if (choice == 2) Kind = Kind == TKind::Real ? TKind::Int : TKind::Real;
    std::vector<hsize_t> dims = {Rows};
    if (Columns > 0) dims.push_back(static_cast<hsize_t>(Columns));
    if (choice == 3) dims[0] += 1;
    if (choice == 4) dims = {Rows, 1};
    if (choice == 5) dims = {Rows, 2};
    if (Rows > kMaxWritten || choice == 6) {
      // Declared but never written: a file that claims more than it holds.
      Unwritten(Path, Kind, dims);
      return;
    }
    std::size_t n = 1;
    for (hsize_t d : dims) n *= d;
    std::vector<double> values(n);
    for (double& v : values) v = Pick();
    Write(Path, Kind, dims, values);
  }

  // A value near Default, or (by the input's choice) any other.
  double Value(double Default) {
    switch (fIn.Byte() % 8) {
      case 0:
        return Default;
      case 1:
        return static_cast<std::int8_t>(fIn.Byte());
      case 2:
        return fIn.Raw<std::int32_t>();
      case 3:
        return fIn.Raw<float>();
      case 4:
        return fIn.Raw<double>();
      case 5:
        return std::numeric_limits<double>::quiet_NaN();
      case 6:
        return fIn.Raw<std::int64_t>();
      default:
        return Default + fIn.Byte() / 16.0;
    }
  }

  TInput& In() { return fIn; }

 private:
  static constexpr std::uint64_t kMaxWritten = 1 << 12;

  hid_t TypeOf(TKind Kind) {
    if (Kind == TKind::Real) return fIn.Byte() % 2 ? H5T_IEEE_F64LE : H5T_IEEE_F32LE;
    switch (fIn.Byte() % 4) {
      case 1:
        return H5T_STD_U8LE;
      case 2:
        return H5T_STD_I64LE;
      case 3:
        return H5T_STD_I8LE;
      default:
        return H5T_STD_I32LE;
    }
  }

  void Write(const std::string& Path, TKind Kind, const std::vector<hsize_t>& Dims,
             const std::vector<double>& Values) {
    const hid_t space = Dims.empty()
                            ? H5Screate(H5S_SCALAR)
                            : H5Screate_simple(static_cast<int>(Dims.size()), Dims.data(), nullptr);
    const hid_t d =
        H5Dcreate2(fFile, Path.c_str(), TypeOf(Kind), space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (d >= 0) {
      if (Kind == TKind::Real) {
        H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, Values.data());
      } else {
        // Integers as the file type holds them: out-of-range values wrap.
        std::vector<long long> ints(Values.size());
        for (std::size_t k = 0; k < Values.size(); ++k) {
          const double v = Values[k];
          ints[k] = v == v && v > -9.2e18 && v < 9.2e18 ? static_cast<long long>(v) : 0;
        }
        H5Dwrite(d, H5T_NATIVE_LLONG, H5S_ALL, H5S_ALL, H5P_DEFAULT, ints.data());
      }
      H5Dclose(d);
    }
    H5Sclose(space);
  }

  void WriteText(const std::string& Path, const std::string& Text, const std::vector<hsize_t>& Dims,
                 bool Variable) {
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, Variable ? H5T_VARIABLE : std::max<std::size_t>(Text.size(), 1));
    const hid_t space = Dims.empty()
                            ? H5Screate(H5S_SCALAR)
                            : H5Screate_simple(static_cast<int>(Dims.size()), Dims.data(), nullptr);
    const hid_t d =
        H5Dcreate2(fFile, Path.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (d >= 0) {
      const std::size_t n = Dims.empty() ? 1 : Dims[0];
      if (Variable) {
        std::vector<const char*> texts(n, Text.c_str());
        H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, texts.data());
      } else {
        const std::size_t size = std::max<std::size_t>(Text.size(), 1);
        std::string all;
        for (std::size_t k = 0; k < n; ++k) all += Text + std::string(size - Text.size(), '\0');
        H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, all.data());
      }
      H5Dclose(d);
    }
    H5Sclose(space);
    H5Tclose(type);
  }

  void Unwritten(const std::string& Path, TKind Kind, const std::vector<hsize_t>& Dims) {
    const hid_t space = H5Screate_simple(static_cast<int>(Dims.size()), Dims.data(), nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    std::vector<hsize_t> chunk(Dims.size(), 1);
    chunk[0] = std::min<hsize_t>(Dims[0], 1 << 16);
    H5Pset_chunk(dcpl, static_cast<int>(chunk.size()), chunk.data());
    const hid_t d =
        H5Dcreate2(fFile, Path.c_str(), TypeOf(Kind), space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    if (d >= 0) H5Dclose(d);
    H5Pclose(dcpl);
    H5Sclose(space);
  }

  TInput& fIn;
  hid_t fFile;
};

// The count of a grid: small (3 for a 0), or (by the input's choice) any
// integer.
std::int64_t Cells(TInput& In) {
  const std::uint8_t b = In.Byte();
  if (b < 240) return 1 + (b + 2) % 8;
  return In.Raw<std::int32_t>();
}

std::string PhaseGroupName(TInput& In, int k) {
  switch (In.Byte() % 16) {
    case 1:
      return "0" + std::to_string(k);
    case 2:
      return std::to_string(k + 1);
    case 3:
      return "Phase" + std::to_string(k);
    default:
      return std::to_string(k);
  }
}

void BuildH5oina(TBuilder& B, std::int64_t X, std::int64_t Y) {
  TInput& in = B.In();
  const std::string header = "1/EBSD/Header", data = "1/EBSD/Data";
  B.Group(header + "/Phases");
  B.Group(data);
  B.Scalar("Format Version", TKind::Text, 0, "5.0");
  B.Scalar(header + "/X Cells", TKind::Int, static_cast<double>(X));
  B.Scalar(header + "/Y Cells", TKind::Int, static_cast<double>(Y));
  B.Scalar(header + "/X Step", TKind::Real, 0.5);
  B.Scalar(header + "/Y Step", TKind::Real, 0.5);
  const int phases = (in.Byte() + 1) % 4;  // 1 for a 0
  for (int k = 1; k <= phases; ++k) {
    const std::string p = header + "/Phases/" + PhaseGroupName(in, k);
    B.Group(p);
    B.Scalar(p + "/Phase Name", TKind::Text, 0, "Phase " + std::to_string(k));
    const bool hexagonal = in.Byte() % 2;
    B.Array(p + "/Lattice Dimensions", TKind::Real, 3, 0,
            [&, n = 0]() mutable { return B.Value(++n == 3 && hexagonal ? 4.7 : 3.0); });
    B.Array(p + "/Lattice Angles", TKind::Real, 3, 0, [&, n = 0]() mutable {
      return B.Value(++n == 3 && hexagonal ? 2.0943951023931953 : 1.5707963267948966);
    });
    if (in.Byte() % 4 != 1) B.Scalar(p + "/Laue Group", TKind::Int, hexagonal ? 9 : 11);
    if (in.Byte() % 4 == 1) B.Scalar(p + "/Space Group", TKind::Int, hexagonal ? 194 : 225);
  }
  const std::uint64_t n = static_cast<std::uint64_t>(X) * static_cast<std::uint64_t>(Y);
  B.Array(data + "/Phase", TKind::Int, n, 0, [&] { return B.Value(phases > 0 ? 1 : 0); });
  B.Array(data + "/Euler", TKind::Real, n, 3, [&] { return B.Value(0.25); });
  B.Array(data + "/Band Contrast", TKind::Int, n, 0, [&] { return B.Value(100); });
  B.Array(data + "/Band Slope", TKind::Int, n, 0, [&] { return B.Value(50); });
}

void BuildEdax(TBuilder& B, std::int64_t X, std::int64_t Y) {
  TInput& in = B.In();
  if (in.Byte() % 4 == 1) B.Scalar(" Manufacturer", TKind::Text, 0, "EDAX");
  const int scans = in.Byte() % 8 == 1 ? 2 : 1;
  for (int s = 1; s <= scans; ++s) {
    const std::string scan = "Scan " + std::to_string(s);
    const std::string header = scan + "/EBSD/Header", data = scan + "/EBSD/Data";
    B.Group(header + "/Phase");
    B.Group(data);
    B.Scalar(header + "/Grid Type", TKind::Text, 0, "SqrGrid");
    B.Scalar(header + "/nColumns", TKind::Int, static_cast<double>(X));
    B.Scalar(header + "/nRows", TKind::Int, static_cast<double>(Y));
    B.Scalar(header + "/Step X", TKind::Real, 0.5);
    B.Scalar(header + "/Step Y", TKind::Real, 0.5);
    const int phases = (in.Byte() + 1) % 4;  // 1 for a 0
    for (int k = 1; k <= phases; ++k) {
      const std::string p = header + "/Phase/" + PhaseGroupName(in, k);
      B.Group(p);
      B.Scalar(p + "/MaterialName", TKind::Text, 0, "Phase " + std::to_string(k));
      const bool hexagonal = in.Byte() % 2;
      for (const char* key : {"a", "b", "c", "alpha", "beta", "gamma"}) {
        const std::string name = key;
        const double normal = name == "c" && hexagonal       ? 4.7
                              : name.size() == 1             ? 3.0
                              : name == "gamma" && hexagonal ? 120.0
                                                             : 90.0;
        B.Scalar(p + "/Lattice Constant " + name, TKind::Real, normal);
      }
    }
    const std::uint64_t n = static_cast<std::uint64_t>(X) * static_cast<std::uint64_t>(Y);
    for (const char* angle : {"Phi1", "Phi", "Phi2"})
      B.Array(data + "/" + angle, TKind::Real, n, 0, [&] { return B.Value(0.25); });
    B.Array(data + "/Phase", TKind::Int, n, 0, [&] { return B.Value(phases > 0 ? 1 : 0); });
    B.Array(data + "/IQ", TKind::Real, n, 0, [&] { return B.Value(100); });
    B.Array(data + "/CI", TKind::Real, n, 0, [&] { return B.Value(0.5); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TInput in(Data, Size);
  const bool edax = in.Byte() % 2;
  const std::int64_t x = Cells(in), y = Cells(in);

  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
  H5Pset_fapl_core(fapl, 1 << 16, 0);  // in memory only
  const hid_t file = H5Fcreate("image", H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
  TBuilder builder(in, file);
  if (edax)
    BuildEdax(builder, x, y);
  else
    BuildH5oina(builder, x, y);
  H5Fflush(file, H5F_SCOPE_GLOBAL);
  const ssize_t size = H5Fget_file_image(file, nullptr, 0);
  std::string image(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) H5Fget_file_image(file, image.data(), image.size());
  H5Fclose(file);
  H5Pclose(fapl);
  if (image.empty()) return 0;

  const std::string path = tavrix::fuzz::WriteInput(edax ? "input.h5" : "input.h5oina", image);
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
