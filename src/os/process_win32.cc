#include <algorithm>
#include <vector>

#include "os/process.h"
#include "os/sys_error.h"
#include "os/win32_api.h"
#include "os/windows_command_line.h"
#include "util/mutex.h"

namespace murn {

struct ChildProcess::Impl {
  HANDLE read = nullptr;     // read end of the output pipe
  HANDLE process = nullptr;  // kept until destruction, so TerminateProcess never hits a reused id

  ~Impl() {
    if (read) CloseHandle(read);
    if (process) CloseHandle(process);
  }
};

namespace {

// Handles are made inheritable only for the moment of one CreateProcessW, and every start names
// its handles in PROC_THREAD_ATTRIBUTE_HANDLE_LIST. Starts are also serialized, so that even where
// the list is not honoured no start can pick up the pipe end meant for another.
Mutex startMu;

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) CloseHandle(h);
  }
  HANDLE release() { return std::exchange(h, nullptr); }
};

HANDLE openNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                     nullptr);
}

struct StartOptions {
  HANDLE in = nullptr;
  HANDLE out = nullptr;  // also standard error
  bool hidden = false;
  bool suspended = false;  // started with its first thread held, for joining the job first
};

// CreateProcessW with exactly the standard handles inherited. The caller closes the thread handle
// it gets back in `pi`.
Status createProcess(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, const StartOptions& o, PROCESS_INFORMATION& pi) {
  if (program.empty() || program.find('"') != std::string::npos)
    return std::unexpected(sysError(ERROR_INVALID_NAME));
  auto cmd = u16(windowsCommandLine(program, args));
  auto dir = u16(workDir);
  if (!cmd || !dir) return std::unexpected(sysError(ERROR_INVALID_PARAMETER));

  HANDLE handles[2] = {o.in, o.out};
  DWORD count = o.in == o.out ? 1 : 2;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> buf(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::unexpected(lastSysError());
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                 count * sizeof(HANDLE), nullptr, nullptr)) {
    Error e = lastSysError();
    DeleteProcThreadAttributeList(list);
    return std::unexpected(e);
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = o.in;
  si.StartupInfo.hStdOutput = o.out;
  si.StartupInfo.hStdError = o.out;
  si.lpAttributeList = list;
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
  if (o.suspended) flags |= CREATE_SUSPENDED;
  if (o.hidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }
  BOOL ok = CreateProcessW(nullptr, cmd->data(), nullptr, nullptr, TRUE, flags, nullptr,
                           workDir.empty() ? nullptr : dir->c_str(), &si.StartupInfo, &pi);
  Error e = ok ? Error{} : lastSysError();
  DeleteProcThreadAttributeList(list);
  if (!ok) return std::unexpected(e);
  return {};
}

// The job that every supervised child joins. Its only handle is this process's, and it kills its
// processes when that handle closes: when the program ends in any way, a crash or the task manager
// included, no core is left running on the proxy port. Made once; null when the system refuses.
HANDLE childJob() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (!j) return HANDLE(nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &info, sizeof info)) {
      CloseHandle(j);
      return HANDLE(nullptr);
    }
    return j;
  }();
  return job;
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::string& workDir) {
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, nullptr, 0)) return std::unexpected(lastSysError());
  Handle readEnd(rd), writeEnd(wr);
  Handle nul(openNul(GENERIC_READ));
  if (!nul.h) return std::unexpected(lastSysError());

  PROCESS_INFORMATION pi{};
  {
    MutexLock lock(startMu);
    if (!SetHandleInformation(writeEnd.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
      return std::unexpected(lastSysError());
    auto started = createProcess(
        program, args, workDir,
        StartOptions{.in = nul.h, .out = writeEnd.h, .hidden = true, .suspended = true}, pi);
    // Closing our copy of the write end now lets read() see the end once the child is gone.
    CloseHandle(writeEnd.release());
    TRY(started);
  }
  // Joining may fail where the system does not allow it; the child then runs on its own.
  if (HANDLE job = childJob()) (void)AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  auto impl = std::make_shared<Impl>();
  impl->read = readEnd.release();
  impl->process = pi.hProcess;
  return ChildProcess(std::move(impl));
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

size_t ChildProcess::read(char* buf, size_t n) {
  if (!impl_ || n == 0) return 0;
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (!ReadFile(impl_->read, buf, want, &got, nullptr)) return 0;
  return got;
}

Result<int> ChildProcess::wait() {
  if (!impl_) return std::unexpected(sysError(ERROR_INVALID_HANDLE));
  if (WaitForSingleObject(impl_->process, INFINITE) == WAIT_FAILED)
    return std::unexpected(lastSysError());
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process, &code)) return std::unexpected(lastSysError());
  return static_cast<int>(code);
}

void ChildProcess::kill() {
  // Fails harmlessly (access denied) once the process has ended.
  if (impl_) TerminateProcess(impl_->process, 1);
}

void ChildProcess::terminate() {
  kill();
}

Status startDetached(const std::string& program, const std::vector<std::string>& args, bool hidden,
                     const std::string& workDir) {
  Handle nul(openNul(GENERIC_READ | GENERIC_WRITE));
  if (!nul.h) return std::unexpected(lastSysError());
  PROCESS_INFORMATION pi{};
  {
    MutexLock lock(startMu);
    auto started = createProcess(program, args, workDir,
                                 StartOptions{.in = nul.h, .out = nul.h, .hidden = hidden}, pi);
    TRY(started);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace murn
