// The file layer: reading whole files and blocks of them, the file-replacement unit and the
// directory lock: links, modes and owners kept, a failure at any step leaves the old file and no
// temporary file, failures name the file and the system's error code, and one lock holder at
// a time.
#include "files/files.h"
#ifdef _WIN32
#include "files/windows_text.h"
#endif

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
protected:
    Files()
    {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("zel-files-test-" + std::to_string(random()));
        fs::create_directories(dir_);
    }
    ~Files() override
    {
        files::set_fault_hook({});
        std::error_code error;
        fs::remove_all(dir_, error);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static void write_text(const std::string& file, const std::string& text)
    {
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        stream << text;
    }
    static std::string read_text(const std::string& file)
    {
        std::ifstream stream(file, std::ios::binary);
        std::ostringstream text;
        text << stream.rdbuf();
        return text.str();
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(dir_))
            result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

    fs::path dir_;
};

TEST_F(Files, links_are_kept_and_their_final_target_replaced)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
    fs::create_directories(dir_ / "other" / "drive");
    write_text(path("other/drive/config.vdf"), "old");
    // A relative link to a relative link, as people set them up to keep files on another drive.
    fs::create_symlink("drive/config.vdf", dir_ / "other" / "middle.vdf");
    fs::create_symlink("other/middle.vdf", dir_ / "config.vdf");

    EXPECT_EQ(files::resolve_links(path("config.vdf")), path("other/drive/config.vdf"));
    files::replace_file(path("config.vdf"), "new", ".new");
    EXPECT_TRUE(fs::is_symlink(dir_ / "config.vdf"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "other" / "middle.vdf"));
    EXPECT_EQ(read_text(path("other/drive/config.vdf")), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"config.vdf", "other"}));

    // A link whose target is missing gets its target created, and stays a link.
    fs::create_symlink("other/drive/created.vdf", dir_ / "dangling.vdf");
    files::replace_file(path("dangling.vdf"), "text");
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.vdf"));
    EXPECT_EQ(read_text(path("other/drive/created.vdf")), "text");

    fs::create_symlink("loop.vdf", dir_ / "loop.vdf");
    EXPECT_THROW(files::replace_file(path("loop.vdf"), "text"), file_error);
}

