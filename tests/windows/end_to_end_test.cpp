// zel-select.exe end to end on Windows (under Wine in the test runs): the listing, the edits, the
// source report, the run lock and quitting and starting Steam, in Steam trees below the
// temporary directory with a fake Steam.exe (fake_steam.cpp), and what a console window shows.
// Windows text files end their lines with CR LF, and so does what the program prints.
#include "files/files.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// The pseudo console's declarations (Windows 10 1809); its functions are looked up when used, so
// that the test program still starts on a Windows without them.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000006
#endif
// windows.h first: the other Windows headers need its types.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>
#include <winver.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------- text and files

std::wstring widen(const std::string& utf8)
{
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty())
        return {};
    const int length = static_cast<int>(utf8.size());
    // The first call has no buffer and only returns the number of UTF-16 units needed; the second
    // fills them in. The length is explicit, so no terminating null is counted: "Æ" is 2 bytes and
    // gives 1 unit. Invalid UTF-8 makes both calls return 0, and the result is empty.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), size);
    return wide;
}

std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

/// The text with each line end made CR LF.
std::string crlf(const std::string& text)
{
    // The input must have bare LF line ends: "a\nb" grows from 3 to 4 bytes, but an existing CR LF
    // would become CR CR LF.
    std::string out;
    for (const char character : text) {
        if (character == '\n')
            out += '\r';
        out += character;
    }
    return out;
}

// Binary mode keeps CR LF as it is on disk, which the byte-for-byte comparisons rely on. A file
// that cannot be opened fails the test without ending it, and reads as empty.
std::string read_file(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        ADD_FAILURE() << "cannot read " << file.u8string();
        return {};
    }
    std::ostringstream content;
    // For an empty file this sets the fail bit of `content`, but str() still returns an empty
    // string.
    content << stream.rdbuf();
    return content.str();
}

// Makes missing parent directories, so a test can write config\config.vdf into a bare tree. Binary
// mode writes the line ends exactly as given, and an existing file is replaced.
void write_file(const fs::path& file, const std::string& content)
{
    fs::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << content;
    if (!stream)
        ADD_FAILURE() << "cannot write " << file.u8string();
}

/// The names in `directory`, sorted.
std::vector<std::string> names_in(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().u8string());
    // directory_iterator gives the entries in no defined order; sorting makes the result
    // comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

/// A path that the test's environment names, made absolute.
fs::path environment_path(const char* name)
{
    const char* value = std::getenv(name);
    if (!value) {
        ADD_FAILURE() << name << " is not set";
        return {};
    }
    // The programs are started in other working directories, where a relative path would point
    // somewhere else.
    return fs::absolute(fs::u8path(value));
}

// Asks `ready` every 20 ms until it holds or `patience` is over. The deadline is looked at only
// after a failed attempt, so the condition is asked at least once, and a steady clock keeps
// changes of the system time out of it.
template <typename Condition>
bool eventually(Condition ready, std::chrono::milliseconds patience = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// ---------------------------------------------------------------- processes

struct handle_closer {
    // unique_ptr does not call its deleter for a null pointer, so a failed OpenProcess, which
    // returns null, needs no special case.
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using unique_handle = std::unique_ptr<void, handle_closer>;

/// One argument quoted so that the program's command-line parser gives it back unchanged.
std::wstring quoted(const std::wstring& argument)
{
    // Arguments without blanks or quotes pass as they are. An empty one must be quoted, or it
    // would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    // Length of the run of backslashes just read. They are held back because how many to write
    // depends on what follows them.
    std::size_t backslashes = 0;
    for (const wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        // Windows parsers take backslashes literally except in front of a quote, where each pair
        // stands for one and an odd one escapes the quote. So n of them before a quote become 2n +
        // 1, and before another character they stay n: a plain quote gets 1 backslash, one that
        // follows a backslash gets 3.
        out.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += character;
    }
    out.append(backslashes * 2, L'\\');
    return out + L'"';
}

/// Starts `program` with `arguments` in `directory`, standard input on the null device and
/// standard output and error on `output` and `error` (the null device where null).
unique_handle start(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& directory,
                    HANDLE output = nullptr, HANDLE error = nullptr)
{
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const unique_handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                                                nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device.get();
    startup.hStdOutput = output ? output : null_device.get();
    startup.hStdError = error ? error : null_device.get();
    std::wstring command = quoted(program.wstring());
    for (const auto& argument : arguments)
        command += L' ' + quoted(widen(argument));
    PROCESS_INFORMATION started{};
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(),
                           &startup, &started))
            break;
        const DWORD failure = GetLastError();
        // Wine says 1359 where the new process ended inside Wine's own start, before any of
        // the program ran (seen now and then on a busy machine): once more, and said.
        if (failure == ERROR_INTERNAL_ERROR && attempt == 1) {
            std::cerr << "Wine could not start " << program.u8string() << " (error 1359): once more\n";
            continue;
        }
        ADD_FAILURE() << "cannot start " << program.u8string() << ": error " << failure;
        return nullptr;
    }
    CloseHandle(started.hThread);
    return unique_handle(started.hProcess);
}

/// Whether the process has ended, waiting up to `patience` for it.
bool has_ended(HANDLE process, std::chrono::milliseconds patience = 0ms)
{
    // A patience of 0 ms only asks and returns at once. A timeout and a failed wait both count as
    // not ended.
    return WaitForSingleObject(process, static_cast<DWORD>(patience.count())) == WAIT_OBJECT_0;
}

// Use it after has_ended(): for a process that still runs, Windows reports the placeholder
// STILL_ACTIVE (259) instead of a real code.
DWORD exit_code(HANDLE process)
{
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

/// The running processes whose file name is Steam.exe in any letter case, with their image paths.
std::vector<std::pair<DWORD, fs::path>> steam_processes()
{
    std::vector<std::pair<DWORD, fs::path>> found;
    const unique_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        // Compares ordinally, independent of the locale, ignoring letter case (the TRUE); a length
        // of -1 means that the string ends at its null.
        if (CompareStringOrdinal(entry.szExeFile, -1, L"steam.exe", -1, TRUE) != CSTR_EQUAL)
            continue;
        // A process that has ended since the snapshot, or that may not be opened, gives no path
        // and is left out of the result.
        const unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        std::wstring image(32768, L'\0');
        // Goes in as the size of the buffer and comes back as the length of the path without its
        // null; hence the substr below.
        auto size = static_cast<DWORD>(image.size());
        if (process && QueryFullProcessImageNameW(process.get(), 0, image.data(), &size))
            found.emplace_back(entry.th32ProcessID, fs::path(image.substr(0, size)));
    }
    return found;
}

/// Every running process, one line each: ID, parent ID and file name; said when a test finds a
/// process it did not expect.
std::string process_list()
{
    std::ostringstream list;
    const unique_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        list << "  " << entry.th32ProcessID << " (from " << entry.th32ParentProcessID << ") "
             << fs::path(entry.szExeFile).u8string() << "\n";
    return list.str();
}

