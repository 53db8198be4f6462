#pragma once

// What the output files need of the operating system beyond the System calls; one source file
// per system gives it.
namespace tidewell::platform {

// Waits for the process's end, which another thread is bringing about.
[[noreturn]] void WaitForTheEnd();
void SleepOneMillisecond() noexcept;
// Removes a file by its path, as a signal handler may.
void RemoveFileNow(const char* path) noexcept;
// Removes an empty folder by its path, as a signal handler may.
void RemoveFolderNow(const char* path) noexcept;

}  // namespace tidewell::platform
