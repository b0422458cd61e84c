// Windows side of the child-process runner. A child is started suspended
// with CreateProcessW, put into a job object of its own and only then let
// run, so that everything it starts belongs to the job and one
// TerminateJobObject ends the whole tree, also grandchildren whose parent
// has already gone. Its output comes through two named pipes read with
// overlapped reads, so that one thread waits on the child's exit and both
// pipes at once.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engines/common/child_process.hpp"
#include "platform/processes.hpp"
#include "platform/windows/win32.hpp"

namespace morva_engine::detail {
namespace {

namespace win32 = morva::platform::win32;

constexpr DWORD kPipeBuffer = 64 * 1024;

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

ProcessError spawn_error(DWORD code) { return ProcessError::spawn(win32::error_text(code)); }

// Handles are made inheritable only while this is held, and the child is
// told to inherit exactly its own three: a child started at the same time
// on another thread never gets this child's pipe ends (which would keep
// this child's output open for as long as that one runs).
std::mutex& spawn_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Names compare without regard to case; "=C:" style entries keep their
// leading "=" as part of the name.
std::wstring variable_name(std::wstring_view entry) {
  const size_t eq = entry.find(L'=', 1);
  return std::wstring(entry.substr(0, eq));
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The manager's environment with the command's variables set on top, as a
// block of NUL-terminated entries ending with an empty one.
std::wstring child_environment(const Command& command) {
  std::vector<std::wstring> set, removed;
  for (const auto& [key, value] : command.env) set.push_back(win32::widen(key));
  for (const auto& key : command.env_removed) removed.push_back(win32::widen(key));
  std::wstring block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* e = strings; *e; e += wcslen(e) + 1) {
      const std::wstring_view entry(e);
      const std::wstring name = variable_name(entry);
      const auto matches = [&](const std::wstring& key) { return same_name(key, name); };
      if (std::any_of(set.begin(), set.end(), matches) || std::any_of(removed.begin(), removed.end(), matches))
        continue;
      block.append(entry);
      block += L'\0';
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [key, value] : command.env) {
    block += win32::widen(key) + L"=" + win32::widen(value);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// A fresh pipe: the reading end overlapped and kept here, the writing end
// for the child (not yet inheritable).
struct PipePair {
  win32::Handle read, write;
};

// A fresh pipe for the child's output (`inbound`: the reading end
// overlapped and ours) or its input (the writing end overlapped and ours);
// the child's end is not yet inheritable.
Expected<PipePair, DWORD> child_pipe(bool inbound) {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\morva-child-" + std::to_wstring(morva::platform::current_pid()) + L"-" +
                            std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
  PipePair pair;
  // The first and only instance: nobody else can have made this pipe, and
  // nobody else can open it once the child's end is made.
  win32::Handle& ours = inbound ? pair.read : pair.write;
  win32::Handle& theirs = inbound ? pair.write : pair.read;
  ours = win32::Handle(CreateNamedPipeW(
      name.c_str(),
      (inbound ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, inbound ? 0 : kPipeBuffer,
      inbound ? kPipeBuffer : 0, 0, nullptr));
  if (!ours) return std::unexpected(GetLastError());
  theirs = win32::Handle(CreateFileW(name.c_str(), inbound ? GENERIC_WRITE : GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!theirs) return std::unexpected(GetLastError());
  return pair;
}

Expected<PipePair, DWORD> output_pipe() { return child_pipe(true); }

// The job that holds the child and everything it starts. With
// `kill_on_close`, closing the job's last handle (also when the manager
// itself ends) ends them all.
win32::Handle make_job(bool kill_on_close) {
  win32::Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job && kill_on_close) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  return job;
}

// Our end of one of the child's pipes, with at most one overlapped
// operation pending.
struct PipeEnd {
  win32::Handle pipe;  // null once the stream has ended
  win32::Handle event;
  OVERLAPPED overlapped{};
  bool pending = false;

  // Ends the stream: a pending operation cancelled (a read would write into
  // the buffer afterwards) and the pipe closed.
  void close() {
    if (pipe && pending) {
      DWORD n = 0;
      CancelIoEx(pipe.get(), &overlapped);
      GetOverlappedResult(pipe.get(), &overlapped, &n, TRUE);
    }
    pending = false;
    pipe.reset();
  }
};

// One output pipe.
struct Stream : PipeEnd {
  char buffer[kPipeBuffer];

  // Starts the next read; its completion signals the event.
  void start() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.get();
    if (ReadFile(pipe.get(), buffer, sizeof buffer, nullptr, &overlapped)) {
      // Done at once: the event is set already, and the bytes are collected
      // when the wait sees it.
      pending = true;
      SetEvent(event.get());
      return;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
      pending = true;
      return;
    }
    close();  // the writers are gone (ERROR_BROKEN_PIPE), or the pipe failed
  }

  // Collects a completed read into `into` and starts the next one. With a
  // limit, at most `limit` + 1 bytes are kept; `overflow` turns true once
  // more arrived and the stream is no longer read.
  void collect(std::string& into, std::optional<size_t> limit, bool& overflow) {
    DWORD n = 0;
    if (!GetOverlappedResult(pipe.get(), &overlapped, &n, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) return;
      pending = false;
      close();
      return;
    }
    pending = false;
    size_t take = n;
    if (limit && into.size() + take > *limit) {
      // One byte past the limit is kept as the proof that there was more.
      take = std::min(take, *limit + 1 - into.size());
      into.append(buffer, take);
      overflow = true;
      close();
      return;
    }
    into.append(buffer, take);
    start();
  }
};

// The child's standard input: the bytes written with one overlapped write
// at a time, the pipe closed once they are all written.
struct InputStream : PipeEnd {
  // Starts writing what is left, or closes the pipe when nothing is. A
  // child that stopped reading (ERROR_BROKEN_PIPE, ERROR_NO_DATA) only
  // closes it; any other failure is kept in `error`.
  void start(const std::string& bytes, size_t written, std::optional<std::string>& error) {
    if (!pipe) return;
    if (written >= bytes.size()) {
      close();
      return;
    }
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.get();
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, kPipeBuffer));
    if (WriteFile(pipe.get(), bytes.data() + written, chunk, nullptr, &overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
      pending = true;
      return;
    }
    failed(GetLastError(), error);
  }

  void failed(DWORD code, std::optional<std::string>& error) {
    pending = false;
    if (code != ERROR_BROKEN_PIPE && code != ERROR_NO_DATA) error = win32::error_text(code);
    close();
  }

  // Counts a completed write and starts the next one.
  void collect(const std::string& bytes, size_t& written, std::optional<std::string>& error) {
    DWORD n = 0;
    if (!GetOverlappedResult(pipe.get(), &overlapped, &n, FALSE)) {
      const DWORD code = GetLastError();
      if (code == ERROR_IO_INCOMPLETE) return;
      failed(code, error);
      return;
    }
    pending = false;
    written += n;
    start(bytes, written, error);
  }
};

}  // namespace

struct Child::Pipes {
  Stream out, err;
  InputStream in;
};

void Child::PipesDeleter::operator()(Pipes* pipes) const {
  pipes->in.close();
  pipes->out.close();
  pipes->err.close();
  delete pipes;
}

Expected<std::unique_ptr<Child>, ProcessError> Child::spawn(const Command& command, Output output) {
  // An argument with a NUL cannot be passed whole, and a program name with
  // a double quote would end its quoting early; refuse both rather than run
  // a different command line.
  bool invalid = has_nul(command.program) || command.program.find('"') != std::string::npos;
  for (const auto& a : command.args) invalid = invalid || has_nul(a);
  for (const auto& [k, v] : command.env)
    invalid = invalid || has_nul(k) || has_nul(v) || k.empty() || k.find('=') != std::string::npos;
  if (invalid) return std::unexpected(spawn_error(ERROR_INVALID_PARAMETER));
  if (command.program.empty()) return std::unexpected(spawn_error(ERROR_FILE_NOT_FOUND));

  std::unique_ptr<Child> child(new Child());
  win32::Handle out_write, err_write, in_read;
  if (output == Output::Capture || command.std_in) child->pipes_.reset(new Pipes());
  if (command.std_in) {
    auto pair = child_pipe(false);
    if (!pair) return std::unexpected(spawn_error(pair.error()));
    child->pipes_->in.pipe = std::move(pair->write);
    in_read = std::move(pair->read);
    child->pipes_->in.event = win32::Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!child->pipes_->in.event) return std::unexpected(spawn_error(GetLastError()));
    child->in_ = *command.std_in;
  }
  if (output == Output::Capture) {
    Pipes* pipes = child->pipes_.get();
    for (auto [stream, write] : {std::pair{&pipes->out, &out_write}, std::pair{&pipes->err, &err_write}}) {
      auto pair = output_pipe();
      if (!pair) return std::unexpected(spawn_error(pair.error()));
      stream->pipe = std::move(pair->read);
      *write = std::move(pair->write);
      stream->event = win32::Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!stream->event) return std::unexpected(spawn_error(GetLastError()));
    }
  } else {
    for (auto* write : {&out_write, &err_write}) {
      *write = win32::Handle(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!*write) return std::unexpected(spawn_error(GetLastError()));
    }
  }