/// Whether `file` lies below `directory`.
bool is_below(const fs::path& file, const fs::path& directory)
{
    // Works on the text of the paths without touching the disk. C:\t\1\Steam.exe relative to
    // C:\t\1 is Steam.exe and lies below; relative to C:\t\2 it is ..\1\Steam.exe and does not.
    // Paths on different drives give an empty result, which counts as outside.
    const auto relative = file.lexically_normal().lexically_relative(directory.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

/// Kills every Steam.exe that runs from below `directory`: the fakes a test started itself.
void end_fake_steams(const fs::path& directory)
{
    for (const auto& [id, image] : steam_processes()) {
        // Keeps a Steam that belongs to the user, or to another tree, out of reach of the kill
        // below.
        if (!is_below(image, directory))
            continue;
        const unique_handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        // TerminateProcess returns before the process is gone, and its Steam.exe cannot be deleted
        // until then, so wait for the end. Exit code 99 differs from the 0 and 1 that the quitting
        // tests look for.
        if (process && TerminateProcess(process.get(), 99))
            has_ended(process.get(), 5s);
    }
}

/// Reads a pipe to its end on a thread of its own. The thread outlives its reader where a
/// process that was not meant to keeps the pipe open: the test then fails at once instead of
/// waiting for ctest's time limit.
class pipe_reader {
public:
    explicit pipe_reader(HANDLE pipe) : read_(std::make_shared<state>())
    {
        std::thread([read = read_, pipe] {
            char buffer[65536];
            DWORD count = 0;
            while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
                const std::lock_guard<std::mutex> lock(read->mutex);
                read->text.append(buffer, count);
            }
            CloseHandle(pipe);
            const std::lock_guard<std::mutex> lock(read->mutex);
            read->ended = true;
            read->changed.notify_all();
        }).detach();
    }

    /// Whether the pipe was read to its end within `patience`.
    bool wait_for(std::chrono::milliseconds patience) const
    {
        std::unique_lock<std::mutex> lock(read_->mutex);
        return read_->changed.wait_for(lock, patience, [this] { return read_->ended; });
    }
    /// What came through the pipe so far.
    std::string text() const
    {
        const std::lock_guard<std::mutex> lock(read_->mutex);
        return read_->text;
    }

private:
    struct state {
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
        std::string text;
    };
    std::shared_ptr<state> read_;
};

struct run_result {
    // Stays 0 when the program could not be started; the failure that start() records is then what
    // marks the test.
    DWORD status = 0;
    std::string out;
    std::string err;
};

// ---------------------------------------------------------------- Steam trees

/// Sets an environment variable of this process (and so of the programs it starts) for as long
/// as it lives.
class environment_variable {
public:
    // Keeps the pointer and not a copy of the name, so the name must outlive the object; the
    // callers pass string literals.
    environment_variable(const wchar_t* name, const std::wstring& value) : name_(name)
    {
        // Without a buffer the call returns the size including the null, and 0 when the variable
        // is not set. A variable that is set but empty gives 1, so `had_` tells the two apart.
        const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        if (size > 0) {
            old_.resize(size);
            // With a buffer the call returns the length without the null, and the resize cuts it
            // off: for C:\x the sizes are 5 and then 4.
            old_.resize(GetEnvironmentVariableW(name, old_.data(), size));
            had_ = true;
        }
        SetEnvironmentVariableW(name, value.c_str());
    }
    // A null value removes the variable, so one that was not set before is unset again. Objects
    // for the same name must end in reverse order of creation, as locals do, to bring back the
    // first value.
    ~environment_variable() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }
    environment_variable(const environment_variable&) = delete;
    environment_variable& operator=(const environment_variable&) = delete;

private:
    const wchar_t* name_;
    std::wstring old_;
    bool had_ = false;
};

const fs::path& temporary_root()
{
    // Below the temporary directory, one directory for the whole run: a fake Steam that a test
    // leaves behind is found there, and no other Steam.exe is ever touched.
    static const fs::path root = [] {
        // create_directory() returns false when the directory is already there, so the loop draws
        // another number until this process has made one itself. The static runs this once, and
        // every later call gets the same root.
        std::random_device random;
        for (;;) {
            auto candidate = fs::temp_directory_path() / ("zel-e2e-" + std::to_string(random()));
            if (fs::create_directory(candidate))
                return candidate;
        }
    }();
    return root;
}

/// Runs `program` with `arguments` in the working directory `directory`; fails the test when it
/// does not end within a minute, or when anything it started still holds its output open
/// afterwards.
run_result run_program(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& directory)
{
    run_result result;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherited, 0) || !CreatePipe(&err_read, &err_write, &inherited, 0)) {
        ADD_FAILURE() << "cannot make pipes";
        return result;
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    const unique_handle process = start(program, arguments, directory, out_write, err_write);
    CloseHandle(out_write);
    CloseHandle(err_write);
    const pipe_reader out(out_read);
    const pipe_reader err(err_read);
    if (process) {
        if (!has_ended(process.get(), 60s)) {
            ADD_FAILURE() << "zel-select did not end within 60 s";
            TerminateProcess(process.get(), 255);
            has_ended(process.get(), 10s);
        }
        result.status = exit_code(process.get());
    }
    if (!out.wait_for(10s) || !err.wait_for(10s)) {
        ADD_FAILURE() << "a program that zel-select started holds its output open; zel-select was "
                      << (process ? GetProcessId(process.get()) : 0) << ", the processes:\n"
                      << process_list();
        end_fake_steams(temporary_root());
        out.wait_for(5s);
        err.wait_for(5s);
    }
    result.out = out.text();
    result.err = err.text();
    return result;
}

/// Runs zel-select.exe in `directory`, which is also its files' folder: a folder named
/// zel-select, made the program's folder in %APPDATA%.
run_result run_zel(const fs::path& directory, const std::vector<std::string>& arguments)
{
    // The program appends zel-select to %APPDATA% itself, so `directory` can be its files' folder
    // only if it bears that name and its parent is %APPDATA%.
    EXPECT_EQ(directory.filename(), "zel-select") << "%APPDATA%\\zel-select cannot be " << directory.u8string();
    // Needs a name: an unnamed temporary would put the old value back before the program starts.
    // This one lasts until run_program() has returned.
    const environment_variable application_data(L"APPDATA", directory.parent_path().wstring());
    return run_program(environment_path("ZEL_SELECT"), arguments, directory);
}

// ---------------------------------------------------------------- a console window

/// A console window of the test's own, whose screen the test reads back cell by cell: a pseudo
/// console (no display needed), held open by a command interpreter that waits on a pipe, and
/// attached to this process so that the programs it starts write to it.
class console_window {
public:
    static constexpr SHORT width = 120;
    static constexpr SHORT height = 40;

    console_window()
    {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        create_ = reinterpret_cast<decltype(&CreatePseudoConsole)>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "CreatePseudoConsole")));
        close_ = reinterpret_cast<decltype(&ClosePseudoConsole)>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "ClosePseudoConsole")));
        if (!create_ || !close_)
            return;
        HANDLE input_read = nullptr;
        HANDLE output_write = nullptr;
        if (!CreatePipe(&input_read, &input_, nullptr, 0) || !CreatePipe(&output_, &output_write, nullptr, 0)) {
            ADD_FAILURE() << "cannot make pipes";
            return;
        }
        // The console holds its own handles to the pipes' other ends.
        const unique_handle console_input(input_read);
        const unique_handle console_output(output_write);
        if (FAILED(create_(COORD{width, height}, input_read, output_write, 0, &console_))) {
            ADD_FAILURE() << "cannot make a pseudo console";
            return;
        }
        // The console sends what it shows down this pipe too, and stalls when nobody reads it.
        std::thread([pipe = output_] {
            char buffer[4096];
            DWORD count = 0;
            while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
            }
        }).swap(reader_);
        start_holder();
        if (!holder_)
            return;
        FreeConsole();
        // The holder is attached to the console once it has started.
        if (!eventually([&] { return AttachConsole(GetProcessId(holder_.get())) != FALSE; })) {
            ADD_FAILURE() << "cannot attach to the pseudo console: error " << GetLastError();
            return;
        }
        attached_ = true;
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        screen_.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, OPEN_EXISTING, 0, nullptr));
        if (screen_.get() == INVALID_HANDLE_VALUE) {
            screen_.release();
            ADD_FAILURE() << "cannot open the console's screen: error " << GetLastError();
        }
    }

    ~console_window()
    {
        screen_.reset();
        if (attached_)
            FreeConsole();
        if (holder_hold_)
            CloseHandle(holder_hold_);
        if (holder_ && !has_ended(holder_.get(), 10s))
            TerminateProcess(holder_.get(), 255);
        if (console_)
            close_(console_);
        if (input_)
            CloseHandle(input_);
        if (reader_.joinable())
            reader_.join();
        if (output_)
            CloseHandle(output_);
    }

    console_window(const console_window&) = delete;
    console_window& operator=(const console_window&) = delete;

    /// Whether this Windows has pseudo consoles (Windows 10 1809 and later, Wine 5 and later).
    bool available() const { return create_ && close_; }

    /// The console's screen buffer, inheritable: standard output and error of a program started.
    HANDLE screen() const { return screen_.get(); }

    /// The lines on the screen, in UTF-8, without the blanks that fill each to the width, up to
    /// the last line that holds anything.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> shown;
        for (SHORT row = 0; row < height; ++row) {
            std::wstring cells(static_cast<std::size_t>(width), L'\0');
            DWORD read = 0;
            if (!ReadConsoleOutputCharacterW(screen(), cells.data(), static_cast<DWORD>(width), COORD{0, row}, &read)) {
                ADD_FAILURE() << "cannot read the console's screen: error " << GetLastError();
                break;
            }
            cells.resize(read);
            cells.erase(cells.find_last_not_of(L' ') + 1);
            shown.push_back(narrow(cells));
        }
        while (!shown.empty() && shown.back().empty())
            shown.pop_back();
        return shown;
    }

