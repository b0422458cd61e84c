/*
 * Lists the running processes and wraps one of them in a handle that can be waited on.
 * `ProcessHandle` is the sole owner of its system handle, kept as an integer in `fd_`, where -1
 * means none; moving passes it on and the destructor closes it.
 */
#include "platform/processes.hpp"

#include "platform/windows/win32.hpp"

#include <tlhelp32.h>

namespace morva::platform {
namespace {

using win32::handle_to_int;
using win32::int_to_handle;

// `size` goes in as the buffer's room and comes back as the path's length, to which the buffer is
// cut. A failed query gives an empty path.
std::filesystem::path image_of(HANDLE process) {
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return {};
  buffer.resize(size);
  return std::filesystem::path(buffer);
}

}  // namespace

Pid current_pid() { return static_cast<Pid>(GetCurrentProcessId()); }

Expected<std::vector<ProcessEntry>, std::string> list_processes() {
  win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::unexpected(win32::last_error_text());
  std::vector<ProcessEntry> out;
  PROCESSENTRY32W entry{};
  // The system refuses the first call unless the size is set.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    ProcessEntry e{static_cast<Pid>(entry.th32ProcessID), {}};
    win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    // A process that may not be opened is still listed, with an empty image.
    if (process) e.image = image_of(process.get());
    out.push_back(std::move(e));
  }
  return out;
}

Expected<ProcessHandle, std::string> ProcessHandle::open(Pid pid) {
  // Terminate access when the system grants it, so that the same handle can
  // end the process; looking and waiting need only the lesser rights.
  constexpr DWORD kLook = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
  HANDLE process = OpenProcess(kLook | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  // Asking for a right that is denied fails the whole open, hence the second try without it.
  if (!process) process = OpenProcess(kLook, FALSE, static_cast<DWORD>(pid));
  if (!process) return std::unexpected(win32::last_error_text());
  return ProcessHandle(pid, handle_to_int(process));
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : pid_(other.pid_), fd_(other.fd_) { other.fd_ = -1; }

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed first, or it would leak once overwritten; the check for
    // self-assignment keeps that from closing the one to be kept.
    if (fd_ != -1) CloseHandle(int_to_handle(fd_));
    pid_ = other.pid_;
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (fd_ != -1) CloseHandle(int_to_handle(fd_));
}

// A timeout of 0 only looks and returns at once; -1 becomes 0xFFFFFFFF, which is INFINITE, and
// waits until the process ends.
Expected<ProcessHandle::Wait, std::string> ProcessHandle::wait(std::chrono::milliseconds timeout) const {
  const DWORD rc = WaitForSingleObject(int_to_handle(fd_), static_cast<DWORD>(timeout.count()));
  if (rc == WAIT_OBJECT_0) return Wait::Exited;
  if (rc == WAIT_TIMEOUT) return Wait::TimedOut;
  return std::unexpected(win32::last_error_text());
}

}  // namespace morva::platform