TEST_F(Files, mode_and_owner_of_the_old_file_are_kept)
{
#ifdef _WIN32
    GTEST_SKIP() << "file modes and owners are POSIX only";
#else
    for (auto mode : {0600, 0640, 0664, 0400}) {
        SCOPED_TRACE(mode);
        write_text(path("config.vdf"), "old");
        ASSERT_EQ(chmod(path("config.vdf").c_str(), static_cast<mode_t>(mode)), 0);
        files::replace_file(path("config.vdf"), "new", ".new");
        struct stat status {};
        ASSERT_EQ(stat(path("config.vdf").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, static_cast<mode_t>(mode));
        EXPECT_EQ(read_text(path("config.vdf")), "new");
    }
    // A new file gets the usual mode of a new file.
    const mode_t mask = umask(022);
    files::replace_file(path("fresh.vdf"), "x");
    umask(mask);
    struct stat fresh {};
    ASSERT_EQ(stat(path("fresh.vdf").c_str(), &fresh), 0);
    EXPECT_EQ(fresh.st_mode & 07777, 0644u);

    // Run under sudo, the user's file must stay the user's: only root can show it.
    if (geteuid() != 0)
        GTEST_SKIP() << "keeping another user's ownership needs root";
    write_text(path("owned.vdf"), "old");
    ASSERT_EQ(chown(path("owned.vdf").c_str(), 65534, 65534), 0);
    files::replace_file(path("owned.vdf"), "new");
    struct stat owned {};
    ASSERT_EQ(stat(path("owned.vdf").c_str(), &owned), 0);
    EXPECT_EQ(owned.st_uid, 65534u);
    EXPECT_EQ(owned.st_gid, 65534u);
#endif
}

TEST_F(Files, a_failure_at_any_step_keeps_the_old_file_and_leaves_no_temporary_file)
{
    const files::step steps[] = {files::step::create, files::step::write, files::step::keep_owner,
                                 files::step::sync,   files::step::close, files::step::rename};
    for (auto failing : steps) {
        SCOPED_TRACE(static_cast<int>(failing));
        write_text(path("config.vdf"), "old");
        std::string failed_file;
        files::set_fault_hook([&](files::step current, const std::string& file) {
            if (current != failing)
                return 0;
            failed_file = file;
            return ENOSPC;
        });
        try {
            files::replace_file(path("config.vdf"), "new", ".new");
            ADD_FAILURE() << "no failure reported";
        } catch (const file_error& error) {
            EXPECT_EQ(error.code().value(), ENOSPC);
            EXPECT_NE(std::string(error.what()).find(failed_file), std::string::npos) << error.what();
        }
        files::set_fault_hook({});
        EXPECT_EQ(read_text(path("config.vdf")), "old");
        EXPECT_EQ(names(), std::vector<std::string>{"config.vdf"});
    }
    // Once renamed, the new file is in place: a directory that cannot be synced changes nothing.
    files::set_fault_hook(
        [](files::step current, const std::string&) { return current == files::step::sync_directory ? EIO : 0; });
    files::replace_file(path("config.vdf"), "new", ".new");
    EXPECT_EQ(read_text(path("config.vdf")), "new");
}

TEST_F(Files, a_file_error_carries_the_file_and_the_system_error_code)
{
    fs::create_directories(dir_ / "directory");
    files::directory_lock lock;
#ifdef _WIN32
    const int missing = ERROR_PATH_NOT_FOUND;
    const int directory = ERROR_DIRECTORY;
    const std::string lock_failure = "cannot lock the directory " + path("missing");
    const auto system_text = [](int code) { return files::windows::error_text(static_cast<unsigned long>(code)); };
#else
    const int missing = ENOENT;
    const int directory = EISDIR;
    const std::string lock_failure = "cannot open the directory " + path("missing") + " to lock it";
    const auto system_text = [](int code) { return std::generic_category().message(code); };
#endif
    struct failure {
        std::function<void()> act;
        std::string file;
        int code;
        std::string what;
    };
    const failure failures[] = {
        {[&] { files::replace_file(path("missing/config.vdf"), "x"); }, path("missing/config.vdf.tmp"), missing,
         "cannot create " + path("missing/config.vdf.tmp")},
        {[&] { files::replace_file(path("directory"), "x"); }, path("directory"), directory,
         "cannot replace " + path("directory")},
        {[&] { lock.acquire(path("missing"), std::chrono::milliseconds(0)); }, path("missing"), missing, lock_failure},
    };
    for (const auto& test : failures) {
        SCOPED_TRACE(test.what);
        try {
            test.act();
            ADD_FAILURE() << "no file_error";
        } catch (const file_error& error) {
            EXPECT_EQ(error.path, test.file);
            EXPECT_EQ(error.code().value(), test.code);
            EXPECT_EQ(std::string(error.what()), test.what + ": " + system_text(test.code));
        }
    }
}

TEST_F(Files, only_regular_files_are_replaced_and_staged_files_wait_for_commit)
{
    fs::create_directories(dir_ / "directory");
    EXPECT_THROW(files::replace_file(path("directory"), "x"), file_error);
    if (fs::exists("/dev/null")) {
        // Not even root may turn a device into a file.
        EXPECT_THROW(files::replace_file("/dev/null", "x"), file_error);
        EXPECT_FALSE(fs::exists("/dev/null.tmp"));
    }

    write_text(path("config.vdf"), "old");
    write_text(path("config.vdf.new"), "left by a run that was cut off");
    {
        files::staged_file staged(path("config.vdf"), "new", ".new");
        EXPECT_EQ(read_text(path("config.vdf.new")), "new");
        EXPECT_EQ(read_text(path("config.vdf")), "old");
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"config.vdf", "directory"})) << "an uncommitted file is removed";
    {
        files::staged_file staged(path("config.vdf"), "kept", ".new");
        staged.keep();
    }
    EXPECT_EQ(read_text(path("config.vdf.new")), "kept");
    files::move_into_place(path("config.vdf.new"), path("config.vdf"));
    EXPECT_EQ(read_text(path("config.vdf")), "kept");
    EXPECT_EQ(names(), (std::vector<std::string>{"config.vdf", "directory"}));
}

TEST_F(Files, a_file_reads_the_same_whole_and_in_blocks)
{
    // Every byte value, CR LF and the byte that ends a text-mode read on Windows among them,
    // over more than one block of the whole-file read.
    std::string bytes;
    for (std::size_t i = 0; i < 200000; ++i)
        bytes.push_back(static_cast<char>((i * 7 + i / 256) % 256));
    bytes += "\r\n\x1a\r\n";
    write_text(path("cache.vdf"), bytes);
    write_text(path("empty.vdf"), "");

    EXPECT_EQ(files::read_file(path("cache.vdf")), bytes);
    EXPECT_EQ(files::read_file(path("empty.vdf")), "");

    files::block_reader reader(path("cache.vdf"));
    EXPECT_EQ(reader.size(), bytes.size());
    std::string blocks;
    std::vector<char> block(65537);
    while (const std::size_t count = reader.read(block.data(), block.size()))
        blocks.append(block.data(), count);
    EXPECT_EQ(blocks, bytes);
    EXPECT_EQ(reader.read(block.data(), block.size()), 0u) << "the end stays the end";

    reader.seek(150001);
    EXPECT_EQ(reader.read_rest(), bytes.substr(150001));
    reader.seek(3);
    ASSERT_EQ(reader.read(block.data(), 2), 2u);
    EXPECT_EQ(std::string(block.data(), 2), bytes.substr(3, 2));
}