private:
    /// cmd.exe reading commands from a pipe that this object holds open: it stays until the pipe
    /// closes, attached to the pseudo console, writing nothing to it.
    void start_holder()
    {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        HANDLE commands = nullptr;
        if (!CreatePipe(&commands, &holder_hold_, &inherited, 0)) {
            ADD_FAILURE() << "cannot make a pipe";
            return;
        }
        SetHandleInformation(holder_hold_, HANDLE_FLAG_INHERIT, 0);
        const unique_handle null_device(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    &inherited, OPEN_EXISTING, 0, nullptr));
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<char> attributes(size);
        const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            ADD_FAILURE() << "cannot make a list of process attributes: error " << GetLastError();
            CloseHandle(commands);
            return;
        }
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = commands;
        startup.StartupInfo.hStdOutput = null_device.get();
        startup.StartupInfo.hStdError = null_device.get();
        startup.lpAttributeList = list;
        std::wstring system(MAX_PATH, L'\0');
        system.resize(GetSystemDirectoryW(system.data(), MAX_PATH));
        const fs::path interpreter = fs::path(system) / L"cmd.exe";
        std::wstring command = quoted(interpreter.wstring()) + L" /q";
        PROCESS_INFORMATION started{};
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console_, sizeof console_, nullptr,
                                       nullptr) ||
            !CreateProcessW(interpreter.c_str(), command.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                            nullptr, nullptr, &startup.StartupInfo, &started)) {
            ADD_FAILURE() << "cannot start " << interpreter.u8string() << " on the pseudo console: error "
                          << GetLastError();
        } else {
            CloseHandle(started.hThread);
            holder_.reset(started.hProcess);
        }
        DeleteProcThreadAttributeList(list);
        CloseHandle(commands);
    }

    decltype(&CreatePseudoConsole) create_ = nullptr;
    decltype(&ClosePseudoConsole) close_ = nullptr;
    HPCON console_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    std::thread reader_;
    HANDLE holder_hold_ = nullptr;
    unique_handle holder_;
    bool attached_ = false;
    unique_handle screen_;
};

/// Runs zel-select.exe as run_zel does, with standard output and standard error on the
/// console's screen; returns its exit status.
DWORD run_zel_on_console(const fs::path& directory, const std::vector<std::string>& arguments,
                         const console_window& console)
{
    const environment_variable application_data(L"APPDATA", directory.parent_path().wstring());
    const unique_handle process =
        start(environment_path("ZEL_SELECT"), arguments, directory, console.screen(), console.screen());
    if (!process)
        return 255;
    if (!has_ended(process.get(), 60s)) {
        ADD_FAILURE() << "zel-select did not end within 60 s";
        TerminateProcess(process.get(), 255);
        has_ended(process.get(), 10s);
    }
    return exit_code(process.get());
}

/// A Steam installation for one test, below the temporary root:
///   <steam>\Steam.exe          the fake Steam, which logs its arguments to <steam>\steam.log
///   <steam>\config\config.vdf
///   <steam>\<tools>\zel-select the program's files and working directory (%APPDATA% is
///                             <steam>\<tools>; the default steampath ..\.. finds Steam)
class steam_tree {
public:
    explicit steam_tree(const std::string& steam_name = "Steam", const std::string& tools_name = "tools")
        : root_(make_root()), steam_(root_ / fs::u8path(steam_name)),
          work_(steam_ / fs::u8path(tools_name) / "zel-select")
    {
        // Makes the Steam folder on the way, as a parent of work_, so that the copy below has a
        // place to go.
        fs::create_directories(work_);
        fs::copy_file(environment_path("ZEL_FAKE_STEAM"), exe());
    }
    ~steam_tree()
    {
        // The fakes go first, because Windows does not delete the file of a running program. This
        // also ends a Steam that a test leaves running, as the one with -S does.
        end_fake_steams(root_);
        std::error_code error;
        // The error_code form does not throw on a file that cannot be deleted, which matters in a
        // destructor. What remains is tried again in TearDownTestSuite().
        fs::remove_all(root_, error);
    }
    steam_tree(const steam_tree&) = delete;
    steam_tree& operator=(const steam_tree&) = delete;

    const fs::path& steam() const { return steam_; }
    const fs::path& work() const { return work_; }
    fs::path exe() const { return steam_ / "Steam.exe"; }
    fs::path config() const { return steam_ / "config" / "config.vdf"; }
    fs::path disabled() const { return work_ / "zel-disabled.vdf"; }
    fs::path settings() const { return work_ / "zel-settings.json"; }
    /// What the fake Steam logged: one line of arguments per start.
    std::string log() const { return fs::exists(steam_ / "steam.log") ? read_file(steam_ / "steam.log") : ""; }

    run_result run(const std::vector<std::string>& arguments) const { return run_zel(work_, arguments); }

    /// Starts Steam.exe (or `program`) as the running client and waits until it is ready.
    unique_handle start_client(const fs::path& program = {}) const
    {
        // Compares sizes and not just existence, so that an earlier start in the same tree does
        // not count. A start without arguments still logs an empty line, which makes the file grow
        // by one byte.
        const auto logged_before = log().size();
        // Started directly and not through zel-select, with its output on the null device; the
        // caller holds the process handle and can ask whether and how it ended.
        unique_handle client = start(program.empty() ? exe() : program, {}, steam_);
        EXPECT_TRUE(eventually([&] { return log().size() > logged_before; })) << "the fake Steam did not start";
        return client;
    }

private:
    static fs::path make_root()
    {
        static int count = 0;
        // The counter gives each tree of the run a new directory, 1, 2 and so on, so a leftover of
        // one test is not found by the next.
        const auto root = temporary_root() / std::to_string(++count);
        fs::create_directories(root);
        return root;
    }

    // The order of these three matters: the constructor builds steam_ from root_ and work_ from
    // steam_, and members are initialised in the order of their declaration.
    fs::path root_;
    fs::path steam_;
    fs::path work_;
};

struct device {
    std::string uid;
    long long timeused = 0;
};

// Every field is derived from the share, so an entry mixed up with another shows in the
// comparison: 101 gets "Computer of 101" and the token "710142". Tabs and line ends are part of
// what the tests compare.
std::string device_entry(const device& share)
{
    return "\t\t\"" + share.uid + "\"\n\t\t{\n\t\t\t\"timeused\"\t\t\"" + std::to_string(share.timeused) +
           "\"\n\t\t\t\"description\"\t\t\"Computer of " + share.uid + "\"\n\t\t\t\"tokenid\"\t\t\"7" + share.uid +
           "42\"\n\t\t}\n";
}

/// A Steam config.vdf with these shares and lender names, lines ended with LF.
std::string config_lf(const std::vector<device>& devices,
                      const std::vector<std::pair<std::string, std::string>>& lenders)
{
    // The Software block has nothing to do with shares. It is there to show, in the byte
    // comparisons, that an edit leaves the rest of the file alone.
    std::string text =
        "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
        "\t\t\t\t\"AutoUpdateWindowEnabled\"\t\t\"0\"\n\t\t\t}\n\t\t}\n\t}\n\t\"AuthorizedDevice\"\n\t{\n";
    for (const auto& share : devices)
        text += device_entry(share);
    text += "\t}\n\t\"AuthorizedLender\"\n\t{\n";
    for (const auto& [uid, name] : lenders)
        text += "\t\t\"" + uid + "\"\t\t\"" + name + "\"\n";
    return text + "\t}\n}\n";
}

/// A zel-disabled.vdf with these shares, lines ended with LF.
std::string disabled_lf(const std::vector<device>& devices)
{
    std::string text = "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n";
    for (const auto& share : devices)
        text += device_entry(share);
    return text + "\t}\n}\n";
}

