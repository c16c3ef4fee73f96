#include "map/Hdf5File.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <hdf5.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Errors.h"

namespace tavrix::detail {

namespace {

// The filter id of LZF, registered with The HDF Group by h5py.
constexpr H5Z_filter_t kLzfFilter = 32000;

// Strings longer than this are not header values.
constexpr std::size_t kMaxString = std::size_t{64} << 10;

// Datasets this small are never checked against their stored bytes: a few
// values may well sit in the object header.
constexpr std::uint64_t kStoredCheckFrom = std::uint64_t{64} << 10;
// A real map never compresses its Euler angles by more than this.
constexpr std::uint64_t kMaxCompression = 4096;

// The library's own explanation of the last failure (innermost first), and
// the error stack cleared.
std::string LibraryReason() {
  std::vector<std::string> descs;
  H5Ewalk2(
      H5E_DEFAULT, H5E_WALK_UPWARD,
      [](unsigned, const H5E_error2_t* e, void* data) -> herr_t {
        auto& v = *static_cast<std::vector<std::string>*>(data);
        if (e->desc && *e->desc && v.size() < 3 &&
            std::find(v.begin(), v.end(), e->desc) == v.end())
          v.emplace_back(e->desc);
        return 0;
      },
      &descs);
  H5Eclear2(H5E_DEFAULT);
  std::string text;
  for (const std::string& d : descs) text += (text.empty() ? "" : "; ") + d;
  return text;
}

std::string WithReason(const std::string& Expected) {
  const std::string reason = LibraryReason();
  return reason.empty() ? Expected : Expected + " (HDF5: " + reason + ")";
}

// The library searches the plugin folder it was built with, unless
// HDF5_PLUGIN_PATH names others (and a folder there that does not exist ends
// the search). The folder where the system's packages put their filters goes
// first in the search list, so that LZF is found either way. Debian's LZF
// plugin leaves the compression library itself to be loaded by the program:
// it is loaded here, for every later plugin to use.
// The superblock of a file of superblock version 0 or 1, which carries no
// checksum, as far as the library uses it before it checks anything. A
// superblock cut short, a base address outside the file or an end-of-file
// address left undefined makes libhdf5 1.10 ask for gigabytes and fill them
// (a damaged 49-byte file took 4 GB and 8 s). Such a file is refused before
// the library opens it; versions 2 and 3 are checked by their checksum.
void CheckSuperblock(const std::string& Path) {
  std::FILE* f = std::fopen(Path.c_str(), "rb");
  if (!f) return;  // the library reports what is wrong
  std::uint8_t buf[256] = {};
  std::uint64_t at = 0, size = 0;
  bool found = false;
  if (std::fseek(f, 0, SEEK_END) == 0) size = static_cast<std::uint64_t>(std::ftell(f));
  // The signature stands at 0, 512, 1024, 2048, ... (after a user block).
  static constexpr std::uint8_t kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
  for (at = 0; at + sizeof kSignature <= size; at = at == 0 ? 512 : at * 2) {
    if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0) break;
    const std::size_t got = std::fread(buf, 1, sizeof buf, f);
    if (got >= sizeof kSignature && std::memcmp(buf, kSignature, sizeof kSignature) == 0) {
      found = true;
      break;
    }
  }
  const int version = buf[8];
  if (!found || version > 1) {
    std::fclose(f);
    return;
  }
  const std::uint64_t O = buf[13];  // bytes of an address
  if (O != 2 && O != 4 && O != 8 && O != 16 && O != 32) {
    std::fclose(f);
    return;
  }
  const std::uint64_t fixed = version == 0 ? 24 : 28;
  // The four addresses, then the root group's symbol table entry.
  const std::uint64_t need = fixed + 4 * O + 2 * O + 24;
  auto address = [&](std::uint64_t from) {
    std::uint64_t v = 0;
    bool undefined = true;
    for (std::uint64_t k = 0; k < O; ++k) {
      undefined = undefined && buf[from + k] == 0xFF;
      if (k < 8)
        v |= std::uint64_t{buf[from + k]} << (8 * k);
      else if (buf[from + k] != 0)
        v = std::numeric_limits<std::uint64_t>::max();
    }
    return undefined ? std::numeric_limits<std::uint64_t>::max() : v;
  };
  const bool whole = size - at >= need && need <= sizeof buf;
  // A driver information block (which H5OINA and EDAX files do not have)
  // declares its own size, up to 4 GB, which the library reads whole.
  bool driverFits = true;
  if (whole && address(fixed + 3 * O) != std::numeric_limits<std::uint64_t>::max()) {
    const std::uint64_t block = address(fixed) + address(fixed + 3 * O);
    std::uint8_t head[8] = {};
    driverFits = block <= size && size - block >= 16 &&
                 std::fseek(f, static_cast<long>(block), SEEK_SET) == 0 &&
                 std::fread(head, 1, sizeof head, f) == sizeof head;
    if (driverFits) {
      const std::uint64_t declared = std::uint64_t{head[4]} | std::uint64_t{head[5]} << 8 |
                                     std::uint64_t{head[6]} << 16 | std::uint64_t{head[7]} << 24;
      driverFits = declared <= size - block - 16;
    }
  }
  std::fclose(f);
  if (!whole || !driverFits || address(fixed) > size ||
      address(fixed + 2 * O) == std::numeric_limits<std::uint64_t>::max())
    throw FileError(Path, 0,
                    "expected a readable HDF5 file (its superblock is cut short or names "
                    "addresses outside the file)");
}

void EnsurePluginPath() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!dlopen("liblzf.so.1", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE)) dlerror();
#ifdef TAVRIX_HDF5_PLUGIN_DIR
    const std::string dir = TAVRIX_HDF5_PLUGIN_DIR;
    if (dir.empty()) return;
    unsigned n = 0;
    if (H5PLsize(&n) < 0) {
      H5Eclear2(H5E_DEFAULT);
      return;
    }
    for (unsigned k = 0; k < n; ++k) {
      char buf[4096] = {};
      const ssize_t len = H5PLget(k, buf, sizeof buf);
      if (len > 0 && dir == buf) return;
    }
    if (H5PLprepend(dir.c_str()) < 0) H5Eclear2(H5E_DEFAULT);
