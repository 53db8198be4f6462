// The outputs claimed in a batch, each kept small, and found again by their normal path.

#include "engine/output_claims.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/path.h"

namespace tidewell {

namespace {

// Outputs and record files are held as numbers: a folder's index in m_folders, and a handle to a
// name packed in these blocks. An output path is first brought to a normal key, then its folder is
// resolved to an id, and the hash table m_slots leads from that id and the name to an entry. The
// private helpers take no lock, so the public methods hold m_mutex while they use them. A folder
// and its slot can be looked up once a first claim has made the table.
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::size_t kLengthBytes = sizeof(std::uint32_t);
constexpr std::size_t kFirstSlots = 1024;

// Where the name begins: after the last separator.
std::size_t NameStart(std::string_view path) {
  // With '/' as the separator, "out/a.txt" gives 4, so the folder part "out/" keeps its separator
  // and joins a name by plain appending.
  const std::size_t cut = platform::LastSeparator(path);
  return cut == std::string_view::npos ? 0 : cut + 1;
}

// A doubled separator (a destination typed with a trailing one) names the same file, and so does
// a name in another case where the system takes both for one (Windows).
std::string NormalOutput(const std::string& outputPath) {
  // A batch's outputs come folder after folder, and a name (station and stamps, made safe) is
  // never "." or "..": the folder is normalized once for all its names.
  const std::size_t start = NameStart(outputPath);
  const std::string_view folder = std::string_view(outputPath).substr(0, start);
  // The cache is per thread, so keys are made before m_mutex is taken. A folder looked up here
  // ends in a separator, so this starting value matches none.
  thread_local std::string lastFolder = "\n";
  thread_local std::string lastNormal;
  if (start == 0) {
    std::string key = platform::LexicallyNormal(outputPath);
    platform::FoldNameCase(key, NameStart(key));
    return key;
  }
  if (folder != lastFolder) {
    lastFolder = folder;
    lastNormal = platform::LexicallyNormal(lastFolder);
    // Without a separator at its end, the folder would run into the name appended below.
    if (lastNormal.empty() || !platform::IsSeparator(lastNormal.back())) {
      lastNormal += platform::kSeparator;
    }
  }
  std::string key = lastNormal;
  key.append(outputPath, start, std::string::npos);
  // The offset is where the name begins. Folders spelled differently are brought together later,
  // in OutputFolder.
  platform::FoldNameCase(key, lastNormal.size());
  return key;
}

}  // namespace

OutputClaims::OutputClaims() = default;
OutputClaims::~OutputClaims() = default;

void OutputClaims::Clear() {
  std::lock_guard lock(m_mutex);
  // The room of a large batch goes with it.
  m_folderIds = {};
  m_folders = {};
  m_outputFolders = {};
  m_folderIdentities = {};
  m_blocks.clear();
  m_blocks.shrink_to_fit();
  m_blockUsed = 0;
  m_entries = {};
  m_slots = {};
  m_claimed = 0;
  m_waiting = {};
  m_givenWay = {};
  m_anyGivenWay.store(false);
}

OutputClaims::Entry* OutputClaims::Held(std::uint32_t folder, std::string_view name) {
  if (m_slots.empty()) return nullptr;
  const std::uint32_t held = m_slots[Slot(folder, name)];
  return held == kFree ? nullptr : &m_entries[held];
}

void OutputClaims::WaitForEarlier(std::unique_lock<std::mutex>& lock) {
  // The earlier file is converting: it takes its output or gives it up before long.
  m_resolved.wait(lock);
}

OutputClaims::Claimed OutputClaims::Claim(const std::string& outputPath,
                                          const std::string& recordFile, std::uint64_t index,
                                          platform::System& system) {
  const std::string key = NormalOutput(outputPath);
  const std::size_t start = NameStart(key);
  const std::string_view name = std::string_view(key).substr(start);
  std::unique_lock lock(m_mutex);
  const std::uint32_t folder = OutputFolder(std::string_view(key).substr(0, start), system);
  for (;;) {
    if ((m_claimed + 1) * 2 > m_slots.size()) Grow();
    const std::size_t slot = Slot(folder, name);
    const std::uint32_t held = m_slots[slot];
    if (held == kFree) {
      m_slots[slot] = static_cast<std::uint32_t>(m_entries.size());
      const std::uint32_t stored = StoreName(name);
      const std::string_view given = std::string_view(outputPath).substr(NameStart(outputPath));
      const std::uint32_t givenName = given == name ? stored : StoreName(given);
      m_entries.push_back({{folder, stored}, givenName, {Store(recordFile), index}});
      ++m_claimed;
      return {};
    }
    Entry& entry = m_entries[held];
    Holder& holder = entry.holder;
    if (Same(holder.recordFile, recordFile)) return {};
    if (holder.index < index) {
      if (!holder.taken) {
        WaitForEarlier(lock);
        continue;
      }
      return {.granted = false,
              .firstRecordFile = Text(holder.recordFile),
              .heldOutput = GivenOutput(entry),
              .firstKept = holder.kept,
              .before = std::nullopt};
    }
    // A later file of the list has it: it gives way, and holds again if this claim is given up.
    Claimed granted;
    if (holder.taken && !holder.kept) granted.before = holder.before;
    const Holder given = holder;
    holder = {Store(recordFile), index};
    m_waiting[held].push_back(given);
    return granted;
  }
}

bool OutputClaims::ClaimFree(const std::string& outputPath, const std::string& recordFile,
                             std::uint64_t index, platform::System& system) {
  const std::string key = NormalOutput(outputPath);
  const std::size_t start = NameStart(key);
  const std::string_view name = std::string_view(key).substr(start);
  std::lock_guard lock(m_mutex);
  const std::uint32_t folder = OutputFolder(std::string_view(key).substr(0, start), system);
  if ((m_claimed + 1) * 2 > m_slots.size()) Grow();
  const std::size_t slot = Slot(folder, name);
  if (m_slots[slot] != kFree || AnyCaseTwin(folder, name)) return false;
  m_slots[slot] = static_cast<std::uint32_t>(m_entries.size());
  const std::uint32_t stored = StoreName(name);
  const std::string_view given = std::string_view(outputPath).substr(NameStart(outputPath));
  const std::uint32_t givenName = given == name ? stored : StoreName(given);
  Holder holder{Store(recordFile), index};
  holder.taken = true;
  m_entries.push_back({{folder, stored}, givenName, holder});
  ++m_claimed;
  return true;
}

bool OutputClaims::AnyCaseTwin(std::uint32_t folder, std::string_view name) const {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // Twins hash alike: they stand in the run of slots that begins at this name's home.
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t slot = Hash(folder, name) & mask; m_slots[slot] != kFree;
       slot = (slot + 1) & mask) {
    const Entry& entry = m_entries[m_slots[slot]];
    const std::string_view other = Name(entry.output.name);
    if (entry.output.folder == folder && other != name && other.size() == name.size() &&
        std::equal(other.begin(), other.end(), name.begin(),
                   [&](char a, char b) { return fold(a) == fold(b); })) {
      return true;
    }
  }
  return false;
}