// One block for each package ID in a user's localconfig.vdf; the source report learns from it
// which lender owns which packages.
std::string localconfig_lf(const std::vector<std::string>& licences)
{
    std::string text = "\"UserLocalConfigStore\"\n{\n\t\"Licenses\"\n\t{\n";
    for (const auto& package : licences)
        text += "\t\t\"" + package + "\"\n\t\t{\n\t\t\t\"TimeCreated\"\t\t\"1500000000\"\n\t\t}\n";
    return text + "\t}\n}\n";
}

/// The shares of a list of lender IDs such as "101 202": each used at its ID times 1000 seconds.
std::vector<device> devices_of(const std::string& ids)
{
    std::vector<device> devices;
    std::istringstream words(ids);
    // Splits at blanks; an empty string gives no shares. "101" becomes a last use at 101000 s,
    // listed as Jan 2 04:03:20 1970, so each share can be told by its time as well.
    for (std::string uid; words >> uid;)
        devices.push_back({uid, std::stoll(uid) * 1000});
    return devices;
}

// Four lenders named by Steam.
const std::vector<std::pair<std::string, std::string>> lenders = {
    {"101", "A"}, {"202", "B"}, {"303", "C"}, {"404", "D"}};

// The two lines above every listing; the tests add the expected rows and compare the whole output,
// blanks included.
const std::string header = "Shares:\r\n  stat pri   lender name      lender ID   last use\r\n";

/// The settings file that a first run writes on Windows.
const std::string default_settings =
    crlf("{\n    \"autoquit\": false,\n    \"autorestart\": false,\n    \"autostart\": false,\n"
         "    \"namecache\": {\n        \"content\": {},\n        \"fallback\": {},\n        \"time\": 0\n    },\n"
         "    \"order\": [],\n    \"steampath\": \"..\\\\..\",\n    \"steampath2\": \"..\\\\..\"\n}");

class EndToEnd : public ::testing::Test {
protected:
    // Runs before each test; a skip here keeps the test's body from running. A fake that an
    // earlier test left below the root is no reason to skip.
    void SetUp() override
    {
        // Listings show times in UTC: Windows' C library reads the zone from TZ.
        SetEnvironmentVariableW(L"TZ", L"UTC");
        // zel-select shuts down every Steam.exe it finds: never one that is not this test's.
        for (const auto& [id, image] : steam_processes())
            if (!is_below(image, temporary_root()))
                GTEST_SKIP() << "a Steam that is not the test's runs here: " << image.u8string();
    }

    // Runs once for each suite, so also for SteamProcess, which inherits it. make_root() creates
    // missing parents, and so brings the root back for a suite that follows.
    static void TearDownTestSuite()
    {
        std::error_code error;
        fs::remove_all(temporary_root(), error);
    }
};

// What -Q says on standard error while it quits a Steam that ends when asked.
const std::string asking_to_quit =
    "zel-select: asking Steam to quit; waiting up to 10 s for the shutdown command, then up to 10 s for Steam\r\n";
// The complete standard error of a run in which Steam ends when asked, apart from what -S adds.
const std::string asked_and_quit = asking_to_quit + "zel-select: Steam has quit\r\n";

// ---------------------------------------------------------------- the programs' files

TEST_F(EndToEnd, both_programs_carry_the_icon_and_version_information)
{
    for (const char* name : {"ZEL_SELECT", "ZEL_SELECT_WINDOW"}) {
        SCOPED_TRACE(name);
        const fs::path program = environment_path(name);
        // Explorer and the taskbar show the first icon of the file.
        EXPECT_GE(ExtractIconExW(program.c_str(), -1, nullptr, nullptr, 0), 1u);
        const DWORD size = GetFileVersionInfoSizeW(program.c_str(), nullptr);
        ASSERT_GT(size, 0u) << "no version information";
        std::vector<char> information(size);
        ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, information.data()));
        // Copies one text field out of the version data. The block's name in the path must match
        // the one in the program exactly; a field that is not found gives an empty string, which
        // fails the comparison.
        const auto text = [&](const wchar_t* field) {
            wchar_t* value = nullptr;
            UINT length = 0;
            const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
            if (!VerQueryValueW(information.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
                return std::wstring();
            // `value` points into `information` and `length` counts the null, which is cut off.
            // The test for 0 keeps the subtraction from wrapping around.
            return std::wstring(value, length > 0 ? length - 1 : 0);
        };
        EXPECT_TRUE(text(L"ProductName") == L"zel-select");
        // When ZEL_VERSION is not set the check fails, and the null pointer does not reach
        // widen().
        const char* version = std::getenv("ZEL_VERSION");
        EXPECT_TRUE(version && text(L"ProductVersion") == widen(version));
        EXPECT_TRUE(text(L"OriginalFilename") == program.filename().wstring());
    }
}

/// The application manifest that Windows reads from `program` when it starts it, as a
/// resource (RT_MANIFEST 1): empty when there is none.
std::string application_manifest(const fs::path& program)
{
    const HMODULE module =
        LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        ADD_FAILURE() << "cannot load " << program.u8string() << " as data: error " << GetLastError();
        return {};
    }
    std::string manifest;
    if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */))
        if (const HGLOBAL loaded = LoadResource(module, found))
            manifest.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    FreeLibrary(module);
    return manifest;
}

/// The start tags of the elements `name` in `xml`.
std::vector<std::string> start_tags(const std::string& xml, const std::string& name)
{
    std::vector<std::string> found;
    for (std::size_t at = xml.find("<" + name); at != std::string::npos; at = xml.find("<" + name, at + 1))
        if (std::string(" \r\n>/").find(xml[at + 1 + name.size()]) != std::string::npos)
            found.push_back(xml.substr(at, xml.find('>', at) - at + 1));
    return found;
}

/// The value of the attribute `name` in the start tag `tag`; "(none)" when it has none.
std::string attribute(const std::string& tag, const std::string& name)
{
    for (std::size_t at = tag.find(name + "=\""); at != std::string::npos; at = tag.find(name + "=\"", at + 1))
        if (std::string(" \r\n").find(tag[at - 1]) != std::string::npos) {
            const std::size_t start = at + name.size() + 2;
            return tag.substr(start, tag.find('"', start) - start);
        }
    return "(none)";
}

/// A setting of a manifest's windowsSettings as Windows reads it from the activation context made
/// of the manifest.
std::wstring manifest_setting(HANDLE context, const wchar_t* name_space, const wchar_t* name)
{
    wchar_t value[128] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context, name_space, name, value, std::size(value), &written))
        return L"(not read: error " + std::to_wstring(GetLastError()) + L")";
    return value;
}

TEST_F(EndToEnd, both_programs_carry_the_application_manifest)
{
    for (const char* name : {"ZEL_SELECT", "ZEL_SELECT_WINDOW"}) {
        SCOPED_TRACE(name);
        const fs::path program = environment_path(name);
        const std::string manifest = application_manifest(program);
        ASSERT_FALSE(manifest.empty()) << "no RT_MANIFEST 1 resource";
        // Windows 7, 8, 8.1 and 10 (and 11).
        std::vector<std::string> systems;
        for (const auto& tag : start_tags(manifest, "supportedOS"))
            systems.push_back(attribute(tag, "Id"));
        EXPECT_EQ(systems, (std::vector<std::string>{
                               "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                               "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}));
        const auto identities = start_tags(manifest, "assemblyIdentity");
        EXPECT_TRUE(std::any_of(identities.begin(), identities.end(), [](const std::string& identity) {
            return attribute(identity, "name") == "Microsoft.Windows.Common-Controls" &&
                   attribute(identity, "version") == "6.0.0.0" &&
                   attribute(identity, "publicKeyToken") == "6595b64144ccf1df";
        })) << manifest;

        // Windows makes the activation context it starts the program in, which fails on a manifest
        // that is not well-formed or whose dependency it cannot find, and reads the settings only
        // in their own XML namespaces.
        ACTCTXW request = {};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        const std::wstring source = program.wstring();
        request.lpSource = source.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(1);
        const HANDLE context = CreateActCtxW(&request);
        ASSERT_NE(context, INVALID_HANDLE_VALUE) << "Windows cannot use the manifest: error " << GetLastError();
        const auto setting = [&](const wchar_t* year, const wchar_t* setting_name) {
            const std::wstring name_space =
                std::wstring(L"http://schemas.microsoft.com/SMI/") + year + L"/WindowsSettings";
            return narrow(manifest_setting(context, name_space.c_str(), setting_name));
        };
        EXPECT_EQ(setting(L"2005", L"dpiAware"), "true/pm");
        EXPECT_EQ(setting(L"2016", L"dpiAwareness"), "PerMonitorV2, PerMonitor");
        EXPECT_EQ(setting(L"2019", L"activeCodePage"), "UTF-8");
        ReleaseActCtx(context);
    }
}