#endif
  });
}

std::string ClassText(THdf5Class c) {
  switch (c) {
    case THdf5Class::Integer:
      return "integers";
    case THdf5Class::Float:
      return "real numbers";
    case THdf5Class::String:
      return "strings";
    case THdf5Class::Other:
      break;
  }
  return "values of another kind (compound, enumeration, ...)";
}

// "a single value", "12 values", "12 x 3 values".
std::string DimsText(const std::vector<std::uint64_t>& dims) {
  if (dims.empty()) return "a single value";
  std::string t;
  for (std::size_t k = 0; k < dims.size(); ++k) t += (k ? " x " : "") + std::to_string(dims[k]);
  return t + " values";
}

// Little-endian unsigned values of 1 to 8 bytes, as HDF5 stores its
// addresses and lengths; wider ones count as undefined.
std::uint64_t LittleEndian(const std::uint8_t* P, std::size_t Bytes) {
  if (Bytes > 8) return std::numeric_limits<std::uint64_t>::max();
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < Bytes; ++k) v |= std::uint64_t{P[k]} << (8 * k);
  return v;
}

// Bytes [At, At + N) of an open file; false when they are not all there.
bool ReadBytes(std::FILE* F, std::uint64_t At, std::uint8_t* Out, std::size_t N) {
  if (At > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) return false;
  return std::fseek(F, static_cast<long>(At), SEEK_SET) == 0 && std::fread(Out, 1, N, F) == N;
}

// Whether the free list of the local heap at Heap (a file offset) runs in
// a circle. libhdf5 1.10 follows the list until it ends, taking memory for
// each block, so a circle takes all the memory there is. The blocks are
// read as the library reads them; a list the library refuses by itself
// (a block outside the heap, a zero link) ends the walk.
bool HeapFreeListLoops(std::FILE* F, std::uint64_t Base, std::uint64_t Heap, std::size_t O,
                       std::size_t L) {
  std::uint8_t head[8 + 2 * 8 + 8] = {};
  if (!ReadBytes(F, Heap, head, 8 + 2 * L + O) || std::memcmp(head, "HEAP", 4) != 0 || head[4] != 0)
    return false;
  const std::uint64_t size = LittleEndian(head + 8, L);
  std::uint64_t block = LittleEndian(head + 8 + L, L);
  const std::uint64_t data = LittleEndian(head + 8 + 2 * L, O);
  constexpr std::uint64_t kEnd = 1;  // the library's end of the list
  std::vector<std::uint64_t> seen;
  while (block != kEnd && block < size) {
    if (std::find(seen.begin(), seen.end(), block) != seen.end() || seen.size() >= 4096)
      return true;
    seen.push_back(block);
    std::uint8_t entry[16] = {};
    if (data > std::numeric_limits<std::uint64_t>::max() - Base - block ||
        !ReadBytes(F, Base + data + block, entry, 2 * L))
      return false;
    const std::uint64_t next = LittleEndian(entry, L);
    const std::uint64_t length = LittleEndian(entry + L, L);
    if (next == 0 || length > size - block) return false;
    block = next;
  }
  return false;
}

