#pragma once

// The Win32 helpers of the platform layer (UTF-8 and UTF-16, long paths, errors, handles), for its
// own Win32 files, the Windows dialog (win32ui/) and the Windows tests.
#ifndef _WIN32
#error "platform/win32.h is for the Windows build"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tidewell::platform::win32 {

// UTF-8 text as UTF-16 for the wide calls; false for bytes that are not UTF-8. A lone surrogate
// that a name on the disk may hold comes back as the three bytes ToUtf8 gives it (WTF-8).
bool ToWide(std::string_view text, std::wstring& wide);
// UTF-16 from the system as UTF-8 text; a lone surrogate is kept as three bytes (WTF-8).
std::string ToUtf8(std::wstring_view wide);

// The path made absolute ("C:\...", "\\server\share\...") after the current folder or the drive's,
// with '\' between folders and "." and ".." resolved on the text; every other name is kept as it
// is written, such as "nul.r02", "con" or "dot." (Windows' own parsing would turn them into
// devices or drop the dot). 0 or a negative errno value.
int FullPath(std::wstring_view given, std::wstring& full);

// The path as the wide calls take it: FullPath's, with the "\\?\" prefix, so that no limit of 260
// characters applies and the system takes each name verbatim. A device's name alone ("NUL") is
// the device. 0 or a negative errno value.
int LongPath(const std::string& path, std::wstring& wide);

// The negative errno value of a Win32 error code, of the same meaning.
int ErrnoOf(DWORD error);
// The negative errno value of the calling thread's last Win32 error.
int LastErrno();

// Handles travel as descriptors: the system keeps their values within 32 bits.
inline HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}
inline int DescriptorOf(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

}  // namespace tidewell::platform::win32