// ---------------------------------------------------------------- finding Steam and listing

TEST_F(EndToEnd, first_run_without_steam_creates_the_settings_and_names_steam_exe)
{
    steam_tree tree;
    // Only the program is taken away: the folder that the default steampath leads to still exists,
    // so the search fails on Steam.exe itself.
    fs::remove(tree.exe());
    const auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 1u);
    // The places looked at, the settings' first; -l opens no window to choose the folder in.
    const std::string steampath_line =
        "Looked for Steam.exe in:\r\n  " + tree.steam().u8string() + " (\"steampath\" in the settings file)\r\n";
    // rfind with position 0 matches only at the very start, so this is a test for a prefix: the
    // result is 0 or npos.
    EXPECT_EQ(result.out.rfind("Can't find " + (tree.steam() / "Steam.exe").u8string() + "\r\n" + steampath_line, 0),
              0u)
        << result.out;
    const std::string last_lines = "You might need to edit " + (tree.work() / "zel-settings.json").u8string() +
                                   " to point to the steam directory: set \"steampath\" to the folder that holds "
                                   "Steam.exe, for example \"steampath\": \"C:/Games/Steam\" or \"steampath\": "
                                   "\"C:\\\\Games\\\\Steam\"\r\n"
                                   "or start zel-select -g to choose the folder in its window\r\n";
    // Without this check a shorter output would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(result.out.size(), last_lines.size());
    EXPECT_EQ(result.out.substr(result.out.size() - last_lines.size()), last_lines);
    // The places between the first and the last lines depend on the machine's Program Files
    // folders, so this part is checked only loosely.
    EXPECT_NE(result.out.find("Steam\r\n"), std::string::npos) << "%ProgramFiles(x86)%\\Steam: " << result.out;
    EXPECT_EQ(result.err, "");
    // The run ended with status 1 and still left a complete settings file, the one that its
    // message tells the user to edit.
    EXPECT_EQ(read_file(tree.settings()), default_settings);
}

TEST_F(EndToEnd, config_in_the_steam_directory_or_its_steam_subdirectory_is_listed)
{
    // Share 20202 has no entry among the lenders and is listed as Unknown Lender; its time of 0
    // shows as the start of 1970.
    const std::string config = crlf(config_lf({{"101", 1700000000}, {"20202", 0}}, {{"101", "Lender A"}}));
    const std::string listing = header + "  on     1   Lender A               101   Tue Nov 14 22:13:20 2023\r\n"
                                         "  on     2   Unknown Lender       20202   Thu Jan  1 00:00:00 1970\r\n";
    {
        steam_tree tree;
        write_file(tree.config(), config);
        const auto result = tree.run({"-l"});
        EXPECT_EQ(result.status, 0u) << result.err;
        EXPECT_EQ(result.out, listing);
        EXPECT_EQ(read_file(tree.config()), config);
        EXPECT_NE(read_file(tree.settings()).find("\"steampath2\": \"..\\\\..\"\r\n"), std::string::npos);
    }
    {
        steam_tree tree;
        // Here config.vdf lies one level deeper, in Steam\steam\config. The run must find it and
        // record that folder as steampath2.
        write_file(tree.steam() / "steam" / "config" / "config.vdf", config);
        const auto result = tree.run({"-l"});
        EXPECT_EQ(result.status, 0u) << result.err;
        EXPECT_EQ(result.out, listing);
        EXPECT_NE(read_file(tree.settings()).find("\"steampath2\": \"..\\\\..\\\\steam\"\r\n"), std::string::npos)
            << read_file(tree.settings());
    }
}

TEST_F(EndToEnd, files_are_kept_in_appdata_from_any_folder_unless_a_settings_file_lies_beside_the_program)
{
    steam_tree tree;
    write_file(tree.config(), crlf(config_lf(devices_of("101 202"), lenders)));
    // Started from another folder, which holds a stray settings file and no Steam two levels up,
    // with %APPDATA%\zel-select not made yet.
    const fs::path elsewhere = tree.steam().parent_path() / "somewhere" / "else";
    write_file(elsewhere / "zel-settings.json", "{\"steampath\": \"C:/nowhere\"}");
    // With the folder gone, the run has to make it below %APPDATA% before it can write its files.
    fs::remove_all(tree.work());
    {
        const environment_variable application_data(L"APPDATA", tree.work().parent_path().wstring());
        // Calls run_program() directly, since run_zel() accepts only a working directory named
        // zel-select.
        const auto result = run_program(environment_path("ZEL_SELECT"), {"-d", "202"}, elsewhere);
        EXPECT_EQ(result.status, 0u) << result.out << result.err;
    }
    // The default steampath in the new file shows that the stray settings in the working folder
    // were not taken over.
    EXPECT_NE(read_file(tree.settings()).find("\"steampath\": \"..\\\\..\""), std::string::npos);
    EXPECT_NE(read_file(tree.disabled()).find("\"202\""), std::string::npos);
    EXPECT_EQ(read_file(elsewhere / "zel-settings.json"), "{\"steampath\": \"C:/nowhere\"}");
    EXPECT_FALSE(fs::exists(elsewhere / "zel-disabled.vdf"));

    // A copy of the program in a folder with a settings file keeps its files there, whatever
    // %APPDATA% and the working folder are: the disabled share above is not its own.
    const fs::path portable = tree.steam() / "tools" / "portable";
    // Two levels below the Steam folder, like the usual zel-select folder, so the default ..\.. in
    // its settings leads to the same Steam.
    fs::create_directories(portable);
    fs::copy_file(environment_path("ZEL_SELECT"), portable / "zel-select.exe");
    write_file(portable / "zel-settings.json", default_settings);
    const fs::path other_data = tree.steam().parent_path() / "other-appdata";
    // Points to a folder that does not exist. If the program used %APPDATA% here it would have to
    // make it, which the check further down would notice.
    const environment_variable application_data(L"APPDATA", other_data.wstring());
    const auto result = run_program(portable / "zel-select.exe", {"-d", "101"}, elsewhere);
    EXPECT_EQ(result.status, 0u) << result.out << result.err;
    EXPECT_NE(read_file(portable / "zel-disabled.vdf").find("\"101\""), std::string::npos);
    EXPECT_EQ(read_file(portable / "zel-disabled.vdf").find("\"202\""), std::string::npos);
    EXPECT_FALSE(fs::exists(other_data));
    EXPECT_FALSE(fs::exists(elsewhere / "zel-disabled.vdf"));
}