// The file offset of the local heap of the old-style group whose object
// header (version 1) starts at Header, or nothing.
std::optional<std::uint64_t> GroupHeapAddress(std::FILE* F, std::uint64_t Base,
                                              std::uint64_t Header, std::size_t O, std::size_t L) {
  std::uint8_t prefix[16] = {};
  if (!ReadBytes(F, Base + Header, prefix, sizeof prefix) || prefix[0] != 1) return std::nullopt;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks{
      {Base + Header + 16, LittleEndian(prefix + 8, 4)}};
  std::size_t messages = 0;
  for (std::size_t c = 0; c < chunks.size() && c < 64; ++c) {
    const auto [from, length] = chunks[c];
    std::uint64_t at = 0;
    while (at + 8 <= length && ++messages < 65536) {
      std::uint8_t m[8] = {};
      if (!ReadBytes(F, from + at, m, sizeof m)) return std::nullopt;
      const std::uint64_t type = LittleEndian(m, 2);
      const std::uint64_t size = LittleEndian(m + 2, 2);
      std::uint8_t body[2 * 8] = {};
      if (type == 0x11 || type == 0x10) {
        if (size < O + (type == 0x11 ? O : L) || !ReadBytes(F, from + at + 8, body, 2 * 8))
          return std::nullopt;
        if (type == 0x11) {
          const std::uint64_t heap = LittleEndian(body + O, O);
          if (heap > std::numeric_limits<std::uint64_t>::max() - Base) return std::nullopt;
          return Base + heap;
        }
        const std::uint64_t more = LittleEndian(body, O);
        if (more <= std::numeric_limits<std::uint64_t>::max() - Base)
          chunks.emplace_back(Base + more, LittleEndian(body + O, L));
      }
      at += 8 + size;
    }
  }
  return std::nullopt;
}

// ------------------------------------------------------- the read-only driver

// Files are read through a driver of our own: the system's POSIX driver
// without the library's metadata accumulator. In libhdf5 1.10 the
// accumulator adds an address and a size without checking for overflow, so
// a damaged file naming the undefined address (all bits set) for a group's
// heap made it copy from far outside its buffer, and the program crashed.
// Without the accumulator every read comes to ReadAt, which refuses a range
// that wraps around the address space; the library then reports the file
// as damaged. Reads past the end of the file give zeros, as in the POSIX
// driver.
struct TReadOnlyFile {
  H5FD_t Public;  // first: the library knows only this part
  int Fd;
  haddr_t Eoa;
  haddr_t Eof;
  dev_t Device;
  ino_t Inode;
};
static_assert(std::is_standard_layout_v<TReadOnlyFile>);

TReadOnlyFile* Of(H5FD_t* F) {
  return reinterpret_cast<TReadOnlyFile*>(F);
}
const TReadOnlyFile* Of(const H5FD_t* F) {
  return reinterpret_cast<const TReadOnlyFile*>(F);
}

constexpr haddr_t kDriverMaxAddr = (haddr_t{1} << 62) - 1;

H5FD_t* DriverOpen(const char* Name, unsigned Flags, hid_t, haddr_t MaxAddr) {
  if (!Name || (Flags & (H5F_ACC_RDWR | H5F_ACC_TRUNC | H5F_ACC_CREAT)) || MaxAddr == 0 ||
      MaxAddr == HADDR_UNDEF)
    return nullptr;
  const int fd = ::open(Name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) {
    ::close(fd);
    return nullptr;
  }
  auto* f = new (std::nothrow) TReadOnlyFile{};
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  f->Fd = fd;
  f->Eof = static_cast<haddr_t>(st.st_size);
  f->Device = st.st_dev;
  f->Inode = st.st_ino;
  return &f->Public;
}

herr_t DriverClose(H5FD_t* F) {
  TReadOnlyFile* f = Of(F);
  const int rc = ::close(f->Fd);
  delete f;
  return rc == 0 ? 0 : -1;
}

int DriverCompare(const H5FD_t* A, const H5FD_t* B) {
  const TReadOnlyFile* a = Of(A);
  const TReadOnlyFile* b = Of(B);
  if (a->Device != b->Device) return a->Device < b->Device ? -1 : 1;
  if (a->Inode != b->Inode) return a->Inode < b->Inode ? -1 : 1;
  return 0;
}

herr_t DriverQuery(const H5FD_t*, unsigned long* Flags) {
  if (Flags) *Flags = H5FD_FEAT_DATA_SIEVE;
  return 0;
}

haddr_t DriverGetEoa(const H5FD_t* F, H5FD_mem_t) {
  return Of(F)->Eoa;
}

herr_t DriverSetEoa(H5FD_t* F, H5FD_mem_t, haddr_t Addr) {
  if (Addr == HADDR_UNDEF || Addr > kDriverMaxAddr) return -1;
  Of(F)->Eoa = Addr;
  return 0;
}

haddr_t DriverGetEof(const H5FD_t* F, H5FD_mem_t) {
  return Of(F)->Eof;
}

