#include "process/process.h"

#include "files/windows_text.h"

#include "files/windows_api.h"

#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace process {
namespace {

std::string error_text(DWORD error)
{
    return files::windows::error_text(error);
}

[[noreturn]] void throw_for(DWORD error, const std::string& what)
{
    const std::string text = error_text(error);
    const std::string message = what + ": " + text;
    // OpenProcess answers an ID without a process with ERROR_INVALID_PARAMETER.
    if (error == ERROR_INVALID_PARAMETER) {
        throw process_error(message, process_error::kind::gone, text);
    }
    if (error == ERROR_ACCESS_DENIED) {
        throw process_error(message, process_error::kind::access_denied, text);
    }
    throw process_error(message, process_error::kind::failed, text);
}

using files::windows::narrow;
using files::windows::widen;

struct handle_closer {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using unique_handle = std::unique_ptr<void, handle_closer>;

// The security identifier of the user that `process` runs as, as text (S-1-5-21-...).
std::string user_of(HANDLE process, process_id id)
{
    const std::string what = "cannot read the user of process " + std::to_string(id);
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        throw_for(GetLastError(), what);
    const unique_handle held(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        throw_for(GetLastError(), what);
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text))
        throw_for(GetLastError(), what);
    const std::wstring sid(text);
    LocalFree(text);
    return narrow(sid);
}

unsigned long session_of(process_id id)
{
    DWORD session = 0;
    if (!ProcessIdToSessionId(static_cast<DWORD>(id), &session))
        throw_for(GetLastError(), "cannot read the session of process " + std::to_string(id));
    return session;
}

bool has_ended(HANDLE process)
{
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

wait_result wait_on(HANDLE process, process_id id, std::chrono::milliseconds timeout)
{
    const auto milliseconds = std::clamp<long long>(timeout.count(), 0, INFINITE - 1);
    const DWORD result = WaitForSingleObject(process, static_cast<DWORD>(milliseconds));
    if (result == WAIT_OBJECT_0) {
        return wait_result::ended;
    }
    if (result == WAIT_TIMEOUT) {
        return wait_result::timed_out;
    }
    throw_for(GetLastError(), "cannot wait for process " + std::to_string(id));
}

void terminate(HANDLE process, process_id id)
{
    if (has_ended(process) || TerminateProcess(process, 1)) {
        return;
    }
    const DWORD error = GetLastError();
    // A process that is already ending refuses to be terminated.
    if (!has_ended(process)) {
        throw_for(error, "cannot kill process " + std::to_string(id));
    }
}

// Quotes one argument so that the started program's command-line parser gives it back unchanged.
std::wstring quote(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(character);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

/// The null device, opened so that a started program may inherit it as its standard handles.
unique_handle open_null_device()
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE handle = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw process_error("cannot open NUL: " + error_text(GetLastError()));
    return unique_handle(handle);
}

/// Starts `program`; a detached one runs in a process group of its own, without a console, with
/// the null device as its standard handles and no other handle of ours.
PROCESS_INFORMATION create_process(const std::string& program, const std::vector<std::string>& arguments, bool detached)
{
    const std::wstring application = widen(program);
    const DWORD attributes = GetFileAttributesW(application.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw process_error("cannot run " + program + ": no such file", process_error::kind::not_executable);
    }
    std::wstring command_line = quote(application);
    for (const auto& argument : arguments) {
        command_line += L' ' + quote(widen(argument));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    DWORD flags = 0;
    BOOL inherit = FALSE;
    unique_handle null_device;
    std::vector<char> attribute_storage;
    HANDLE inherited = nullptr;
    if (detached) {
        null_device = open_null_device();
        inherited = null_device.get();
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = inherited;
        startup.StartupInfo.hStdOutput = inherited;
        startup.StartupInfo.hStdError = inherited;
        // Only the null device is handed down, not whatever else of ours is inheritable.
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attribute_storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
            !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited, sizeof inherited,
                                       nullptr, nullptr)) {
            throw process_error("cannot prepare a new process: " + error_text(GetLastError()));
        }
        startup.lpAttributeList = list;
        flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT;
        inherit = TRUE;
    }
    PROCESS_INFORMATION information{};
    const BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, inherit, flags,
                                        nullptr, nullptr, &startup.StartupInfo, &information);
    const DWORD error = started ? 0 : GetLastError();
    if (startup.lpAttributeList != nullptr)
        DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (!started) {
        const std::string message = "cannot run " + program + ": " + error_text(error);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED ||
            error == ERROR_BAD_EXE_FORMAT || error == ERROR_EXE_MACHINE_TYPE_MISMATCH) {
            throw process_error(message, process_error::kind::not_executable);
        }
        throw process_error(message);
    }
    CloseHandle(information.hThread);
    return information;
}

}  // namespace

