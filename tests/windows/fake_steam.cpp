// A stand-in for the Steam client, built as Steam.exe. Every start appends its arguments (UTF-8,
// separated by blanks) as one line to steam.log beside it. Started without -shutdown it stays
// running as the client does, until `Steam.exe -shutdown` asks it to end. Files beside it change
// its ways: with `ignore-shutdown` the client does not end when asked, with `hang-shutdown`
// `Steam.exe -shutdown` never ends and asks nothing (either way both have to be killed), with
// `hold-config` the client keeps config\config.vdf open, sharing it for reading only.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace {

// One name for every fake client: the end-to-end test runs one at a time.
const wchar_t* const shutdown_event = L"zel-select-fake-steam-shutdown";
// A client that a failed test leaves behind ends by itself.
constexpr DWORD longest_run_ms = 5 * 60 * 1000;

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring own_directory()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/"));
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void log_line(const std::wstring& directory, const std::string& line)
{
    const HANDLE log =
        CreateFileW((directory + L"\\steam.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(log);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring directory = own_directory();
    std::string arguments;
    for (int index = 1; index < argc; ++index)
        arguments += (index > 1 ? " " : "") + utf8(argv[index]);

    if (argc == 2 && std::wstring(argv[1]) == L"-shutdown") {
        log_line(directory, arguments);
        if (exists(directory + L"\\hang-shutdown"))
            Sleep(longest_run_ms);
        if (const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, shutdown_event)) {
            SetEvent(event);
            CloseHandle(event);
        }
        return 0;
    }

    // Ready before the log says so: whoever waits for the line may ask it to shut down at once.
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, shutdown_event);
    HANDLE config = INVALID_HANDLE_VALUE;
    if (exists(directory + L"\\hold-config"))
        config = CreateFileW((directory + L"\\config\\config.vdf").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    log_line(directory, arguments);
    if (exists(directory + L"\\ignore-shutdown"))
        Sleep(longest_run_ms);
    else
        WaitForSingleObject(event, longest_run_ms);
    if (config != INVALID_HANDLE_VALUE)
        CloseHandle(config);
    CloseHandle(event);
    return 0;
}