herr_t DriverGetHandle(H5FD_t* F, hid_t, void** Handle) {
  if (!Handle) return -1;
  *Handle = &Of(F)->Fd;
  return 0;
}

herr_t DriverRead(H5FD_t* F, H5FD_mem_t, hid_t, haddr_t Addr, size_t Size, void* Buffer) {
  if (Addr == HADDR_UNDEF || Addr > kDriverMaxAddr || Size > kDriverMaxAddr - Addr ||
      (Size > 0 && !Buffer))
    return -1;
  const int fd = Of(F)->Fd;
  auto* out = static_cast<unsigned char*>(Buffer);
  while (Size > 0) {
    const std::size_t step = std::min<std::size_t>(Size, std::size_t{1} << 30);
    const ssize_t got = ::pread(fd, out, step, static_cast<off_t>(Addr));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) {  // past the end of the file
      std::memset(out, 0, Size);
      break;
    }
    out += got;
    Addr += static_cast<haddr_t>(got);
    Size -= static_cast<std::size_t>(got);
  }
  return 0;
}

herr_t DriverWrite(H5FD_t*, H5FD_mem_t, hid_t, haddr_t, size_t, const void*) {
  return -1;
}

herr_t DriverTruncate(H5FD_t*, hid_t, hbool_t) {
  return 0;
}

// A shared lock, as the POSIX driver takes for reading; a file system
// without locks does not stop the read.
herr_t DriverLock(H5FD_t* F, hbool_t) {
  if (::flock(Of(F)->Fd, LOCK_SH | LOCK_NB) == 0 || errno == ENOSYS) return 0;
  return -1;
}

herr_t DriverUnlock(H5FD_t* F) {
  if (::flock(Of(F)->Fd, LOCK_UN) == 0 || errno == ENOSYS) return 0;
  return -1;
}

const H5FD_class_t kReadOnlyDriver = {
    "tavrix_readonly",
    kDriverMaxAddr,
    H5F_CLOSE_WEAK,
    nullptr,  // terminate
    nullptr,  // sb_size
    nullptr,  // sb_encode
    nullptr,  // sb_decode
    0,        // fapl_size
    nullptr,  // fapl_get
    nullptr,  // fapl_copy
    nullptr,  // fapl_free
    0,        // dxpl_size
    nullptr,  // dxpl_copy
    nullptr,  // dxpl_free
    DriverOpen,
    DriverClose,
    DriverCompare,
    DriverQuery,
    nullptr,  // get_type_map
    nullptr,  // alloc
    nullptr,  // free
    DriverGetEoa,
    DriverSetEoa,
    DriverGetEof,
    DriverGetHandle,
    DriverRead,
    DriverWrite,
    nullptr,  // flush
    DriverTruncate,
    DriverLock,
    DriverUnlock,
    H5FD_FLMAP_DICHOTOMY,
};

// The driver's id, registered once (under the library's lock); negative
// when the library refused it, and files are then opened with its default.
hid_t ReadOnlyDriver() {
  static const hid_t id = H5FDregister(&kReadOnlyDriver);
  return id;
}

}  // namespace

// ---------------------------------------------------------------- THdf5Call

namespace {

// A serial build of the library keeps its state (identifiers, caches, the
// error stack and its printing) in globals without locks, so calls from two
// threads must never overlap. A thread-safe build (H5is_library_threadsafe;
// Debian's is one) holds one global lock for each call anyway: taking this
// mutex for every stretch of calls costs nothing there and keeps one path,
// the one the tests run, for both builds.
std::mutex gLibraryMutex;
thread_local int tCallDepth = 0;

}  // namespace

THdf5Call::THdf5Call() {
  if (tCallDepth > 0) {
    ++tCallDepth;
    return;
  }
  gLibraryMutex.lock();
  ++tCallDepth;
  H5E_auto2_t func = nullptr;
  H5Eget_auto2(H5E_DEFAULT, &func, &fSavedData);
  fSavedFunc = reinterpret_cast<void*>(func);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  fOutermost = true;
}

THdf5Call::~THdf5Call() {
  --tCallDepth;
  if (!fOutermost) return;
  H5Eset_auto2(H5E_DEFAULT, reinterpret_cast<H5E_auto2_t>(fSavedFunc), fSavedData);
  gLibraryMutex.unlock();
}

// ---------------------------------------------------------------- THid

THid::~THid() {
  if (fId < 0) return;
  const THdf5Call call;
  switch (H5Iget_type(fId)) {
    case H5I_FILE:
      H5Fclose(fId);
      break;
    case H5I_GROUP:
      H5Gclose(fId);
      break;
    case H5I_DATASET:
      H5Dclose(fId);
      break;
    case H5I_DATASPACE:
      H5Sclose(fId);
      break;
    case H5I_DATATYPE:
      H5Tclose(fId);
      break;
    case H5I_GENPROP_LST:
      H5Pclose(fId);
      break;
    default:
      H5Idec_ref(fId);
      break;
  }
}