process_id current_process_id()
{
    return GetCurrentProcessId();
}

process_owner acting_owner(const std::string&)
{
    // Another user's Steam, or one of another session, reads its own files, not these.
    const process_id self = GetCurrentProcessId();
    return {user_of(GetCurrentProcess(), self), session_of(self)};
}

std::vector<process_id> running_processes()
{
    const HANDLE handle = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        throw process_error("cannot list the processes: " + error_text(GetLastError()));
    }
    const unique_handle snapshot(handle);
    std::vector<process_id> ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        ids.push_back(entry.th32ProcessID);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

struct other_process::handle {
    unique_handle process;
    bool may_terminate;
};

void other_process::close_handle::operator()(handle* held) const noexcept
{
    delete held;
}

other_process::other_process(process_id id) : id_(id)
{
    // Terminating needs a right that querying does not: a process we may look at but not end
    // (another user's) is still named, and refuses only the kill.
    constexpr DWORD look = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
    unique_handle process(OpenProcess(look | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id)));
    const bool may_terminate = process != nullptr;
    if (process == nullptr && GetLastError() == ERROR_ACCESS_DENIED)
        process.reset(OpenProcess(look, FALSE, static_cast<DWORD>(id)));
    if (process == nullptr)
        throw_for(GetLastError(), "cannot open process " + std::to_string(id));
    const HANDLE opened = process.get();
    handle_.reset(new handle{std::move(process), may_terminate});
    if (has_ended(opened)) {
        throw process_error("process " + std::to_string(id) + " has ended", process_error::kind::gone);
    }
}

std::string other_process::executable_name() const
{
    if (has_ended(handle_->process.get())) {
        throw process_error("process " + std::to_string(id_) + " has ended", process_error::kind::gone);
    }
    std::wstring path(32768, L'\0');
    auto size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(handle_->process.get(), 0, path.data(), &size)) {
        // Some system processes can be opened but do not tell their image: as good as refused.
        throw process_error("cannot read the name of process " + std::to_string(id_) + ": " +
                                error_text(GetLastError()),
                            process_error::kind::access_denied);
    }
    path.resize(size);
    return narrow(path.substr(path.find_last_of(L"\\/") + 1));
}

process_owner other_process::owner() const
{
    if (has_ended(handle_->process.get())) {
        throw process_error("process " + std::to_string(id_) + " has ended", process_error::kind::gone);
    }
    return {user_of(handle_->process.get(), id_), session_of(id_)};
}

wait_result other_process::wait_for_exit(std::chrono::milliseconds timeout) const
{
    return wait_on(handle_->process.get(), id_, timeout);
}

void other_process::kill() const
{
    if (!handle_->may_terminate && !has_ended(handle_->process.get()))
        throw process_error("cannot kill process " + std::to_string(id_) + ": " + error_text(ERROR_ACCESS_DENIED),
                            process_error::kind::access_denied, error_text(ERROR_ACCESS_DENIED));
    terminate(handle_->process.get(), id_);
}

std::string find_program(const std::string& program)
{
    if (program.find_first_of("/\\") != std::string::npos)
        return program;
    const std::wstring name = widen(program);
    const DWORD size = SearchPathW(nullptr, name.c_str(), L".exe", 0, nullptr, nullptr);
    if (size == 0)
        return {};
    std::wstring found(size, L'\0');
    found.resize(SearchPathW(nullptr, name.c_str(), L".exe", size, found.data(), nullptr));
    return narrow(found);
}

// The acting owner on Windows is always the caller itself (acting_owner): `run_as` asks for no
// change of user.
void start_detached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::optional<process_owner>&)
{
    const auto information = create_process(program, arguments, true);
    CloseHandle(information.hProcess);
}

struct child::handle {
    unique_handle process;
};

void child::close_handle::operator()(handle* held) const noexcept
{
    delete held;
}

child::child(const std::string& program, const std::vector<std::string>& arguments, const std::optional<process_owner>&)
{
    const auto information = create_process(program, arguments, false);
    id_ = information.dwProcessId;
    unique_handle process(information.hProcess);
    handle_.reset(new handle{std::move(process)});
}

wait_result child::wait_for(std::chrono::milliseconds timeout)
{
    return handle_ ? wait_on(handle_->process.get(), id_, timeout) : wait_result::ended;
}

void child::kill()
{
    if (handle_) {
        terminate(handle_->process.get(), id_);
    }
}

}  // namespace process