// Opens the key for reading only and changes nothing. Any failure counts as absent, so also a key
// that may not be read.
bool registry_key_exists(HKEY root, const wchar_t* key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

/// Steam's registration as the current user's (SteamPath), removed again when it goes.
class steam_registration {
public:
    // Looked up in the initialiser list, before the body writes: RegSetKeyValueW creates missing
    // keys, and afterwards it could not be told whether the Valve key had been there.
    explicit steam_registration(const std::wstring& steam_path)
        : created_valve_(!registry_key_exists(HKEY_CURRENT_USER, valve))
    {
        // The size is in bytes and includes the null: a path of 8 characters takes 18 bytes.
        EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, steam, L"SteamPath", REG_SZ, steam_path.c_str(),
                                  static_cast<DWORD>((steam_path.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // Removes the Valve key only when this object created it, and otherwise just the Steam key
    // below it. This takes for granted that no Steam key was there before, which the test checks
    // first.
    ~steam_registration() { RegDeleteTreeW(HKEY_CURRENT_USER, created_valve_ ? valve : steam); }
    steam_registration(const steam_registration&) = delete;
    steam_registration& operator=(const steam_registration&) = delete;

    static constexpr const wchar_t* valve = L"Software\\Valve";
    static constexpr const wchar_t* steam = L"Software\\Valve\\Steam";

private:
    bool created_valve_;
};

TEST_F(EndToEnd, steam_elsewhere_is_found_where_it_is_registered_or_in_program_files)
{
    // Must come before any steam_registration: its constructor would overwrite a real SteamPath
    // and its destructor would delete the key.
    if (registry_key_exists(HKEY_CURRENT_USER, steam_registration::steam) ||
        registry_key_exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam"))
        GTEST_SKIP() << "a Steam is registered here";
    // Each run starts where Steam is not two levels up, with no settings file yet.
    const auto run_elsewhere = [](const steam_tree& tree, const std::string& name) {
        // Two levels above this directory lies only `name`, which has no Steam.exe, so the default
        // steampath fails and the program has to search.
        const fs::path directory = tree.steam().parent_path() / name / "tools" / "zel-select";
        fs::create_directories(directory);
        auto result = run_zel(directory, {"-l"});
        EXPECT_EQ(result.status, 0u) << result.err;
        EXPECT_EQ(result.out, header + "  on     1   A                      101   Fri Jan  2 04:03:20 1970\r\n");
        return std::make_pair(result.err, (directory / "zel-settings.json").u8string());
    };
    steam_tree installed;
    write_file(installed.config(), crlf(config_lf(devices_of("101"), lenders)));
    {
        // The tree's folder is called Steam, so its parent can play the part of Program Files
        // (x86).
        const environment_variable program_files(L"ProgramFiles(x86)", installed.steam().parent_path().wstring());
        const auto [message, settings] = run_elsewhere(installed, "one");
        EXPECT_EQ(message,
                  "zel-select: found Steam in " + installed.steam().u8string() + "; saved in " + settings + "\r\n");
    }
    // The registration comes first; Steam writes its path with forward slashes.
    steam_tree registered;
    write_file(registered.config(), crlf(config_lf(devices_of("101"), lenders)));
    const steam_registration registration(registered.steam().generic_wstring());
    // Now both places hold a Steam, and only the order of the search decides which is named. The
    // registered path has forward slashes, but the message must show it with backslashes.
    const environment_variable program_files(L"ProgramFiles(x86)", installed.steam().parent_path().wstring());
    const auto [message, settings] = run_elsewhere(registered, "two");
    EXPECT_EQ(message,
              "zel-select: found Steam in " + registered.steam().u8string() + "; saved in " + settings + "\r\n");
}

TEST_F(EndToEnd, last_use_times_beyond_the_years_of_windows_local_time_are_listed)
{
    // Windows' local time covers 1970 to 3000 only.
    steam_tree tree;
    // One day before 1970, the last second of the year 3000 and the second after it, so each limit
    // is crossed by one share.
    write_file(tree.config(), crlf(config_lf({{"1", -86400}, {"2", 32535215999}, {"3", 32535216000}}, {})));
    const auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(result.out, header + "  on     1   Unknown Lender           1   Wed Dec 31 00:00:00 1969\r\n"
                                   "  on     2   Unknown Lender           2   Wed Dec 31 23:59:59 3000\r\n"
                                   "  on     3   Unknown Lender           3   Thu Jan  1 00:00:00 3001\r\n");
}

// ---------------------------------------------------------------- edits

struct edit_case {
    // All arguments of one run; the program gets them together, not one after the other.
    std::vector<std::string> arguments;
    std::string enabled;   // lender IDs of config.vdf, in file order
    std::string disabled;  // lender IDs of zel-disabled.vdf, in file order
};

/// Runs each edit on fresh files whose lines end with `line_end` and checks both files' bytes:
/// the entries move whole, in priority order, and every line keeps its file's line end.
void check_edits(const std::vector<edit_case>& cases, const std::string& start_enabled,
                 const std::string& start_disabled, bool crlf_files)
{
    const auto text = [crlf_files](const std::string& lf) { return crlf_files ? crlf(lf) : lf; };
    for (const auto& test : cases) {
        std::string arguments;
        for (const auto& argument : test.arguments)
            arguments += argument + " ";
        SCOPED_TRACE(arguments);
        // A new tree for each case, so every case starts from the same two files, whatever the one
        // before it did.
        steam_tree tree;
        write_file(tree.config(), text(config_lf(devices_of(start_enabled), lenders)));
        write_file(tree.disabled(), text(disabled_lf(devices_of(start_disabled))));
        const auto result = tree.run(test.arguments);
        EXPECT_EQ(result.status, 0u) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(tree.config()), text(config_lf(devices_of(test.enabled), lenders)));
        EXPECT_EQ(read_file(tree.disabled()), text(disabled_lf(devices_of(test.disabled))));
        // No temporary or backup file may be left beside config.vdf after an edit.
        EXPECT_EQ(names_in(tree.config().parent_path()), std::vector<std::string>{"config.vdf"});
    }
}

TEST_F(EndToEnd, edits_of_files_with_crlf_line_ends)
{
    // Shares that are already enabled stay as they are, and a share named by both -d and -e ends
    // disabled. -H puts the named ones first and -L last, in the order given, and repeated options
    // add up: -H D -L B -H C -L A gives D C, then B A, so 404 303 202 101.
    check_edits({{{"-e", "A", "B"}, "101 202 303 404", ""},
                 {{"-d", "A", "-e", "A"}, "202 303 404", "101"},
                 {{"-E", "-d", "C"}, "101 202 404", "303"},
                 {{"-D", "-e", "B"}, "202", "101 303 404"},
                 {{"-H", "C", "B"}, "303 202 101 404", ""},
                 {{"-L", "A", "B"}, "303 404 101 202", ""},
                 {{"-H", "D", "-L", "B", "-H", "C", "-L", "A"}, "404 303 202 101", ""},
                 {{"-H", "B", "-d", "B"}, "101 303 404", "202"}},
                "101 202 303 404", "", true);
    // Enabled shares return to their place by priority and not at the end of the file: -E gives
    // 101 202 303 404 again.
    check_edits({{{"-e", "D"}, "101 404", "202 303"}, {{"-E"}, "101 202 303 404", ""}}, "101", "202 303 404", true);
}

TEST_F(EndToEnd, edits_keep_lf_line_ends_and_a_new_disabled_file_has_crlf)
{
    check_edits({{{"-d", "B", "-H", "C"}, "303 101 404", "202"}}, "101 202 303 404", "", false);

    steam_tree tree;
    const std::string config = config_lf(devices_of("101 202"), lenders);
    write_file(tree.config(), config);
    // No zel-disabled.vdf exists yet, so the run must make one. The unknown name is reported on
    // standard output only; the status stays 0 and the edit of A is still made.
    const auto result = tree.run({"-d", "A", "-e", "nobody"});
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(result.out, "Error: can't find nobody\r\n" + header +
                              "  off    1   A                      101   Fri Jan  2 04:03:20 1970\r\n"
                              "  on     2   B                      202   Sat Jan  3 08:06:40 1970\r\n");
    EXPECT_EQ(read_file(tree.config()), config_lf(devices_of("202"), lenders));
    // The new file starts as Windows text; the entry moved into it keeps its own LF lines.
    EXPECT_EQ(read_file(tree.disabled()), "\"InstallConfigStore\"\r\n{\r\n\t\"AuthorizedDevice\"\r\n\t{\r\n" +
                                              device_entry({"101", 101000}) + "\t}\r\n}\r\n");
}

TEST_F(EndToEnd, a_share_file_that_is_a_directory_is_named_as_one)
{
    // Windows refuses to open a directory as a file, with the words of a refused access.
    steam_tree tree;
    write_file(tree.config(), config_lf(devices_of("101 202"), lenders));
    // Takes the very path where the program expects its file, and a listing is enough to run into
    // it.
    fs::create_directory(tree.disabled());
    const auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 1u);
    EXPECT_NE(result.err.find("zel-disabled.vdf: it is a directory"), std::string::npos) << result.err;
}

TEST_F(EndToEnd, a_run_waits_for_the_lock_of_another_and_then_gives_up_changing_nothing)
{
    steam_tree tree;
    const std::string config = crlf(config_lf(devices_of("101 202"), lenders));
    write_file(tree.config(), config);
    // A first run makes zel-disabled.vdf, so that there is something to compare with after the
    // refused edit.
    ASSERT_EQ(tree.run({"-l"}).status, 0u);
    const std::string disabled = read_file(tree.disabled());
    files::directory_lock lock;
    // Held by the test's own process until the end of the test, so the run cannot get it. The run
    // has to give up within the 60 s that run_program() allows.
    ASSERT_TRUE(lock.acquire(tree.work().u8string(), 0ms));
    const auto result = tree.run({"-d", "A"});
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.err, "zel-select: error: another zel-select run, perhaps its window, holds these files (" +
                              tree.work().u8string() + "); try again when it has ended\r\n");
    EXPECT_EQ(read_file(tree.config()), config);
    EXPECT_EQ(read_file(tree.disabled()), disabled);
}

// ---------------------------------------------------------------- the source report

TEST_F(EndToEnd, source_report_of_the_demo_tree)
{
    // The folder names are those of the demo tree, so its files can be copied to the same places.
    steam_tree tree("Steam", "tools");
    const fs::path demo = environment_path("ZEL_SOURCE_DIR") / "examples" / "demo" / "Steam";
    fs::copy(demo / "steam", tree.steam() / "steam", fs::copy_options::recursive);
    fs::copy_file(demo / "tools" / "zel-select" / "zel-disabled.vdf", tree.disabled());
    const auto result = tree.run({"-f", "220"});
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(result.err, "");
    // For one app there is no blank line in front. Disabled shares are listed too, marked off.
    EXPECT_EQ(result.out, "sources for app 220 (Half-Life 2):\r\n"
                          " package     38:\r\n"
                          "  on     2   Grace             11235813   \r\n"
                          " package    469:\r\n"
                          "  on     1   Ada               48151623   \r\n"
                          "  off    4   Edsger            27182818   \r\n");
}

TEST_F(EndToEnd, source_report_from_real_caches_and_cache_errors_with_windows_paths)
{
    const fs::path data = environment_path("ZEL_TEST_DATA") / "binvdf";
    const std::string lender = "  on     1   Lender A               101   \r\n";
    // Each row pairs two cache files with the report expected from them. App 219 is unknown with
    // the first pair and has a name with the second.
    const struct {
        const char* packages;
        const char* apps;
        std::string expected;
    } layouts[] = {
        {"packageinfo_v39.vdf", "appinfo_v27.vdf",
         "\r\nsources for app 90 (Half-Life Dedicated Server):\r\n package      0:\r\n" + lender +
             "\r\nsources for app 70 (Half-Life):\r\n none\r\n\r\nunknown app 219\r\n"},
        {"packageinfo_v40.vdf", "appinfo_v29.vdf",
         "\r\nsources for app 90 (Half-Life Dedicated Server):\r\n package      0:\r\n" + lender +
             "\r\nsources for app 70 (Half-Life):\r\n none\r\n\r\nsources for app 219 (Half-Life 2: Demo):\r\n"
             " package      0:\r\n" +
             lender},
    };
    steam_tree tree;
    write_file(tree.config(), crlf(config_lf(devices_of("101"), {{"101", "Lender A"}})));
    // The folder below userdata bears the lender's ID, and so ties these two packages to share
    // 101. Only package 0 turns up in the report.
    write_file(tree.steam() / "userdata" / "101" / "config" / "localconfig.vdf", crlf(localconfig_lf({"0", "17250"})));
    const fs::path caches = tree.steam() / "appcache";
    fs::create_directories(caches);
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.packages);
        // The second pass finds the first one's files in place, and without overwrite_existing the
        // copy would fail.
        fs::copy_file(data / layout.packages, caches / "packageinfo.vdf", fs::copy_options::overwrite_existing);
        fs::copy_file(data / layout.apps, caches / "appinfo.vdf", fs::copy_options::overwrite_existing);
        const auto result = tree.run({"-f", "90", "70", "219"});
        EXPECT_EQ(result.status, 0u) << result.err;
        EXPECT_EQ(result.out, layout.expected);
    }

    // The hash starts at offset 12 and a SHA-1 has 20 bytes, so it would need 32 bytes; the file
    // is cut after 30.
    write_file(caches / "packageinfo.vdf", read_file(data / "packageinfo_v39.vdf").substr(0, 30));
    auto result = tree.run({"-f", "90"});
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.err, "zel-select: error: ..\\..\\appcache\\packageinfo.vdf: at offset 12: file ends inside "
                          "the SHA-1 of package 0\r\n");
    // Puts a whole package file back, so that the next error can only come from the missing
    // appinfo.vdf.
    fs::copy_file(data / "packageinfo_v39.vdf", caches / "packageinfo.vdf", fs::copy_options::overwrite_existing);
    fs::remove(caches / "appinfo.vdf");
    result = tree.run({"-f", "90"});
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.err,
              "zel-select: error: ..\\..\\appcache\\appinfo.vdf: cannot open: No such file or directory\r\n");
}