OutputClaims::Taken OutputClaims::Take(const std::string& outputPath, const std::string& recordFile,
                                       std::uint64_t index, bool kept,
                                       platform::OutputAccess before, Claimed* lost) {
  const std::string key = NormalOutput(outputPath);
  const std::string_view name = std::string_view(key).substr(NameStart(key));
  std::unique_lock lock(m_mutex);
  const auto known = m_outputFolders.find(std::string_view(key).substr(0, NameStart(key)));
  if (known == m_outputFolders.end()) return Taken::Free;
  for (;;) {
    Entry* entry = Held(known->second, name);
    if (entry == nullptr) return Taken::Free;  // claimed by no one: nothing to take it from
    Holder& holder = entry->holder;
    if (!Same(holder.recordFile, recordFile)) {
      // An earlier file took the claim over: its end decides.
      if (!holder.taken) {
        WaitForEarlier(lock);
        continue;
      }
      if (lost != nullptr) {
        *lost = {.granted = false,
                 .firstRecordFile = Text(holder.recordFile),
                 .heldOutput = GivenOutput(*entry),
                 .firstKept = holder.kept,
                 .before = std::nullopt};
      }
      // It no longer waits to hold again.
      if (const auto waiting = m_waiting.find(static_cast<std::uint32_t>(entry - m_entries.data()));
          waiting != m_waiting.end()) {
        std::erase_if(waiting->second, [&](const Holder& h) { return h.index == index; });
      }
      return Taken::Lost;
    }
    holder.taken = true;
    holder.kept = kept;
    holder.before = before;
    Taken taken = Taken::Free;
    const auto waiting = m_waiting.find(static_cast<std::uint32_t>(entry - m_entries.data()));
    if (waiting != m_waiting.end()) {
      // The later files that gave way are not converted: this one has the output.
      for (const Holder& later : waiting->second) {
        if (!later.taken) continue;
        if (!later.kept && !kept) taken = Taken::Replaces;
        m_anyGivenWay.store(true);
        m_givenWay[later.index] = {.granted = false,
                                   .firstRecordFile = Text(holder.recordFile),
                                   .heldOutput = GivenOutput(*entry),
                                   .firstKept = kept,
                                   .before = std::nullopt};
      }
    }
    m_resolved.notify_all();
    return taken;
  }
}