THid& THid::operator=(THid&& o) noexcept {
  if (this != &o) {
    THid old(fId);
    fId = o.fId;
    o.fId = -1;
  }
  return *this;
}

// ---------------------------------------------------------------- THdf5Dataset

THdf5Dataset::THdf5Dataset(const std::string& FilePath, std::string ObjectPath, THid Id)
    : fPath(FilePath), fName(std::move(ObjectPath)), fId(std::move(Id)) {
  const THdf5Call call;
  THid space(H5Dget_space(fId.get()));
  if (!space.valid()) Fail(WithReason("expected a dataset whose extent can be read"));
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0 || rank > 8) Fail(WithReason("expected a dataset of at most 8 dimensions"));
  if (H5Sget_simple_extent_type(space.get()) == H5S_NULL)
    Fail("expected values, found an empty (null) dataspace");
  hsize_t dims[8] = {};
  if (rank > 0 && H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0)
    Fail(WithReason("expected a dataset whose extent can be read"));
  fDims.assign(dims, dims + rank);
  THid type(H5Dget_type(fId.get()));
  switch (H5Tget_class(type.get())) {
    case H5T_INTEGER:
      fClass = THdf5Class::Integer;
      break;
    case H5T_FLOAT:
      fClass = THdf5Class::Float;
      break;
    case H5T_STRING:
      fClass = THdf5Class::String;
      break;
    default:
      fClass = THdf5Class::Other;
      break;
  }
  // The library converts numbers through buffers sized by the stored element:
  // a damaged type claiming gigabytes a number would size them from the claim.
  if (fClass == THdf5Class::Integer || fClass == THdf5Class::Float) {
    const std::size_t size = H5Tget_size(type.get());
    if (size == 0 || size > 16)
      Fail("expected numbers of 1 to 16 bytes each, found " + std::to_string(size) + " bytes each");
  }
  // Values kept in other files (external storage, virtual datasets) are not
  // read.
  THid dcpl(H5Dget_create_plist(fId.get()));
  const H5D_layout_t layout = dcpl.valid() ? H5Pget_layout(dcpl.get()) : H5D_LAYOUT_ERROR;
  if (dcpl.valid() && (layout == H5D_VIRTUAL || H5Pget_external_count(dcpl.get()) > 0))
    Fail("expected values stored in this file, found a dataset kept in other files");
  // A compact dataset keeps its values in its header; one whose header holds
  // fewer bytes than its values need is damaged, and the library would copy
  // them from memory it never read.
  if (layout == H5D_COMPACT) {
    const std::uint64_t size = std::max<std::uint64_t>(H5Tget_size(type.get()), 1);
    const std::uint64_t elements = Elements();
    const std::uint64_t stored = H5Dget_storage_size(fId.get());
    if (elements > stored / size)
      Fail("expected " + std::to_string(elements) + " x " + std::to_string(size) +
           " bytes of values in the dataset's header, found " + std::to_string(stored) + " bytes");
  }
  H5Eclear2(H5E_DEFAULT);
}

std::uint64_t THdf5Dataset::Elements() const {
  // A crafted extent must not wrap around to a small count.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 1;
  for (std::uint64_t d : fDims) {
    if (d != 0 && n > kMax / d) return kMax;
    n *= d;
  }
  return n;
}

void THdf5Dataset::Fail(const std::string& Expected) const {
  throw FileError(fPath, 0, Expected, "dataset \"" + fName + "\"");
}

void THdf5Dataset::RequireClass(THdf5Class Wanted, const std::string& What) const {
  const bool ok =
      fClass == Wanted || (Wanted == THdf5Class::Float && fClass == THdf5Class::Integer);
  if (!ok) Fail("expected " + What + " (" + ClassText(Wanted) + "), found " + ClassText(fClass));
}

void THdf5Dataset::RequireShape(std::uint64_t Rows, std::uint64_t Columns,
                                const std::string& What) const {
  bool ok;
  if (Columns == 1)
    ok = (fDims.size() == 1 && fDims[0] == Rows) ||
         (fDims.size() == 2 && fDims[0] == Rows && fDims[1] == 1);
  else
    ok = fDims.size() == 2 && fDims[0] == Rows && fDims[1] == Columns;
  if (!ok)
    Fail("expected " + What + ": " + std::to_string(Rows) +
         (Columns == 1 ? " values" : " rows of " + std::to_string(Columns)) + ", found " +
         DimsText(fDims));
}

