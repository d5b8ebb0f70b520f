#include "window/window_handoff.h"

#include "files/windows_api.h"

#include <QWidget>
#include <QWinEventNotifier>

#include <sddl.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A window run answers at once; a person started the later run and waits for it.
constexpr milliseconds request_patience{1000};

class owned_handle {
public:
    explicit owned_handle(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~owned_handle()
    {
        if (handle_)
            CloseHandle(handle_);
    }
    owned_handle(const owned_handle&) = delete;
    owned_handle& operator=(const owned_handle&) = delete;
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HANDLE handle_;
};

/// This user's security identifier as text ("S-1-5-21-..."); "" when the system does not say.
std::wstring user_sid()
{
    HANDLE token_handle = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_handle))
        return {};
    owned_handle token(token_handle);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return {};
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

/// The name of `directory`'s pipe: after the user and the folder as the file system knows it
/// (its volume and file index, whatever path names it); "" when there can be none.
std::wstring pipe_name(const std::string& directory, const std::wstring& sid)
{
    owned_handle folder(CreateFileW(std::filesystem::u8path(directory).wstring().c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!folder || sid.empty() || !GetFileInformationByHandle(folder.get(), &information))
        return {};
    std::wostringstream name;
    name << L"\\\\.\\pipe\\zel-select-window-" << sid << L'-' << std::hex << information.dwVolumeSerialNumber << L'-'
         << ((static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow);
    return name.str();
}

/// Waits for the overlapped operation `pending` on `pipe` for up to `patience`, and cancels it
/// when that passes; the bytes it moved, or nothing when it failed or was cancelled.
std::optional<DWORD> finish(HANDLE pipe, OVERLAPPED& pending, milliseconds patience)
{
    DWORD moved = 0;
    if (WaitForSingleObject(pending.hEvent, static_cast<DWORD>(patience.count())) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, &pending, &moved, TRUE);
        return std::nullopt;
    }
    if (!GetOverlappedResult(pipe, &pending, &moved, FALSE))
        return std::nullopt;
    return moved;
}

/// A line from the pipe (opened for overlapped use) without its line feed, read within
/// `patience`; nothing when none came.
std::optional<std::string> read_line(HANDLE pipe, milliseconds patience)
{
    owned_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return std::nullopt;
    const auto deadline = steady_clock::now() + patience;
    std::string line;
    while (line.size() < 64) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        OVERLAPPED pending{};
        pending.hEvent = event.get();
        char character = 0;
        DWORD count = 0;
        if (!ReadFile(pipe, &character, 1, &count, &pending)) {
            if (GetLastError() != ERROR_IO_PENDING)
                return std::nullopt;
            const auto moved = finish(pipe, pending, left);
            if (!moved)
                return std::nullopt;
            count = *moved;
        }
        if (count == 0)
            return std::nullopt;
        if (character == '\n')
            return line;
        line += character;
    }
    return std::nullopt;
}

/// Writes `text` whole into the pipe (opened for overlapped use); false when it cannot.
bool write_text(HANDLE pipe, const std::string& text)
{
    owned_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return false;
    OVERLAPPED pending{};
    pending.hEvent = event.get();
    DWORD count = 0;
    if (!WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &count, &pending)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        const auto moved = finish(pipe, pending, request_patience);
        if (!moved)
            return false;
        count = *moved;
    }
    return count == text.size();
}

/// The pipes this process listens on: the first instance of a name is the only one.
std::set<std::wstring>& pipes_in_use()
{
    static std::set<std::wstring> names;
    return names;
}