// ---------------------------------------------------------------- quitting and starting Steam

class SteamProcess : public EndToEnd {
protected:
    // The members below have their initialisers and are ready before this body runs, so the files
    // can be written here. Each test gets a new object, and with it a new tree.
    SteamProcess()
    {
        write_file(tree.config(), config);
        write_file(tree.disabled(), disabled);
    }

    const std::string config = crlf(config_lf(devices_of("101 202"), lenders));
    const std::string disabled = crlf(disabled_lf({}));
    // The edit -d A makes of these.
    const std::string edited_config = crlf(config_lf(devices_of("202"), lenders));
    // A disabled entry is moved whole, so the expected text is built from the same devices as the
    // original.
    const std::string edited_disabled = crlf(disabled_lf(devices_of("101")));
    steam_tree tree;
};

TEST_F(SteamProcess, quit_ends_the_running_steam_through_shutdown_before_the_edit)
{
    // The client keeps config.vdf open as long as it runs: the edit can only be written after it ended.
    write_file(tree.steam() / "hold-config", "");
    const auto client = tree.start_client();
    const auto result = tree.run({"-Q", "-d", "A"});
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(result.err, asked_and_quit);
    // The empty line is the start of the client, which has no arguments; the second line is the
    // start with which zel-select asks it to quit.
    EXPECT_EQ(tree.log(), "\n-shutdown\n");
    EXPECT_TRUE(has_ended(client.get()));
    EXPECT_EQ(exit_code(client.get()), 0u) << "ended by itself, not killed";
    EXPECT_EQ(read_file(tree.config()), edited_config);
    EXPECT_EQ(read_file(tree.disabled()), edited_disabled);
}

TEST_F(SteamProcess, a_steam_that_does_not_end_when_asked_is_killed)
{
    // A client that ignores -shutdown, then a -shutdown that never returns: each is killed in time,
    // and which wait ran out is said.
    const std::pair<const char*, std::string> cases[] = {
        {"ignore-shutdown", "zel-select: Steam did not quit within 10 s after the shutdown command; it was ended\r\n"},
        {"hang-shutdown", "zel-select: the shutdown command did not return within 10 s; Steam was ended\r\n"},
    };
    for (const auto& [marker, ending] : cases) {
        SCOPED_TRACE(marker);
        write_file(tree.config(), config);
        write_file(tree.disabled(), disabled);
        fs::remove(tree.steam() / "steam.log");
        write_file(tree.steam() / marker, "");
        const auto client = tree.start_client();
        const auto result = tree.run({"-Q", "-d", "A"});
        EXPECT_EQ(result.status, 0u) << result.err;
        EXPECT_EQ(tree.log(), "\n-shutdown\n");
        EXPECT_TRUE(has_ended(client.get()));
        EXPECT_EQ(exit_code(client.get()), 1u) << "killed";
        EXPECT_EQ(result.err, asking_to_quit + ending);
        EXPECT_TRUE(steam_processes().empty()) << "the shutdown command is left running";
        EXPECT_EQ(read_file(tree.config()), edited_config);
        fs::remove(tree.steam() / marker);
    }
}