  std::wstring command_line = win32::widen(windows_command_line(command.program, command.args));
  std::wstring environment;
  if (!command.env.empty() || !command.env_removed.empty()) environment = child_environment(command);
  // Watched children end with the job; a child that a liveness check hands
  // on is the caller's and outlives the job's handle.
  const bool kill_on_close = output == Output::Capture;
  win32::Handle job = make_job(kill_on_close);

  PROCESS_INFORMATION info{};
  {
    std::lock_guard lock(spawn_mutex());
    HANDLE input = in_read ? in_read.get() : GetStdHandle(STD_INPUT_HANDLE);
    DWORD flags = 0;
    const bool pass_input = in_read || (input && input != INVALID_HANDLE_VALUE && GetHandleInformation(input, &flags) &&
                                        (flags & HANDLE_FLAG_INHERIT));
    std::vector<HANDLE> inherited = {out_write.get(), err_write.get()};
    if (pass_input) inherited.push_back(input);
    for (HANDLE h : {out_write.get(), err_write.get()})
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    if (in_read) SetHandleInformation(in_read.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
      return std::unexpected(spawn_error(GetLastError()));
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                              inherited.size() * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = pass_input ? input : nullptr;
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    startup.lpAttributeList = attributes;
    const DWORD creation =
        command.creation_flags | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    const BOOL started =
        CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, creation,
                       environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo, &info);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    DeleteProcThreadAttributeList(attributes);
    // The child holds its own copies of the writing ends now; once it and
    // everything it started have ended, the pipes report their end.
    out_write.reset();
    err_write.reset();
    in_read.reset();
    if (!started) return std::unexpected(spawn_error(error));
  }