class pipe_listener : public window_session::answering {
public:
    pipe_listener(HANDLE pipe, std::wstring name, std::function<void()> come_forward)
        : pipe_(pipe), name_(std::move(name)), come_forward_(std::move(come_forward)),
          connected_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), notifier_(connected_.get())
    {
        QObject::connect(&notifier_, &QWinEventNotifier::activated, [this] { answer(); });
        pipes_in_use().insert(name_);
        wait_for_client();
    }
    ~pipe_listener() override
    {
        notifier_.setEnabled(false);
        CancelIo(pipe_.get());
        DWORD ignored = 0;
        GetOverlappedResult(pipe_.get(), &pending_, &ignored, TRUE);
        pipes_in_use().erase(name_);
    }
    pipe_listener(const pipe_listener&) = delete;
    pipe_listener& operator=(const pipe_listener&) = delete;

private:
    void wait_for_client()
    {
        ResetEvent(connected_.get());
        pending_ = {};
        pending_.hEvent = connected_.get();
        if (ConnectNamedPipe(pipe_.get(), &pending_))
            return;
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED)
            SetEvent(connected_.get());
        else if (error != ERROR_IO_PENDING)
            notifier_.setEnabled(false);
    }

    void answer()
    {
        DWORD ignored = 0;
        if (GetOverlappedResult(pipe_.get(), &pending_, &ignored, FALSE) &&
            read_line(pipe_.get(), request_patience) == std::optional<std::string>("raise")) {
            come_forward_();
            // The client reads the answer and closes its end: the disconnection below would
            // throw away an answer not yet read.
            if (write_text(pipe_.get(), "raised\n"))
                read_line(pipe_.get(), request_patience);
        }
        DisconnectNamedPipe(pipe_.get());
        wait_for_client();
    }

    owned_handle pipe_;
    std::wstring name_;
    std::function<void()> come_forward_;
    owned_handle connected_;
    OVERLAPPED pending_{};
    QWinEventNotifier notifier_;
};

/// A visible, enabled top-level window of this thread (a system dialog, say), or nullptr.
HWND shown_window_of_this_thread()
{
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM result) -> BOOL {
            if (!IsWindowVisible(window) || !IsWindowEnabled(window))
                return TRUE;
            *reinterpret_cast<HWND*>(result) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

std::unique_ptr<window_session::answering> listen_for_later_runs(const std::string& directory,
                                                                 std::function<void()> come_forward)
{
    const std::wstring sid = user_sid();
    const std::wstring name = pipe_name(directory, sid);
    if (name.empty() || pipes_in_use().count(name))
        return nullptr;
    // Only this user may open the pipe, and nobody from another computer.
    const std::wstring descriptor_text = L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor_text.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // The first instance: a pipe of that name that someone else made first is not this run's.
    HANDLE pipe = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64, 64, 0, &security);
    LocalFree(descriptor);
    if (pipe == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<pipe_listener>(pipe, name, std::move(come_forward));
}

bool ask_to_come_forward(const std::string& directory, milliseconds patience)
{
    const std::wstring name = pipe_name(directory, user_sid());
    if (name.empty())
        return false;
    const auto open = [&name] {
        // Identification only: the listening run may learn who asks, not act as this user.
        return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    };
    HANDLE opened = open();
    // The one instance is busy with another run's request for a moment.
    if (opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY &&
        WaitNamedPipeW(name.c_str(), static_cast<DWORD>(patience.count())))
        opened = open();
    owned_handle pipe(opened);
    if (!pipe)
        return false;
    // Only the foreground process may give the foreground away, and this run, just started by
    // the person, is it: the listening run then may take it.
    ULONG server = 0;
    if (GetNamedPipeServerProcessId(pipe.get(), &server))
        AllowSetForegroundWindow(server);
    return write_text(pipe.get(), "raise\n") && read_line(pipe.get(), patience) == std::optional<std::string>("raised");
}

void bring_to_front(QWidget* window)
{
    if (window) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        window->activateWindow();
    }
    // A dialog of the system shows above the widgets that opened it.
    HWND shown = window ? GetLastActivePopup(reinterpret_cast<HWND>(window->winId())) : shown_window_of_this_thread();
    if (!shown)
        return;
    if (IsIconic(shown))
        ShowWindow(shown, SW_RESTORE);
    SetForegroundWindow(shown);
}
