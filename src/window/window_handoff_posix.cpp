#include "window/window_handoff.h"

#include <QSocketNotifier>
#include <QWidget>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A window run answers at once; a person started the later run and waits for it.
constexpr milliseconds request_patience{1000};

class socket_descriptor {
public:
    explicit socket_descriptor(int descriptor) : descriptor_(descriptor) {}
    ~socket_descriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    socket_descriptor(const socket_descriptor&) = delete;
    socket_descriptor& operator=(const socket_descriptor&) = delete;
    int get() const { return descriptor_; }
    int release() { return std::exchange(descriptor_, -1); }

private:
    int descriptor_;
};

/// Whether `folder` is a directory (not a link to one) of this user that nobody else may enter.
bool is_private_folder(const std::string& folder)
{
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

/// The user's runtime directory, or a private directory of the user's in /tmp; "" when neither
/// is there and safe (another user made the one in /tmp, say).
std::string endpoint_folder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && runtime[0] == '/' && is_private_folder(runtime))
        return runtime;
    const std::string folder = "/tmp/zel-select-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return is_private_folder(folder) ? folder : std::string();
}

/// The socket address of `directory`'s endpoint, named after the directory's device and inode
/// (which the lock is on too, whatever path names it); nothing when there can be none.
std::optional<sockaddr_un> endpoint_of(const std::string& directory)
{
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0)
        return std::nullopt;
    const std::string folder = endpoint_folder();
    if (folder.empty())
        return std::nullopt;
    std::ostringstream name;
    name << folder << "/zel-select-window-" << std::hex << status.st_dev << '-' << status.st_ino;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = name.str();
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

/// Whether the process at the other end of the connected socket runs as this user.
bool peer_is_this_user(int descriptor)
{
#ifdef SO_PEERCRED
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
#else
    uid_t user = 0;
    gid_t group = 0;
    return ::getpeereid(descriptor, &user, &group) == 0 && user == ::geteuid();
#endif
}

/// A line from the socket without its line feed, read within `patience`; nothing when none came.
std::optional<std::string> read_line(int descriptor, milliseconds patience)
{
    const auto deadline = steady_clock::now() + patience;
    std::string line;
    while (line.size() < 64) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd waiting{descriptor, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char character = 0;
        const ssize_t count = ::recv(descriptor, &character, 1, 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0)
            return std::nullopt;
        if (character == '\n')
            return line;
        line += character;
    }
    return std::nullopt;
}

/// Sends `text` whole; false when the other end has gone. A few bytes fit in any socket buffer.
bool send_text(int descriptor, const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t count = ::send(descriptor, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

/// The endpoints this process listens on: a second listener would take the first one's name.
std::set<std::string>& endpoints_in_use()
{
    static std::set<std::string> names;
    return names;
}

class socket_listener : public window_session::answering {
public:
    socket_listener(int descriptor, std::string path, std::function<void()> come_forward)
        : socket_(descriptor), path_(std::move(path)), come_forward_(std::move(come_forward)),
          notifier_(descriptor, QSocketNotifier::Read)
    {
        struct stat status {};
        if (::lstat(path_.c_str(), &status) == 0) {
            device_ = status.st_dev;
            inode_ = status.st_ino;
        }
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { answer(); });
        endpoints_in_use().insert(path_);
    }
    ~socket_listener() override
    {
        notifier_.setEnabled(false);
        endpoints_in_use().erase(path_);
        // Still this run's socket: a later run replaces it only once it has the lock, which this
        // run lets go after this.
        struct stat status {};
        if (::lstat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_)
            ::unlink(path_.c_str());
    }
    socket_listener(const socket_listener&) = delete;
    socket_listener& operator=(const socket_listener&) = delete;

private:
    void answer()
    {
        socket_descriptor client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (client.get() < 0 || !peer_is_this_user(client.get()))
            return;
        if (read_line(client.get(), request_patience) != std::optional<std::string>("raise"))
            return;
        come_forward_();
        send_text(client.get(), "raised\n");
    }

    socket_descriptor socket_;
    std::string path_;
    std::function<void()> come_forward_;
    QSocketNotifier notifier_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace

std::unique_ptr<window_session::answering> listen_for_later_runs(const std::string& directory,
                                                                 std::function<void()> come_forward)
{
    const auto address = endpoint_of(directory);
    if (!address || endpoints_in_use().count(address->sun_path))
        return nullptr;
    socket_descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        return nullptr;
    // A socket there was left by a run that has ended: this run holds the directory's lock.
    struct stat status {};
    if (::lstat(address->sun_path, &status) == 0 && S_ISSOCK(status.st_mode))
        ::unlink(address->sun_path);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(socket.get(), 8) != 0)
        return nullptr;
    return std::make_unique<socket_listener>(socket.release(), address->sun_path, std::move(come_forward));
}

bool ask_to_come_forward(const std::string& directory, milliseconds patience)
{
    const auto address = endpoint_of(directory);
    if (!address)
        return false;
    socket_descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // A socket that a run left behind when it ended refuses the connection.
    if (socket.get() < 0 || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return false;
    if (!peer_is_this_user(socket.get()) || !send_text(socket.get(), "raise\n"))
        return false;
    return read_line(socket.get(), patience) == std::optional<std::string>("raised");
}

void bring_to_front(QWidget* window)
{
    if (!window)
        return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}