  win32::Handle thread(info.hThread);
  child->process_ = info.hProcess;
  child->pid_ = info.dwProcessId;
  // A system that refuses the job (a manager inside a job that allows no
  // other) still runs the child; a kill then ends the child alone.
  if (job && AssignProcessToJobObject(job.get(), info.hProcess)) {
    child->job_ = job.release();
    child->kill_on_close_ = kill_on_close;
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    child->kill_tree();
    return std::unexpected(spawn_error(error));
  }
  if (child->pipes_) {
    if (child->pipes_->out.pipe) child->pipes_->out.start();
    if (child->pipes_->err.pipe) child->pipes_->err.start();
    child->pipes_->in.start(child->in_, child->in_written_, child->in_error_);
  }
  return child;
}

Child::~Child() {
  close_pipes();
  if (job_) {
    // What a child left running when it ended by itself runs on, as a
    // child handed on by a liveness check does: only a manager that ends
    // while it watches a child takes the child's tree with it.
    if (kill_on_close_) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    CloseHandle(job_);
  }
  if (process_) CloseHandle(process_);
}

bool Child::output_done() const { return !pipes_ || (!pipes_->out.pipe && !pipes_->err.pipe); }

void Child::close_pipes() { pipes_.reset(); }

Expected<bool, std::string> Child::has_exited() {
  if (exit_seen_) return true;
  const DWORD rc = WaitForSingleObject(process_, 0);
  if (rc == WAIT_FAILED) return std::unexpected(win32::last_error_text());
  exit_seen_ = rc == WAIT_OBJECT_0;
  return exit_seen_;
}

void Child::pump(std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  while (!(exit_seen_ && output_done())) {
    HANDLE waits[4];
    DWORD count = 0;
    const bool watch_exit = !exit_seen_;
    if (watch_exit) waits[count++] = process_;
    if (pipes_) {
      for (auto* s : {&pipes_->out, &pipes_->err})
        if (s->pipe) waits[count++] = s->event.get();
      if (pipes_->in.pending) waits[count++] = pipes_->in.event.get();
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    const DWORD wait_ms = static_cast<DWORD>(std::max<int64_t>(0, left.count()));
    const DWORD rc = WaitForMultipleObjects(count, waits, FALSE, wait_ms);
    if (rc == WAIT_TIMEOUT) return;  // the pass is over
    if (rc == WAIT_FAILED) {
      Sleep(wait_ms);  // wait out the pass rather than spin; the next asks again
      return;
    }
    // Every stream whose read has completed, not only the first: a child
    // flooding one pipe cannot starve the other.
    if (pipes_) {
      if (pipes_->in.pending && WaitForSingleObject(pipes_->in.event.get(), 0) == WAIT_OBJECT_0)
        pipes_->in.collect(in_, in_written_, in_error_);
      if (pipes_->out.pipe && WaitForSingleObject(pipes_->out.event.get(), 0) == WAIT_OBJECT_0)
        pipes_->out.collect(out_, out_limit_, out_overflow_);
      if (out_overflow_) return;  // the watch loop ends the child at once
      if (pipes_->err.pipe && WaitForSingleObject(pipes_->err.event.get(), 0) == WAIT_OBJECT_0)
        pipes_->err.collect(err_, std::nullopt, out_overflow_);
    }
    if (watch_exit && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
      exit_seen_ = true;
      if (pipes_) pipes_->in.close();  // nobody reads the rest
      return;
    }
  }
}

void Child::kill_tree() {
  if (reaped_) return;
  if (job_) TerminateJobObject(job_, 1);
  TerminateProcess(process_, 1);
  close_pipes();
  (void)reap();
}

Expected<Child::Exit, std::string> Child::reap() {
  if (reaped_) return exit_;
  if (WaitForSingleObject(process_, INFINITE) == WAIT_FAILED) return std::unexpected(win32::last_error_text());
  DWORD code = 0;
  if (!GetExitCodeProcess(process_, &code)) return std::unexpected(win32::last_error_text());
  reaped_ = true;
  exit_seen_ = true;
  exit_ = Exit{static_cast<uint32_t>(code), false};
  return exit_;
}

}  // namespace morva_engine::detail