void THdf5Dataset::RequireStoredData(const std::string& What) const {
  const THdf5Call call;
  THid type(H5Dget_type(fId.get()));
  const std::uint64_t size = std::max<std::uint64_t>(H5Tget_size(type.get()), 1);
  const std::uint64_t elements = Elements();
  const std::uint64_t raw = elements > std::numeric_limits<std::uint64_t>::max() / size
                                ? std::numeric_limits<std::uint64_t>::max()
                                : elements * size;
  if (raw < kStoredCheckFrom) return;
  const std::uint64_t stored = H5Dget_storage_size(fId.get());
  H5Eclear2(H5E_DEFAULT);
  if (stored == 0 || stored < raw / kMaxCompression)
    Fail("expected " + What + " stored in the file: its " + DimsText(fDims) + " need " +
         std::to_string(raw) + " bytes, the file holds " + std::to_string(stored) +
         " bytes of them");
}

void THdf5Dataset::Read(std::uint64_t First, std::uint64_t Count, std::uint64_t Columns,
                        std::int64_t MemType, void* Out) const {
  if (Count == 0) return;
  // The whole block is read under the lock.
  const THdf5Call call;
  if (fDims.empty() || fDims.size() > 2 || First + Count > fDims[0])
    Fail("expected rows " + std::to_string(First) + " to " + std::to_string(First + Count - 1) +
         ", found " + DimsText(fDims));
  THid space(H5Dget_space(fId.get()));
  hsize_t start[2] = {First, 0};
  hsize_t count[2] = {Count, Columns};
  if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0)
    Fail(WithReason("expected rows " + std::to_string(First) + " to " +
                    std::to_string(First + Count - 1)));
  // A memory space of the selection's own shape keeps the library on its
  // fast path (a differently shaped one makes it walk element by element).
  THid memory(H5Screate_simple(static_cast<int>(fDims.size()), count, nullptr));
  if (H5Dread(fId.get(), MemType, memory.get(), space.get(), H5P_DEFAULT, Out) < 0) {
    const std::string reason = LibraryReason();
    const std::string filter = MissingFilter();
    if (!filter.empty()) Fail(filter);
    Fail("expected readable values in rows " + std::to_string(First) + " to " +
         std::to_string(First + Count - 1) + (reason.empty() ? "" : " (HDF5: " + reason + ")"));
  }
}

std::string THdf5Dataset::MissingFilter() const {
  const THdf5Call call;
  // The library loads a filter plugin when data first needs it, so whether
  // one is missing is known only after a read failed.
  THid dcpl(H5Dget_create_plist(fId.get()));
  const int filters = dcpl.valid() ? H5Pget_nfilters(dcpl.get()) : 0;
  for (int k = 0; k < filters; ++k) {
    unsigned flags = 0;
    std::size_t nvalues = 0;
    char name[256] = {};
    const H5Z_filter_t id = H5Pget_filter2(dcpl.get(), static_cast<unsigned>(k), &flags, &nvalues,
                                           nullptr, sizeof name, name, nullptr);
    if (id < 0 || H5Zfilter_avail(id) > 0) continue;
    H5Eclear2(H5E_DEFAULT);
    std::string what = "expected data stored with filters this system has; the filter " +
                       std::to_string(id) + (name[0] ? " (" + std::string(name) + ")" : "") +
                       " is not available";
    if (id == kLzfFilter)
      what += ": install the HDF5 LZF plugin (Debian packages hdf5-plugin-lzf and liblzf1)";
    return what;
  }
  H5Eclear2(H5E_DEFAULT);
  return {};
}

void THdf5Dataset::ReadRows(std::uint64_t First, std::uint64_t Count, std::uint64_t Columns,
                            double* Out) const {
  Read(First, Count, Columns, H5T_NATIVE_DOUBLE, Out);
}

void THdf5Dataset::ReadRows(std::uint64_t First, std::uint64_t Count, std::uint64_t Columns,
                            std::int32_t* Out) const {
  Read(First, Count, Columns, H5T_NATIVE_INT32, Out);
}