std::optional<OutputClaims::Claimed> OutputClaims::Owner(const std::string& outputPath) {
  const std::string key = NormalOutput(outputPath);
  const std::string_view name = std::string_view(key).substr(NameStart(key));
  std::lock_guard lock(m_mutex);
  const auto known = m_outputFolders.find(std::string_view(key).substr(0, NameStart(key)));
  if (known == m_outputFolders.end()) return std::nullopt;
  const Entry* entry = Held(known->second, name);
  if (entry == nullptr || !entry->holder.taken) return std::nullopt;
  return Claimed{.granted = false,
                 .firstRecordFile = Text(entry->holder.recordFile),
                 .heldOutput = GivenOutput(*entry),
                 .firstKept = entry->holder.kept,
                 .before = std::nullopt};
}

std::optional<OutputClaims::Claimed> OutputClaims::GivenWay(std::uint64_t index) {
  if (!m_anyGivenWay.load()) return std::nullopt;
  std::lock_guard lock(m_mutex);
  const auto found = m_givenWay.find(index);
  if (found == m_givenWay.end()) return std::nullopt;
  return found->second;
}

std::optional<OutputClaims::Twin> OutputClaims::CaseTwin(const std::string& outputPath,
                                                         const std::string& recordFile) {
  const std::string key = NormalOutput(outputPath);
  const std::size_t start = NameStart(key);
  const std::string_view name = std::string_view(key).substr(start);
  std::lock_guard lock(m_mutex);
  const auto known = m_outputFolders.find(std::string_view(key).substr(0, start));
  if (known == m_outputFolders.end() || m_slots.empty()) return std::nullopt;
  const std::uint32_t folder = known->second;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const auto twins = [&](std::string_view other) {
    return other != name && other.size() == name.size() &&
           std::equal(other.begin(), other.end(), name.begin(),
                      [&](char a, char b) { return fold(a) == fold(b); });
  };
  // Twins hash alike: they stand in the run of slots that begins at this name's home.
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t slot = Hash(folder, name) & mask; m_slots[slot] != kFree;
       slot = (slot + 1) & mask) {
    const Entry& entry = m_entries[m_slots[slot]];
    if (entry.output.folder != folder || !twins(Name(entry.output.name))) continue;
    if (Same(entry.holder.recordFile, recordFile)) continue;
    return Twin{Text(entry.holder.recordFile), GivenOutput(entry), entry.holder.kept};
  }
  return std::nullopt;
}