TEST_F(SteamProcess, start_leaves_steam_running_detached_after_the_run)
{
    const auto result = tree.run({"-l", "-S"});
    EXPECT_EQ(result.status, 0u) << result.err;
    // The new Steam writes its log in its own time, perhaps after zel-select has ended, so the log
    // is asked for repeatedly.
    EXPECT_TRUE(eventually([&] { return tree.log() == "\n"; })) << tree.log();
    // Still running on its own once zel-select has ended (and holding none of its output).
    const auto running = steam_processes();
    ASSERT_EQ(running.size(), 1u);
    // Asks whether both paths lead to the same file, so a different spelling of the path does not
    // matter.
    EXPECT_TRUE(fs::equivalent(running[0].second, tree.exe())) << running[0].second.u8string();
}

TEST_F(SteamProcess, restart_starts_steam_only_when_the_run_ended_it)
{
    // No client runs yet. The edit is made all the same, which leaves A disabled for the second
    // half.
    auto result = tree.run({"-Q", "-R", "-d", "A"});
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(tree.log(), "") << "Steam was not running: not started either";

    const auto client = tree.start_client();
    result = tree.run({"-Q", "-R", "-e", "A"});
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_TRUE(has_ended(client.get()));
    // Three starts: the client, the shutdown command and the restarted Steam. The last one logs on
    // its own, so the test waits for its line.
    EXPECT_TRUE(eventually([&] { return tree.log() == "\n-shutdown\n\n"; })) << tree.log();
    // Enabling A again puts it back in front of B, so the file is the original one to the byte.
    EXPECT_EQ(read_file(tree.config()), config);
}

TEST_F(SteamProcess, an_edit_while_steam_runs_warns)
{
    const auto client = tree.start_client();
    const auto result = tree.run({"-d", "A"});
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(result.err, "zel-select: warning: Steam is running and may undo this edit when it exits; quit Steam "
                          "first with -Q\r\n");
    // Without -Q the running Steam is left alone; the warning neither stops the edit nor changes
    // the status.
    EXPECT_FALSE(has_ended(client.get()));
    EXPECT_EQ(read_file(tree.config()), edited_config);
}

TEST_F(SteamProcess, config_held_open_by_steam_is_named_as_the_cause)
{
    write_file(tree.steam() / "hold-config", "");
    const auto client = tree.start_client();
    // Without -Q nothing makes the client let go of config.vdf, so replacing the file fails.
    const auto result = tree.run({"-d", "A"});
    EXPECT_EQ(result.status, 1u);
    EXPECT_NE(result.err.find("another program (Steam?) has it open; quit Steam first (-Q)"), std::string::npos)
        << result.err;
}

TEST_F(SteamProcess, config_held_open_by_steam_fails_the_edit_and_the_next_run_finishes_it)
{
    write_file(tree.steam() / "hold-config", "");
    auto client = tree.start_client();
    auto result = tree.run({"-d", "A"});
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.err.rfind("zel-select: warning: Steam is running", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("zel-select: error: cannot replace ..\\..\\config\\config.vdf"), std::string::npos)
        << result.err;
    // The failed edit has left config.vdf whole, with its old content.
    EXPECT_EQ(read_file(tree.config()), config);

    // Ending the client releases config.vdf. The wait is needed, as the next run could otherwise
    // still find the file held.
    TerminateProcess(client.get(), 99);
    ASSERT_TRUE(has_ended(client.get(), 5s));
    // A mere listing completes the interrupted edit: afterwards both files are as if -d A had
    // succeeded, so the share is neither lost nor in both files.
    result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(read_file(tree.config()), edited_config);
    EXPECT_EQ(read_file(tree.disabled()), edited_disabled);
    EXPECT_EQ(names_in(tree.config().parent_path()), std::vector<std::string>{"config.vdf"});
}

TEST_F(EndToEnd, steam_installed_as_lower_case_steam_exe_is_quit_too)
{
    steam_tree tree;
    write_file(tree.config(), crlf(config_lf(devices_of("101"), lenders)));
    // Steam's installer names the program steam.exe; Windows file names ignore letter case. (A
    // rename that changes letter case only would leave Wine's file as it was.)
    fs::remove(tree.exe());
    fs::copy_file(environment_path("ZEL_FAKE_STEAM"), tree.steam() / "steam.exe");
    // start_client() runs exe() by default, so the path in lower case is passed to make the
    // process bear that name.
    const auto client = tree.start_client(tree.steam() / "steam.exe");
    const auto result = tree.run({"-Q", "-d", "A"});
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(result.err, asked_and_quit);
    EXPECT_EQ(tree.log(), "\n-shutdown\n");
    EXPECT_TRUE(has_ended(client.get()));
}

// ---------------------------------------------------------------- names and paths beyond ASCII

TEST_F(EndToEnd, non_ascii_steam_path_working_directory_and_lender_name)
{
    // Both names go through u8path, so the literals have to be UTF-8. The run's working directory
    // and %APPDATA% then hold such characters too.
    steam_tree tree("Spïl Æ", "sëlect Ω");
    const fs::path fake = tree.steam() / "fake.exe";
    // Hides Steam.exe for one run, so that the program has to print the non-ASCII path in its
    // message.
    fs::rename(tree.exe(), fake);
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.out.rfind("Can't find " + (tree.steam() / "Steam.exe").u8string() + "\r\n", 0), 0u) << result.out;
    fs::rename(fake, tree.exe());

    const std::vector<std::pair<std::string, std::string>> names = {{"101", "Græce Ω"}, {"202", "Ådå"}};
    const std::string config = crlf(config_lf(devices_of("101 202"), names));
    write_file(tree.config(), config);
    write_file(tree.steam() / "hold-config", "");
    const auto client = tree.start_client();

    // The name has a blank as well, so it passes through widen() and quoted() on its way to the
    // program. -S starts Steam again after -Q has ended it.
    result = tree.run({"-Q", "-S", "-d", "Græce Ω"});
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(result.err, asked_and_quit + "zel-select: Steam started\r\n");
    // The columns are padded by characters and not by bytes: "Græce Ω" has 7 characters in 9
    // bytes, and the IDs still line up.
    EXPECT_EQ(result.out, header + "  off    1   Græce Ω                101   Fri Jan  2 04:03:20 1970\r\n"
                                   "  on     2   Ådå                    202   Sat Jan  3 08:06:40 1970\r\n");
    EXPECT_EQ(read_file(tree.config()), crlf(config_lf(devices_of("202"), names)));
    EXPECT_EQ(read_file(tree.disabled()), crlf(disabled_lf(devices_of("101"))));
    // The settings file holds the name as JSON escapes: æ is U+00E6 and Ω is U+03A9, so the file
    // itself needs only ASCII for it.
    EXPECT_NE(read_file(tree.settings()).find("\"101\": \"Gr\\u00e6ce \\u03a9\""), std::string::npos);
    EXPECT_TRUE(has_ended(client.get()));
    EXPECT_TRUE(eventually([&] { return tree.log() == "\n-shutdown\n\n"; })) << tree.log();
}

TEST_F(EndToEnd, names_in_a_console_window_show_in_their_own_letters_and_columns)
{
    steam_tree tree;
    const std::vector<std::pair<std::string, std::string>> names = {{"101", "Ελένη"}, {"202", "Zoë"}};
    write_file(tree.config(), crlf(config_lf(devices_of("101 202"), names)));
    const console_window console;
    if (!console.available())
        GTEST_SKIP() << "this Windows has no pseudo console";
    ASSERT_NE(console.screen(), nullptr);
    // A code page that holds no Greek letter, as many users' consoles have.
    ASSERT_TRUE(SetConsoleOutputCP(437));
    EXPECT_EQ(run_zel_on_console(tree.work(), {"-l"}, console), 0u);
    // Standard error too: a command-line error that names an unknown option.
    EXPECT_EQ(run_zel_on_console(tree.work(), {"--Ωmega"}, console), 2u);
    EXPECT_EQ(GetConsoleOutputCP(), 437u) << "the user's code page changed";
    const std::vector<std::string> lines = console.lines();
    const std::vector<std::string> listing = {
        "Shares:",
        "  stat pri   lender name      lender ID   last use",
        "  on     1   Ελένη                  101   Fri Jan  2 04:03:20 1970",
        "  on     2   Zoë                    202   Sat Jan  3 08:06:40 1970",
    };
    ASSERT_GT(lines.size(), listing.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + listing.size()), listing);
    EXPECT_EQ(lines.back(), "zel-select: error: unrecognized arguments: --Ωmega");
}

}  // namespace