std::vector<double> THdf5Dataset::ReadReals(std::uint64_t Count, const std::string& What) const {
  RequireClass(THdf5Class::Float, What);
  const std::uint64_t n = Elements();
  if (n != Count)
    Fail("expected " + What + ": " + std::to_string(Count) + " values, found " + DimsText(fDims));
  std::vector<double> values(n);
  const THdf5Call call;
  if (n > 0 &&
      H5Dread(fId.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
    Fail(WithReason("expected readable values for " + What));
  return values;
}

std::int64_t THdf5Dataset::ReadInt(const std::string& What) const {
  RequireClass(THdf5Class::Integer, What);
  if (Elements() != 1) Fail("expected " + What + ": one value, found " + DimsText(fDims));
  long long v = 0;
  const THdf5Call call;
  if (H5Dread(fId.get(), H5T_NATIVE_LLONG, H5S_ALL, H5S_ALL, H5P_DEFAULT, &v) < 0)
    Fail(WithReason("expected a readable value for " + What));
  return v;
}

double THdf5Dataset::ReadReal(const std::string& What) const {
  RequireClass(THdf5Class::Float, What);
  if (Elements() != 1) Fail("expected " + What + ": one value, found " + DimsText(fDims));
  double v = 0;
  const THdf5Call call;
  if (H5Dread(fId.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &v) < 0)
    Fail(WithReason("expected a readable value for " + What));
  return v;
}

std::string THdf5Dataset::ReadString(const std::string& What) const {
  RequireClass(THdf5Class::String, What);
  if (Elements() == 0) Fail("expected " + What + ", found no value");
  const THdf5Call call;
  THid fileType(H5Dget_type(fId.get()));
  THid space(H5Dget_space(fId.get()));
  if (!fDims.empty()) {
    std::vector<hsize_t> start(fDims.size(), 0), count(fDims.size(), 1);
    H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr);
  }
  THid memory(H5Screate(H5S_SCALAR));
  std::string text;
  if (H5Tis_variable_str(fileType.get()) > 0) {
    THid memType(H5Tcopy(H5T_C_S1));
    H5Tset_size(memType.get(), H5T_VARIABLE);
    H5Tset_cset(memType.get(), H5Tget_cset(fileType.get()));
    char* value = nullptr;
    if (H5Dread(fId.get(), memType.get(), memory.get(), space.get(), H5P_DEFAULT, &value) < 0)
      Fail(WithReason("expected a readable text for " + What));
    if (value) {
      const std::size_t len = strnlen(value, kMaxString + 1);
      text.assign(value, std::min(len, kMaxString + 1));
    }
    H5Dvlen_reclaim(memType.get(), memory.get(), H5P_DEFAULT, &value);
    if (text.size() > kMaxString) Fail("expected " + What + " of at most 64 KiB");
  } else {
    const std::size_t size = H5Tget_size(fileType.get());
    if (size == 0 || size > kMaxString) Fail("expected " + What + " of at most 64 KiB");
    THid memType(H5Tcopy(fileType.get()));
    std::string buf(size, '\0');
    if (H5Dread(fId.get(), memType.get(), memory.get(), space.get(), H5P_DEFAULT, buf.data()) < 0)
      Fail(WithReason("expected a readable text for " + What));
    text.assign(buf.c_str(), strnlen(buf.c_str(), size));
    if (H5Tget_strpad(fileType.get()) == H5T_STR_SPACEPAD)
      while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  H5Eclear2(H5E_DEFAULT);
  return text;
}

// ---------------------------------------------------------------- THdf5File

THdf5File::THdf5File(std::string Path) : fPath(std::move(Path)) {
  const THdf5Call call;
  EnsurePluginPath();
  const htri_t is = H5Fis_hdf5(fPath.c_str());
  if (is == 0) throw FileError(fPath, 0, "expected an HDF5 file (the file has no HDF5 signature)");
  if (is < 0) throw FileError(fPath, 0, WithReason("expected a readable HDF5 file"));
  CheckSuperblock(fPath);
  THid fapl(H5Pcreate(H5P_FILE_ACCESS));
  // Closing the file closes whatever is still open in it; a file system
  // without locks does not stop a read-only open.
  H5Pset_fclose_degree(fapl.get(), H5F_CLOSE_STRONG);
  H5Pset_file_locking(fapl.get(), true, true);
  if (const hid_t driver = ReadOnlyDriver(); driver >= 0)
    H5Pset_driver(fapl.get(), driver, nullptr);
  fFile = THid(H5Fopen(fPath.c_str(), H5F_ACC_RDONLY, fapl.get()));
  if (!fFile.valid()) throw FileError(fPath, 0, WithReason("expected a readable HDF5 file"));
}

THdf5File::~THdf5File() {
  const THdf5Call call;
  fFile = THid();
  H5Eclear2(H5E_DEFAULT);
}

void THdf5File::Fail(const std::string& ObjectPath, const std::string& Expected) const {
  throw FileError(fPath, 0, Expected, ObjectPath.empty() ? "" : "group \"" + ObjectPath + "\"");
}

void THdf5File::CheckGroupHeap(const std::string& GroupPath) const {
  const THdf5Call call;
  const char* name = GroupPath.empty() ? "." : GroupPath.c_str();
  H5O_info_t info{};
  hsize_t base = 0;
  std::size_t O = 0, L = 0;
  {
    THid fcpl(H5Fget_create_plist(fFile.get()));
    if (H5Oget_info_by_name2(fFile.get(), name, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0 ||
        info.type != H5O_TYPE_GROUP || !fcpl.valid() || H5Pget_userblock(fcpl.get(), &base) < 0 ||
        H5Pget_sizes(fcpl.get(), &O, &L) < 0 || O == 0 || O > 8 || L == 0 || L > 8) {
      H5Eclear2(H5E_DEFAULT);
      return;  // the library says what is wrong when it gets there
    }
  }
  std::FILE* f = std::fopen(fPath.c_str(), "rb");
  if (!f) return;
  const std::optional<std::uint64_t> heap = GroupHeapAddress(f, base, info.addr, O, L);
  const bool loops = heap && HeapFreeListLoops(f, base, *heap, O, L);
  std::fclose(f);
  if (loops)
    throw FileError(fPath, 0,
                    "expected a readable group (the free list of its local heap runs in a "
                    "circle)",
                    GroupPath.empty() ? "" : "group \"" + GroupPath + "\"");
}

bool THdf5File::IsObjectOfType(const std::string& ObjectPath, int Type) const {
  const THdf5Call call;
  // Every step must exist before the next can be asked about.
  std::size_t from = 0;
  while (true) {
    const std::size_t slash = ObjectPath.find('/', from);
    const std::string step = ObjectPath.substr(0, slash);
    // The step is looked up in the group before it.
    CheckGroupHeap(from == 0 ? std::string() : ObjectPath.substr(0, from - 1));
    const htri_t exists = H5Lexists(fFile.get(), step.c_str(), H5P_DEFAULT);
    // Only links inside the file count: an external link would open another
    // file.
    H5L_info_t link{};
    if (exists <= 0 || H5Lget_info(fFile.get(), step.c_str(), &link, H5P_DEFAULT) < 0 ||
        (link.type != H5L_TYPE_HARD && link.type != H5L_TYPE_SOFT)) {
      H5Eclear2(H5E_DEFAULT);
      return false;
    }
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  THid object(H5Oopen(fFile.get(), ObjectPath.c_str(), H5P_DEFAULT));
  H5Eclear2(H5E_DEFAULT);
  return object.valid() && H5Iget_type(object.get()) == Type;
}

bool THdf5File::IsGroup(const std::string& ObjectPath) const {
  return IsObjectOfType(ObjectPath, H5I_GROUP);
}

bool THdf5File::IsDataset(const std::string& ObjectPath) const {
  return IsObjectOfType(ObjectPath, H5I_DATASET);
}

std::vector<std::string> THdf5File::Members(const std::string& GroupPath,
                                            std::size_t MaxMembers) const {
  const bool root = GroupPath.empty();
  const THdf5Call call;
  if (!root && !IsGroup(GroupPath)) Fail(GroupPath, "expected this group in the file");
  CheckGroupHeap(GroupPath);
  THid group(H5Gopen2(fFile.get(), root ? "/" : GroupPath.c_str(), H5P_DEFAULT));
  H5G_info_t info{};
  if (!group.valid() || H5Gget_info(group.get(), &info) < 0)
    Fail(GroupPath, WithReason("expected a readable group"));
  if (info.nlinks > MaxMembers)
    Fail(GroupPath, "expected at most " + std::to_string(MaxMembers) + " members, found " +
                        std::to_string(info.nlinks));
  std::vector<std::string> names;
  hsize_t index = 0;
  const herr_t r = H5Literate(
      group.get(), H5_INDEX_NAME, H5_ITER_INC, &index,
      [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
        static_cast<std::vector<std::string>*>(data)->emplace_back(name);
        return 0;
      },
      &names);
  if (r < 0) Fail(GroupPath, WithReason("expected a readable group"));
  return names;
}

THdf5Dataset THdf5File::Dataset(const std::string& ObjectPath, const std::string& What) const {
  const THdf5Call call;
  if (!IsDataset(ObjectPath))
    throw FileError(fPath, 0, "expected " + What + " in this dataset, which the file lacks",
                    "dataset \"" + ObjectPath + "\"");
  THid id(H5Dopen2(fFile.get(), ObjectPath.c_str(), H5P_DEFAULT));
  if (!id.valid())
    throw FileError(fPath, 0, WithReason("expected a readable dataset"),
                    "dataset \"" + ObjectPath + "\"");
  return THdf5Dataset(fPath, ObjectPath, std::move(id));
}

std::int32_t THdf5File::ReadCellCount(const std::string& ObjectPath,
                                      const std::string& What) const {
  const THdf5Dataset d = Dataset(ObjectPath, What);
  const std::int64_t v = d.ReadInt(What);
  if (v <= 0 || v > std::numeric_limits<std::int32_t>::max())
    d.Fail("expected a positive number of " + What + ", found " + std::to_string(v));
  return static_cast<std::int32_t>(v);
}

double THdf5File::ReadStep(const std::string& ObjectPath, const std::string& What) const {
  const THdf5Dataset d = Dataset(ObjectPath, What);
  const double v = d.ReadReal(What);
  if (!(v > 0) || !std::isfinite(v)) d.Fail("expected a positive " + What);
  return v;
}

}  // namespace tavrix::detail