std::string OutputClaims::GivenOutput(const Entry& entry) const {
  // The folder is the normal text first stored for it, which may be another path to the same
  // folder; only the name is as given.
  return *m_folders[entry.output.folder] + std::string(Name(entry.givenName));
}

void OutputClaims::Release(const std::string& outputPath, const std::string& recordFile) {
  const std::string key = NormalOutput(outputPath);
  const std::string_view name = std::string_view(key).substr(NameStart(key));
  std::lock_guard lock(m_mutex);
  const auto known = m_outputFolders.find(std::string_view(key).substr(0, NameStart(key)));
  if (known == m_outputFolders.end() || m_slots.empty()) return;
  const std::uint32_t folder = known->second;
  std::size_t hole = Slot(folder, name);
  if (m_slots[hole] == kFree) return;
  const std::uint32_t held = m_slots[hole];
  Entry& entry = m_entries[held];
  const auto waiting = m_waiting.find(held);
  if (!Same(entry.holder.recordFile, recordFile)) {
    // A later file that gave way and is not to hold again.
    if (waiting != m_waiting.end()) {
      std::erase_if(waiting->second,
                    [&](const Holder& h) { return Same(h.recordFile, recordFile); });
    }
    return;
  }
  m_resolved.notify_all();
  if (waiting != m_waiting.end()) {
    // The first in the list of the later files that gave way (the last to give way) holds
    // again; none of them has given way now.
    for (const Holder& later : waiting->second) m_givenWay.erase(later.index);
    entry.holder = waiting->second.back();
    waiting->second.pop_back();
    if (waiting->second.empty()) m_waiting.erase(waiting);
    return;
  }

  // The entry itself stays unused; its slot is freed, and the claims after it in the run move
  // back so that a search still finds them.
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t next = (hole + 1) & mask; m_slots[next] != kFree; next = (next + 1) & mask) {
    const Path moved = m_entries[m_slots[next]].output;
    const std::size_t home = Hash(moved.folder, Name(moved.name)) & mask;
    // It stays where it is when its home lies after the hole, up to where it stands.
    const bool stays = ((next - home) & mask) < ((next - hole) & mask);
    if (!stays) {
      m_slots[hole] = m_slots[next];
      hole = next;
    }
  }
  m_slots[hole] = kFree;
  --m_claimed;
}

std::uint32_t OutputClaims::FolderId(std::string_view path) const {
  const auto folder = m_folderIds.find(path.substr(0, NameStart(path)));
  return folder == m_folderIds.end() ? kFree : folder->second;
}

std::uint32_t OutputClaims::OutputFolder(std::string_view folder, platform::System& system) {
  if (const auto known = m_outputFolders.find(folder); known != m_outputFolders.end()) {
    return known->second;
  }
  // Asked once per folder text: a folder that is not there yet is known by its text alone.
  platform::FileId id;
  // An empty folder text means the current directory, so it is identified as ".".
  const bool identified =
      system.Identify(folder.empty() ? std::string(".") : std::string(folder), id) == 0 &&
      id.isFolder;
  std::uint32_t stored = kFree;
  if (identified) {
    const auto same = m_folderIdentities.find({id.device, id.inode});
    if (same != m_folderIdentities.end()) stored = same->second;
  }
  if (stored == kFree) {
    // The text may already be stored as a record file's folder; its id is then used again.
    stored = FolderId(folder);
    if (stored == kFree) {
      stored = static_cast<std::uint32_t>(m_folders.size());
      const auto added = m_folderIds.emplace(std::string(folder), stored).first;
      // The map's keys stay at their addresses when it grows, so the pointer holds until Clear.
      m_folders.push_back(&added->first);
    }
    if (identified) m_folderIdentities.emplace(std::pair(id.device, id.inode), stored);
  }
  m_outputFolders.emplace(std::string(folder), stored);
  return stored;
}

