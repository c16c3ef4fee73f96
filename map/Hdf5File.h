// A thin read-only layer over the HDF5 C library for the map readers.
//
// Every failure raises FileError naming the file, the object (group or
// dataset path inside the file) and what was expected, with the library's own
// reason added when it gave one. The library prints nothing for the calls
// made here. Sizes are checked against the dataset's extent before a buffer
// is made, and large datasets are read in blocks, so a file that claims more
// than it holds costs no memory.
//
// Every call into the library happens inside a THdf5Call, so two threads may
// read two files at once whether or not the library was built thread-safe.
//
// Internal to map/; the tests use it directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::detail {

// One stretch of calls into the HDF5 library, by one thread. One
// process-wide mutex is held for it, so calls from several threads never
// overlap, as a serial build of the library needs (it keeps its state in
// unlocked globals). The library's printing of errors is off for its length
// and restored at its end; the readers report errors themselves. Stretches
// nest on one thread: only the outermost locks and restores. Nothing that can
// call back into other code (progress, cancel, a prompt) runs inside one.
class THdf5Call {
 public:
  THdf5Call();
  ~THdf5Call();
  THdf5Call(const THdf5Call&) = delete;
  THdf5Call& operator=(const THdf5Call&) = delete;

 private:
  bool fOutermost = false;
  void* fSavedFunc = nullptr;
  void* fSavedData = nullptr;
};

// An HDF5 identifier closed on destruction (file, group, dataset, space, type,
// property list: whatever H5Iget_type says it is).
class THid {
 public:
  THid() = default;
  explicit THid(std::int64_t Id) : fId(Id) {}
  ~THid();
  THid(THid&& o) noexcept : fId(o.fId) { o.fId = -1; }
  THid& operator=(THid&& o) noexcept;
  THid(const THid&) = delete;
  THid& operator=(const THid&) = delete;
  std::int64_t get() const { return fId; }
  bool valid() const { return fId >= 0; }

 private:
  std::int64_t fId = -1;
};

// The kind of number a dataset holds, as far as the readers care.
enum class THdf5Class { Integer, Float, String, Other };

// One open dataset: its extent and block reads with conversion to native
// numbers.
class THdf5Dataset {
 public:
  THdf5Dataset(const std::string& FilePath, std::string ObjectPath, THid Id);

  const std::string& Name() const { return fName; }
  // The extent, one entry per dimension (empty for a scalar).
  const std::vector<std::uint64_t>& Dims() const { return fDims; }
  // The number of elements (1 for a scalar; the largest 64-bit number when
  // the product does not fit).
  std::uint64_t Elements() const;
  THdf5Class Class() const { return fClass; }

  // Raises FileError unless the dataset holds numbers of this class (an
  // integer dataset passes for Float, since integers convert exactly).
  void RequireClass(THdf5Class Wanted, const std::string& What) const;

  // Raises FileError unless the dataset is Rows x Columns: one dimension
  // (Rows) or two (Rows, 1) when Columns is 1; two dimensions (Rows,
  // Columns) otherwise.
  void RequireShape(std::uint64_t Rows, std::uint64_t Columns, const std::string& What) const;

  // Raises FileError when the file holds far fewer bytes for this dataset
  // than its extent needs (chunks never written, or a compression ratio no
  // real map reaches), so that a tiny file cannot make the reader allocate
  // for a huge grid.
  void RequireStoredData(const std::string& What) const;

  // Rows First .. First + Count - 1 of a dataset of RequireShape's form, all
  // Columns of each row, converted to double / int32 (Columns values per row,
  // row after row). Out must hold Count * Columns values.
  void ReadRows(std::uint64_t First, std::uint64_t Count, std::uint64_t Columns, double* Out) const;
  void ReadRows(std::uint64_t First, std::uint64_t Count, std::uint64_t Columns,
                std::int32_t* Out) const;

  // Every element as numbers, for small datasets: raises FileError unless
  // the dataset holds exactly Count elements.
  std::vector<double> ReadReals(std::uint64_t Count, const std::string& What) const;
  // The single element of a dataset of one element, as an integer (the
  // dataset must be of integer class) or a real number.
  std::int64_t ReadInt(const std::string& What) const;
  double ReadReal(const std::string& What) const;
  // The first string of a string dataset (fixed or variable length), without
  // trailing NULs; strings longer than 64 KiB are refused.
  std::string ReadString(const std::string& What) const;

  [[noreturn]] void Fail(const std::string& Expected) const;

 private:
  // The message for a filter of the dataset that the library cannot load,
  // or "" when every filter is there.
  std::string MissingFilter() const;
  void Read(std::uint64_t First, std::uint64_t Count, std::uint64_t Columns, std::int64_t MemType,
            void* Out) const;

  std::string fPath;
  std::string fName;
  THid fId;
  std::vector<std::uint64_t> fDims;
  THdf5Class fClass = THdf5Class::Other;
};

// An HDF5 file opened read-only.
class THdf5File {
 public:
  // Raises FileError when Path is not an HDF5 file or cannot be opened.
  explicit THdf5File(std::string Path);
  ~THdf5File();
  THdf5File(const THdf5File&) = delete;
  THdf5File& operator=(const THdf5File&) = delete;

  const std::string& Path() const { return fPath; }

  // Whether ObjectPath ("a/b/c", relative to the root) names a group / a
  // dataset; every step of the path is checked, so a missing parent is simply
  // false.
  bool IsGroup(const std::string& ObjectPath) const;
  bool IsDataset(const std::string& ObjectPath) const;

  // The names of the links in a group ("" for the root), in name order.
  // Raises FileError when
  // the group is missing or holds more than MaxMembers links.
  std::vector<std::string> Members(const std::string& GroupPath, std::size_t MaxMembers) const;

  // Raises FileError naming the dataset and What when it is missing.
  THdf5Dataset Dataset(const std::string& ObjectPath, const std::string& What) const;

  // Header values of a map's grid: a count from 1 to 2^31 - 1 and a finite
  // step above 0. Raise FileError naming the dataset and What otherwise.
  std::int32_t ReadCellCount(const std::string& ObjectPath, const std::string& What) const;
  double ReadStep(const std::string& ObjectPath, const std::string& What) const;

  // Raises FileError naming the group and the file.
  [[noreturn]] void Fail(const std::string& ObjectPath, const std::string& Expected) const;

 private:
  bool IsObjectOfType(const std::string& ObjectPath, int Type) const;
  // Raises FileError when the local heap of the group (an old-style group,
  // "" for the root) has a free list that runs in a circle, which libhdf5
  // would follow without end; anything else is left to the library.
  void CheckGroupHeap(const std::string& GroupPath) const;

  std::string fPath;
  THid fFile;
};

}  // namespace tavrix::detail