TEST_F(Files, readers_refuse_what_is_no_regular_file_and_name_the_file)
{
    fs::create_directories(dir_ / "directory");
    struct refusal {
        std::string file;
        std::errc expected;
    };
    std::vector<refusal> cases = {
        {path("missing.vdf"), std::errc::no_such_file_or_directory},
#ifdef _WIN32
        {path("directory"), std::errc::permission_denied},  // what Windows says of a directory it is asked to open
#else
        {path("directory"), std::errc::is_a_directory},
#endif
    };
#ifndef _WIN32
    // A read of these could wait for ever: they are refused without one.
    ASSERT_EQ(mkfifo(path("pipe.vdf").c_str(), 0600), 0);
    cases.push_back({path("pipe.vdf"), std::errc::no_such_device});
    if (fs::exists("/dev/zero"))
        cases.push_back({"/dev/zero", std::errc::no_such_device});
#endif
    for (const auto& [file, expected] : cases) {
        try {
            files::read_file(file);
            ADD_FAILURE() << "no failure for " << file;
        } catch (const file_error& error) {
            EXPECT_EQ(error.code(), expected) << error.what();
            EXPECT_EQ(std::string(error.what()).rfind("cannot read " + file, 0), 0u) << error.what();
        }
        try {
            files::block_reader reader(file);
            ADD_FAILURE() << "no failure for " << file;
        } catch (const file_error& error) {
            EXPECT_EQ(error.code(), expected) << error.what();
        }
    }
}

TEST_F(Files, fingerprints_tell_a_rewritten_file)
{
    write_text(path("config.vdf"), "text");
    auto first = files::fingerprint_of(path("config.vdf"));
    EXPECT_TRUE(first.exists);
    EXPECT_EQ(first.size, 4u);
    EXPECT_EQ(first.hash, files::text_hash("text"));
    EXPECT_EQ(files::fingerprint_of(path("config.vdf")), first);

    // Same size, same time: only the hash tells.
#ifdef _WIN32
    const std::wstring file = fs::path(path("config.vdf")).wstring();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data));
    write_text(path("config.vdf"), "TEXT");
    const HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &data.ftLastWriteTime));
    CloseHandle(handle);
#else
    write_text(path("config.vdf"), "TEXT");
    struct stat status {};
    ASSERT_EQ(stat(path("config.vdf").c_str(), &status), 0);
    timespec times[2] = {status.st_atim, {first.modified / 1000000000, first.modified % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("config.vdf").c_str(), times, 0), 0);
#endif
    auto second = files::fingerprint_of(path("config.vdf"));
    EXPECT_EQ(second.modified, first.modified);
    EXPECT_NE(second, first);

    EXPECT_FALSE(files::fingerprint_of(path("missing.vdf")).exists);
}

TEST_F(Files, a_directory_is_locked_by_one_process_at_a_time)
{
    files::directory_lock lock;
#ifdef _WIN32
    // The lock file admits one handle at a time, also within a process: another lock object
    // here holds the directory as another run would.
    auto holder = std::make_unique<files::directory_lock>();
    ASSERT_TRUE(holder->acquire(dir_.string(), std::chrono::milliseconds(0)));
    EXPECT_FALSE(lock.acquire(dir_.string(), std::chrono::milliseconds(200)));
    // The holder lets go while we wait: the lock is ours.
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.reset();
    });
    EXPECT_TRUE(lock.acquire(dir_.string(), std::chrono::seconds(5)));
    release.join();
#else
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    if (holder == 0) {
        files::directory_lock held;
        char byte = held.acquire(dir_.string(), std::chrono::milliseconds(0)) ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    EXPECT_FALSE(lock.acquire(dir_.string(), std::chrono::milliseconds(200)));
    // The holder lets go while we wait: the lock is ours.
    char byte = 'x';
    ASSERT_EQ(::write(release[1], &byte, 1), 1);
    EXPECT_TRUE(lock.acquire(dir_.string(), std::chrono::seconds(5)));
    int status = 0;
    waitpid(holder, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
#endif
    // The same directory again, under another name, is already held.
    EXPECT_TRUE(lock.acquire((dir_ / ".").string(), std::chrono::milliseconds(0)));
    EXPECT_THROW(lock.acquire(path("missing"), std::chrono::milliseconds(0)), file_error);
}

}  // namespace