// Compares the text exactly, without normalizing, so a record file must be spelled alike in Claim,
// MarkKept and Release to count as the same.
bool OutputClaims::Same(Path stored, std::string_view path) const {
  const std::size_t start = NameStart(path);
  return *m_folders[stored.folder] == path.substr(0, start) &&
         Name(stored.name) == path.substr(start);
}

OutputClaims::Path OutputClaims::Store(std::string_view path) {
  const std::size_t start = NameStart(path);
  std::uint32_t folder = FolderId(path);
  if (folder == kFree) {
    folder = static_cast<std::uint32_t>(m_folders.size());
    const auto stored = m_folderIds.emplace(std::string(path.substr(0, start)), folder).first;
    m_folders.push_back(&stored->first);
  }
  return {folder, StoreName(path.substr(start))};
}

std::uint32_t OutputClaims::StoreName(std::string_view name) {
  const std::size_t need = kLengthBytes + name.size();
  if (m_blocks.empty() || m_blockUsed + need > kBlockBytes) {
    // A name longer than a block gets a block of its own.
    m_blocks.push_back(std::make_unique<char[]>(std::max(kBlockBytes, need)));
    m_blockUsed = 0;
  }
  char* at = m_blocks.back().get() + m_blockUsed;
  const auto length = static_cast<std::uint32_t>(name.size());
  std::memcpy(at, &length, kLengthBytes);
  std::memcpy(at + kLengthBytes, name.data(), name.size());
  // Block number and offset in one value: offset 14 in the second block gives 65536 + 14 = 65550,
  // which Name splits again by division and remainder. An oversized name starts its block at
  // offset 0 and leaves it full, so offsets stay below kBlockBytes.
  const auto handle = static_cast<std::uint32_t>((m_blocks.size() - 1) * kBlockBytes + m_blockUsed);
  m_blockUsed += static_cast<std::uint32_t>(need);
  return handle;
}

std::string_view OutputClaims::Name(std::uint32_t at) const {
  // The view points into a block that does not move when m_blocks grows, so it is good until
  // Clear.
  const char* start = m_blocks[at / kBlockBytes].get() + at % kBlockBytes;
  std::uint32_t length = 0;
  std::memcpy(&length, start, kLengthBytes);
  return {start + kLengthBytes, length};
}

std::string OutputClaims::Text(Path path) const {
  return *m_folders[path.folder] + std::string(Name(path.name));
}

std::uint64_t OutputClaims::Hash(std::uint32_t folder, std::string_view name) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;  // FNV-1a over the name with its letters lowered
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    hash *= 0x100000001B3ULL;
  }
  // The shift brings high bits down to the low ones that the mask keeps, and the folder's product
  // sets equal names in different folders apart.
  return (hash ^ (hash >> 29)) ^ (folder * 0x9E3779B97F4A7C15ULL);
}

std::size_t OutputClaims::Slot(std::uint32_t folder, std::string_view name) const {
  // Sizes start at 1024 and double, so size - 1 masks a hash to a slot. The table must not be
  // empty.
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t slot = Hash(folder, name) & mask;; slot = (slot + 1) & mask) {
    if (m_slots[slot] == kFree) return slot;
    const Path& output = m_entries[m_slots[slot]].output;
    if (output.folder == folder && Name(output.name) == name) return slot;
  }
}

void OutputClaims::Grow() {
  std::vector<std::uint32_t> old(std::max(kFirstSlots, m_slots.size() * 2), kFree);
  old.swap(m_slots);
  // Only entries still in a slot are carried over, so released ones drop out of the search while
  // other indexes stay valid.
  for (const std::uint32_t index : old) {
    if (index == kFree) continue;
    const Path& output = m_entries[index].output;
    m_slots[Slot(output.folder, Name(output.name))] = index;
  }
}

}  // namespace tidewell
