#pragma once

// Output files that appear only when complete: written under a temporary name and renamed, with
// every temporary removed when a signal ends the process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace tidewell::platform {

struct PendingTemp;

// What opening an output name tells about it.
enum class OutputAccess {
  Missing,    // nothing there yet
  ReadWrite,  // an existing file that opens for reading and writing
  WriteOnly,  // an existing file that opens for writing only
  Denied,     // something there that cannot be written (read-only, no permission, a folder)
};

// Finds out whether an output name exists and can be written, without changing it. Something
// there that is not a regular file (a FIFO, a device node) is Denied with kNotRegularFile. When
// it is Denied, *deniedError (if given) receives the system's reason as a negative errno value.
OutputAccess ProbeOutput(System& system, const std::string& path, int* deniedError = nullptr);

// Why a finished file must not be renamed onto path, or empty when it may: nothing is there, or a
// regular file (links followed) that can be written. A folder, a FIFO, a device or a file that
// cannot be written gets the system's reason, or "Not a regular file", and stays as it is.
std::string WhyNotReplaceable(System& system, const std::string& path);

// The temporary of the output `name` that process pid makes, up to its counter: "." name ".tmp"
// pid "-". Near the path limit a shorter one stands in, "." pid "-", that names no output.
std::string TemporaryStem(const std::string& name, unsigned long pid);
// Whether a folder entry may be the temporary of some output, for a listing that looks for them.
bool MayBeTemporary(const char* entry);
// The process that made `entry` as a temporary of the output `name` (its stem and a decimal
// counter); nothing when it is not one.
std::optional<unsigned long> TemporaryOwner(const std::string& entry, const std::string& name);

// An output file written under a temporary name beginning with a point in the same folder, and
// renamed into place only when complete, so that no partial file ever stands under the name.
class AtomicFile {
 public:
  explicit AtomicFile(System& system) : m_system(system) {}
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~AtomicFile();

  // Creates the temporary file for folder/name; returns 0 or a negative errno value.
  int Create(const std::string& folder, const std::string& name);
  // Creates the temporary file for a path, in its folder; -EISDIR for a path that ends in a
  // separator.
  int Create(const std::string& path);
  // Gives the temporary file its final length and the room for it, when the file system can.
  void Preallocate(std::uint64_t size);
  // Writes all bytes at offset of the temporary file; safe to call from several threads.
  int WriteAt(const void* data, std::size_t size, std::uint64_t offset);
  // Closes the temporary file, complete, ahead of Commit; returns 0 or a negative errno value.
  int Close();
  // Closes the temporary file and renames it to the final name; returns 0 or a negative errno.
  // With sync the text reaches stable storage before the rename, and the rename after it.
  // Without replace the name is given only while it is free: -EEXIST when something stands under
  // it by then, and the temporary stays, complete, for a Commit that replaces or a Discard.
  int Commit(bool sync = false, bool replace = true);
  // Gives the complete temporary its name ahead of its output's turn, while the name is free:
  // -EEXIST when something stands under it (the temporary stays, as after Commit), or another
  // negative errno value (the temporary gone). Until KeepNamed the output is still this object's:
  // Discard, the destructor and a signal that ends the process remove it, Discard only while the
  // name holds the file it gave.
  int CommitAhead();
  // The output's turn has come: the name given ahead stays.
  void KeepNamed();
  // Gives the file that stands under the final name a second, hidden name until this object goes,
  // where the system has such names: a Commit that replaces the file then frees none of its room,
  // which goes with the hidden name on whichever thread lets this object go. A signal that ends
  // the process takes the hidden name away too.
  void HoldReplaced();
  // Starts writing the complete temporary to the disk now, on this thread: a rename that replaces
  // a file makes some file systems write the new one's data first.
  void StartWriteback();
  // Takes the hidden name away now.
  void ReleaseHeld();
  bool NamedAhead() const { return m_named; }
  // Closes and removes the temporary file, or the output named ahead and not kept.
  void Discard();

  const std::string& FinalPath() const { return m_finalPath; }

 private:
  System& m_system;
  int m_fd = -1;
  bool m_named = false;  // named ahead, not yet kept
  FileId m_namedId;      // the file given the name, when it could be told
  bool m_namedKnown = false;
  std::string m_heldPath;  // the hidden name of the file under the final name
  PendingTemp* m_heldSlot = nullptr;
  PendingTemp* m_slot = nullptr;  // where a signal handler finds the temporary
  std::string m_tempPath;
  std::string m_finalPath;
};

// Writes bytes as the whole of the file at path, complete or not at all: under a temporary name in
// its folder, renamed into place (with sync, through to stable storage). Returns 0 or a negative
// errno value, when nothing is left under the temporary name and what stood at path is as it was.
int WriteFileAtomically(System& system, const std::string& path, std::string_view bytes,
                        bool sync = false);

// Removes every temporary file not yet committed or discarded, and the empty folders made ahead
// for files whose turn has not come, and keeps any more temporaries from being made:
// a thread that would create one afterwards waits for the process's end instead. Async-signal-safe:
// meant for a handler that ends the process at once.
void RemovePendingTempFiles() noexcept;

// Makes one folder level ahead of the turn of the file at `index` of its batch, and notes it when
// it was made here: while that turn has not come, the process's end by a signal removes it when it
// is empty, as the batch's own end does. Returns 0 or a negative errno value (-EEXIST too).
int MakeFolderAhead(System& system, const std::string& path, std::size_t index);
// The files before `index` have had their turns: the folders made for them stay.
void FoldersReached(std::size_t index);
// The batch's end has dealt with its folders made ahead: none is removed for it any more.
void ForgetFoldersMadeAhead();

// Makes SIGTERM, SIGHUP and SIGINT end the process as they otherwise would, killed by the
// signal, but with every pending temporary file removed first.
void RemoveTempFilesOnTermination();

// Lets the process go on for at most `patience` more, then ends it with status 0, every pending
// temporary file removed first, whatever its threads are waiting for: for a program whose work is
// over, so that nothing left to wind down can keep it alive.
void EndProcessWithin(std::chrono::milliseconds patience);

}  // namespace tidewell::platform
