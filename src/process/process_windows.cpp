#include "process/process.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

namespace process {
namespace {

std::string error_text(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

[[noreturn]] void throw_for(DWORD error, const std::string& what)
{
    const std::string message = what + ": " + error_text(error);
    // OpenProcess answers an ID without a process with ERROR_INVALID_PARAMETER.
    if (error == ERROR_INVALID_PARAMETER) {
        throw process_error(message, process_error::kind::gone);
    }
    if (error == ERROR_ACCESS_DENIED) {
        throw process_error(message, process_error::kind::access_denied);
    }
    throw process_error(message);
}

std::wstring widen(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    return wide;
}

std::string narrow(const std::wstring& text)
{
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
    return result;
}

struct handle_closer {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using unique_handle = std::unique_ptr<void, handle_closer>;

unique_handle open_process(process_id id, DWORD access, const std::string& what)
{
    const HANDLE handle = OpenProcess(access, FALSE, static_cast<DWORD>(id));
    if (handle == nullptr) {
        throw_for(GetLastError(), what + " process " + std::to_string(id));
    }
    return unique_handle(handle);
}

bool has_ended(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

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
    throw_for(GetLastError(), "can't wait for process " + std::to_string(id));
}

void terminate(HANDLE process, process_id id)
{
    if (has_ended(process) || TerminateProcess(process, 1)) {
        return;
    }
    const DWORD error = GetLastError();
    // A process that is already ending refuses to be terminated.
    if (!has_ended(process)) {
        throw_for(error, "can't kill process " + std::to_string(id));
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

PROCESS_INFORMATION create_process(const std::string& program, const std::vector<std::string>& arguments,
                                   DWORD flags)
{
    const std::wstring application = widen(program);
    const DWORD attributes = GetFileAttributesW(application.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw process_error("can't run " + program + ": no such file", process_error::kind::not_executable);
    }
    std::wstring command_line = quote(application);
    for (const auto& argument : arguments) {
        command_line += L' ' + quote(widen(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information{};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        nullptr, &startup, &information)) {
        const DWORD error = GetLastError();
        const std::string message = "can't run " + program + ": " + error_text(error);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED
            || error == ERROR_BAD_EXE_FORMAT || error == ERROR_EXE_MACHINE_TYPE_MISMATCH) {
            throw process_error(message, process_error::kind::not_executable);
        }
        throw process_error(message);
    }
    CloseHandle(information.hThread);
    return information;
}

}  // namespace

process_id current_process_id() { return GetCurrentProcessId(); }

std::vector<process_id> running_processes()
{
    const HANDLE handle = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        throw process_error("can't list the processes: " + error_text(GetLastError()));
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

std::string executable_name(process_id id)
{
    const auto process = open_process(id, PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, "can't open");
    if (has_ended(process.get())) {
        throw process_error("process " + std::to_string(id) + " has ended", process_error::kind::gone);
    }
    std::wstring path(32768, L'\0');
    auto size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
        // Some system processes can be opened but do not tell their image: as good as refused.
        throw process_error("can't read the name of process " + std::to_string(id) + ": "
                            + error_text(GetLastError()), process_error::kind::access_denied);
    }
    path.resize(size);
    return narrow(path.substr(path.find_last_of(L"\\/") + 1));
}

wait_result wait_for_exit(process_id id, std::chrono::milliseconds timeout)
{
    try {
        const auto process = open_process(id, SYNCHRONIZE, "can't wait for");
        return wait_on(process.get(), id, timeout);
    } catch (const process_error& error) {
        if (error.reason != process_error::kind::gone)
            throw;
        return wait_result::ended;
    }
}

void kill_process(process_id id)
{
    try {
        const auto process = open_process(id, PROCESS_TERMINATE | SYNCHRONIZE, "can't kill");
        terminate(process.get(), id);
    } catch (const process_error& error) {
        if (error.reason != process_error::kind::gone)
            throw;
    }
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

void start_detached(const std::string& program, const std::vector<std::string>& arguments)
{
    const auto information = create_process(program, arguments, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
    CloseHandle(information.hProcess);
}

child::child(const std::string& program, const std::vector<std::string>& arguments)
{
    const auto information = create_process(program, arguments, 0);
    id_ = information.dwProcessId;
    handle_ = information.hProcess;
}

child::~child() { release(); }

child::child(child&& other) noexcept : id_(other.id_), handle_(std::exchange(other.handle_, nullptr)) {}

child& child::operator=(child&& other) noexcept
{
    if (this != &other) {
        release();
        id_ = other.id_;
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void child::release() noexcept
{
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}

process_id child::id() const { return id_; }

wait_result child::wait_for(std::chrono::milliseconds timeout)
{
    return handle_ == nullptr ? wait_result::ended : wait_on(handle_, id_, timeout);
}

void child::kill()
{
    if (handle_ != nullptr) {
        terminate(handle_, id_);
    }
}

}  // namespace process
