#include "binvdf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace binvdf {

namespace detail {

// A block of memory for records and texts. Blocks of huge_block bytes are mapped on their own
// and, where the system offers it, backed by huge pages: a large cache fills tens of megabytes,
// and taking them from the system 4 KiB at a time can cost more than the parse itself.
class memory_block {
public:
    static constexpr std::size_t huge_block = std::size_t{2} << 20;

    // Throws std::bad_alloc when the memory cannot be had.
    explicit memory_block(std::size_t size) : size_(size)
    {
#ifdef __linux__
        if (size == huge_block) {
            // Map a huge_block more, so that a huge_block-aligned part can be kept.
            const std::size_t whole = size + huge_block;
            void* mapped = ::mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED)
                throw std::bad_alloc();
            const auto start = reinterpret_cast<std::uintptr_t>(mapped);
            const std::uintptr_t aligned = (start + huge_block - 1) & ~(std::uintptr_t{huge_block} - 1);
            if (aligned > start)
                ::munmap(mapped, aligned - start);
            if (aligned + size < start + whole)
                ::munmap(reinterpret_cast<void*>(aligned + size), start + whole - (aligned + size));
            data_ = reinterpret_cast<char*>(aligned);
            mapped_ = true;
            ::madvise(data_, size, MADV_HUGEPAGE);  // only advice: without huge pages the block still works
            return;
        }
#endif
        data_ = static_cast<char*>(::operator new(size));
    }

    ~memory_block() { release(); }
    memory_block(memory_block&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(other.size_), mapped_(other.mapped_)
    {
    }
    memory_block& operator=(memory_block&& other) noexcept
    {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = other.size_;
            mapped_ = other.mapped_;
        }
        return *this;
    }
    memory_block(const memory_block&) = delete;
    memory_block& operator=(const memory_block&) = delete;

    char* data() const { return data_; }

private:
    void release()
    {
        if (data_ == nullptr)
            return;
#ifdef __linux__
        if (mapped_) {
            ::munmap(data_, size_);
            return;
        }
#endif
        ::operator delete(data_);
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

struct storage {
    std::vector<memory_block> blocks;
    std::vector<std::string_view> names;
};

std::string_view name_of(const storage* store, const entry& item)
{
    return store->names[item.name_and_kind >> 2];
}

record make_record(const storage* store, const entry* entries, std::size_t size)
{
    return record(store, entries, size);
}

}  // namespace detail

namespace {

using detail::entry;
using detail::storage;

// Wire bytes of a key-value record.
constexpr unsigned char type_record = 0x00;
constexpr unsigned char type_text = 0x01;
constexpr unsigned char type_uint32 = 0x02;
constexpr unsigned char type_uint64 = 0x07;
constexpr unsigned char type_end = 0x08;

// Version numbers of the layouts that current Steam clients write.
constexpr std::uint32_t packages_with_token = 0x06565528;
constexpr std::uint32_t apps_with_binary_sha1 = 0x07564428;
constexpr std::uint32_t apps_with_string_table = 0x07564429;

constexpr std::uint32_t package_list_end = 0xFFFFFFFF;
constexpr std::uint32_t app_list_end = 0;
constexpr int max_depth = 64;
constexpr std::size_t sha1_size = 20;
constexpr std::size_t max_names = std::size_t{1} << 30;  // name indexes share a word with the kind
constexpr std::uint32_t measure_text = 0xFFFFFFFF;
// Bytes that may be read past the end of a name in a buffer, so short names load as two words.
constexpr std::size_t name_slack = 16;

// Keeps a rare path out of the hot function that calls it, so that the hot one stays small.
#if defined(__GNUC__) || defined(__clang__)
#define BINVDF_COLD __attribute__((noinline))
#elif defined(_MSC_VER)
#define BINVDF_COLD __declspec(noinline)
#else
#define BINVDF_COLD
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool little_endian = false;
#else
constexpr bool little_endian = true;
#endif

// The first `count` (at most 8) bytes of a word loaded from memory, the others zero.
std::uint64_t first_bytes(std::uint64_t word, std::size_t count)
{
    if (count >= 8)
        return word;
    if constexpr (little_endian)
        return word & ((std::uint64_t{1} << (8 * count)) - 1);
    return count == 0 ? 0 : word & (~std::uint64_t{0} << (64 - 8 * count));
}

// The index of the lowest byte whose top bit is set, in a nonzero word with no other bits set.
std::size_t first_marked_byte(std::uint64_t marks)
{
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<std::size_t>(__builtin_ctzll(marks)) / 8;
#else
    std::size_t index = 0;
    while ((marks & 0x80) == 0) {
        marks >>= 8;
        ++index;
    }
    return index;
#endif
}

std::uint32_t load_u32(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

std::uint64_t load_u64(const unsigned char* bytes)
{
    return std::uint64_t{load_u32(bytes)} | std::uint64_t{load_u32(bytes + 4)} << 32;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const unsigned char* bytes, std::size_t size)
{
    std::size_t i = 0;
    while (i < size) {
        if (size - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if ((word & 0x8080808080808080u) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char second_low = 0x80;
        unsigned char second_high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                second_low = 0xA0;
            else if (lead == 0xED)
                second_high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                second_low = 0x90;
            else if (lead == 0xF4)
                second_high = 0x8F;
        } else {
            return false;
        }
        if (size - i < length)
            return false;
        if (bytes[i + 1] < second_low || bytes[i + 1] > second_high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

std::size_t latin1_size(const unsigned char* bytes, std::size_t size)
{
    std::size_t high = 0;
    for (std::size_t i = 0; i < size; ++i)
        high += bytes[i] >> 7;
    return size + high;
}

// Writes each byte as the Latin-1 character of the same number, in UTF-8.
void latin1_to_utf8(const unsigned char* bytes, std::size_t size, char* out)
{
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = bytes[i];
        if (byte < 0x80) {
            *out++ = static_cast<char>(byte);
        } else {
            *out++ = static_cast<char>(0xC0 | byte >> 6);
            *out++ = static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
}

std::string decode_text(std::string_view raw)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    if (valid_utf8(bytes, raw.size()))
        return std::string(raw);
    std::string text(latin1_size(bytes, raw.size()), '\0');
    latin1_to_utf8(bytes, raw.size(), text.data());
    return text;
}

// The number as "0x" and lower-case hex digits without leading zeros, without allocating.
struct hex_text {
    explicit hex_text(std::uint64_t number)
    {
        std::size_t count = 0;
        do {
            ++count;
        } while (count < 16 && (number >> (4 * count)) != 0);
        digits[0] = '0';
        digits[1] = 'x';
        size = count + 2;
        for (std::size_t i = size; i > 2; --i, number >>= 4)
            digits[i - 1] = "0123456789abcdef"[number & 0xF];
    }
    std::string_view view() const { return {digits, size}; }

    char digits[18];
    std::size_t size;
};

std::string hex_number(std::uint64_t number)
{
    return std::string(hex_text(number).view());
}

// A hash of the bytes, taken a word at a time.
std::uint64_t hash_text(std::string_view text)
{
    std::uint64_t hash = 0x9E3779B97F4A7C15u * (text.size() + 1);
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        hash = (hash ^ word) * 0xBF58476D1CE4E5B9u;
        hash ^= hash >> 31;
    }
    if (i < text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, text.size() - i);
        hash = (hash ^ word) * 0xBF58476D1CE4E5B9u;
    }
    hash ^= hash >> 29;
    hash *= 0x94D049BB133111EBu;
    return hash ^ (hash >> 32);
}

#ifdef _WIN32
int open_read(const char* path)
{
    return ::_open(path, _O_RDONLY | _O_BINARY);
}
void close_file(int fd)
{
    ::_close(fd);
}
long long read_file(int fd, unsigned char* out, std::size_t count)
{
    return ::_read(fd, out, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
}
long long seek_file(int fd, std::uint64_t offset)
{
    return ::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET);
}
// Size, and whether the file is a directory or a regular file; false when the system says no.
bool file_status(int fd, std::uint64_t& size, bool& directory, bool& regular)
{
    struct _stat64 status {};
    if (::_fstat64(fd, &status) != 0)
        return false;
    size = static_cast<std::uint64_t>(status.st_size);
    directory = (status.st_mode & _S_IFMT) == _S_IFDIR;
    regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    return true;
}
#else
int open_read(const char* path)
{
    return ::open(path, O_RDONLY | O_CLOEXEC);
}
void close_file(int fd)
{
    ::close(fd);
}
long long read_file(int fd, unsigned char* out, std::size_t count)
{
    return ::read(fd, out, count);
}
long long seek_file(int fd, std::uint64_t offset)
{
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
}
bool file_status(int fd, std::uint64_t& size, bool& directory, bool& regular)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return false;
    size = static_cast<std::uint64_t>(status.st_size);
    directory = S_ISDIR(status.st_mode);
    regular = S_ISREG(status.st_mode);
    return true;
}
#endif

// The open file of a parse, read forward in large blocks; the parser looks at the buffered bytes.
// The position and the end of the readable buffered bytes are kept as pointers, so that the
// checks on the hot path are one comparison each.
class file_input {
public:
    explicit file_input(const std::string& filename) : filename_(filename)
    {
        fd_ = open_read(filename.c_str());
        if (fd_ < 0)
            throw file_error(filename + ": cannot open: " + std::generic_category().message(errno));
        bool directory = false;
        bool regular = false;
        if (!file_status(fd_, size_, directory, regular)) {
            const int reason = errno;
            close_file(fd_);
            throw file_error(filename + ": cannot read: " + std::generic_category().message(reason));
        }
        if (directory || !regular) {
            close_file(fd_);
            throw file_error(filename + ": cannot read: " +
                             (directory ? std::generic_category().message(EISDIR) : "not a regular file"));
        }
        end_ = size_;
        capacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(initial_buffer, size_ + 64));
        buffer_.resize(capacity_ + name_slack);
        position_ = start();
        limit_ = position_;
    }

    ~file_input() { close_file(fd_); }
    file_input(const file_input&) = delete;
    file_input& operator=(const file_input&) = delete;

    std::uint64_t size() const { return size_; }
    std::uint64_t offset() const { return base_ + static_cast<std::size_t>(position_ - start()); }
    // Where reading stops: the file's end, or an earlier offset that ends the current list.
    std::uint64_t end() const { return end_; }
    void set_end(std::uint64_t end)
    {
        end_ = std::min(end, size_);
        update_limit();
    }
    std::uint64_t remaining() const { return end_ - offset(); }

    const unsigned char* here() const { return position_; }
    // Buffered bytes at the position, not beyond end().
    std::size_t buffered() const { return static_cast<std::size_t>(limit_ - position_); }

    // Whether `count` bytes before end() are now buffered at the position.
    bool ensure(std::size_t count)
    {
        if (buffered() >= count)
            return true;
        return ensure_more(count);
    }

    void advance(std::size_t count) { position_ += count; }

    // Moves forward by `count` bytes (at most remaining()), reading none of them.
    void skip(std::uint64_t count)
    {
        if (count <= buffered()) {
            position_ += static_cast<std::size_t>(count);
            return;
        }
        seek(offset() + count);
    }

    void seek(std::uint64_t offset)
    {
        if (offset >= base_ && offset <= base_ + len_) {
            position_ = start() + static_cast<std::size_t>(offset - base_);
            return;
        }
        if (seek_file(fd_, offset) < 0)
            fail_os();
        base_ = offset;
        len_ = 0;
        position_ = start();
        update_limit();
    }

    // The bytes from the position to end(), followed by `slack` zero bytes; moves to end().
    std::unique_ptr<char[]> read_rest(std::size_t slack)
    {
        const auto rest = static_cast<std::size_t>(remaining());
        std::unique_ptr<char[]> out(new char[rest + slack]);
        std::memset(out.get() + rest, 0, slack);
        char* into = out.get();
        const std::size_t taken = buffered();
        std::memcpy(into, position_, taken);
        position_ += taken;
        if (taken == rest)
            return out;
        std::size_t done = taken;
        while (done < rest) {
            const long long got = read_file(fd_, reinterpret_cast<unsigned char*>(into) + done, rest - done);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                fail_os();
            }
            if (got == 0)
                throw file_error(filename_ + ": cannot read: the file became shorter while it was read");
            done += static_cast<std::size_t>(got);
        }
        // The bytes came past the buffer: start it afresh at end(), where the file now stands.
        base_ = end_;
        len_ = 0;
        position_ = start();
        update_limit();
        return out;
    }

    // The length of the text at the position up to its NUL, buffering all of it; or nothing
    // when end() comes first.
    std::optional<std::size_t> find_nul()
    {
        if constexpr (little_endian) {
            // Most texts are names of a few bytes: look for the NUL in two words first. The
            // buffer's slack makes the loads safe; a NUL found past the readable bytes is ignored.
            for (std::size_t word_start = 0; word_start < 16; word_start += 8) {
                std::uint64_t word;
                std::memcpy(&word, position_ + word_start, 8);
                const std::uint64_t zero_bytes = (word - 0x0101010101010101u) & ~word & 0x8080808080808080u;
                if (zero_bytes != 0) {
                    const std::size_t length = word_start + first_marked_byte(zero_bytes);
                    if (length < buffered())
                        return length;
                    break;
                }
            }
        }
        return find_nul_scanning();
    }

private:
    static constexpr std::size_t initial_buffer = 1 << 20;

    unsigned char* start() { return buffer_.data(); }
    const unsigned char* start() const { return buffer_.data(); }

    void update_limit()
    {
        const std::uint64_t readable = end_ > base_ ? std::min<std::uint64_t>(len_, end_ - base_) : 0;
        limit_ = start() + static_cast<std::size_t>(readable);
    }

    BINVDF_COLD bool ensure_more(std::size_t count)
    {
        if (remaining() < count)
            return false;
        fill(count);
        return true;
    }

    BINVDF_COLD std::optional<std::size_t> find_nul_scanning()
    {
        std::size_t scanned = 0;
        for (;;) {
            const std::size_t available = buffered();
            if (const void* nul = std::memchr(position_ + scanned, 0, available - scanned))
                return static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - position_);
            if (remaining() == available)
                return std::nullopt;
            scanned = available;
            fill(available + 1);
        }
    }

    // Reads until at least `count` bytes are buffered at the position (the caller checked
    // that the file holds them), keeping the unread bytes.
    void fill(std::size_t count)
    {
        const auto pos = static_cast<std::size_t>(position_ - start());
        if (pos > 0) {
            std::memmove(start(), start() + pos, len_ - pos);
            base_ += pos;
            len_ -= pos;
        }
        if (count > capacity_) {
            capacity_ = std::max(count, 2 * capacity_);
            buffer_.resize(capacity_ + name_slack);
        }
        position_ = start();
        while (len_ < count) {
            const long long got = read_file(fd_, start() + len_, capacity_ - len_);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                fail_os();
            }
            if (got == 0)
                throw file_error(filename_ + ": cannot read: the file became shorter while it was read");
            len_ += static_cast<std::size_t>(got);
        }
        update_limit();
    }

    [[noreturn]] void fail_os() const
    {
        throw file_error(filename_ + ": cannot read: " + std::generic_category().message(errno));
    }

    const std::string& filename_;
    int fd_ = -1;
    std::vector<unsigned char> buffer_;  // capacity_ bytes for reading, then name_slack more
    std::size_t capacity_ = 0;
    std::uint64_t base_ = 0;  // the file offset of buffer_[0]
    std::size_t len_ = 0;     // bytes read into buffer_
    const unsigned char* position_ = nullptr;
    const unsigned char* limit_ = nullptr;  // the end of the buffered bytes, not beyond end_
    std::uint64_t size_ = 0;
    std::uint64_t end_ = 0;
};

// One record being read: where its entries start on the scratch stack, and its serial number.
struct open_record {
    std::size_t start;
    std::uint64_t serial;
};

// Builds the records of one parse into a storage: names interned once, texts copied once,
// each finished record moved into one contiguous block.
class builder {
public:
    explicit builder(storage& store)
        : store_(store), slots_(1024, name_slot{0, 0}), recent_(recent_slots, recent_name{{0, 0}, 0xFFFFFFFF, 0})
    {
    }

    // The name's index, or max_names when there are too many distinct names. At least
    // name_slack bytes past the name's start must be readable.
    std::size_t intern(std::string_view raw)
    {
        // Most names are short and repeat from entry to entry: a cache keyed by their raw
        // bytes spares the decoding and the hash table.
        if (raw.size() <= 16) {
            std::uint64_t words[2];
            std::memcpy(words, raw.data(), 16);
            words[0] = first_bytes(words[0], raw.size());
            words[1] = raw.size() > 8 ? first_bytes(words[1], raw.size() - 8) : 0;
            const std::uint64_t hash =
                (words[0] * 0x9E3779B97F4A7C15u) ^ (words[1] * 0xC2B2AE3D27D4EB4Fu) ^ raw.size();
            recent_name& cached = recent_[hash >> (64 - recent_bits)];
            if (cached.length == raw.size() && cached.words[0] == words[0] && cached.words[1] == words[1])
                return cached.index;
            return intern_short(raw, cached, words);
        }
        return intern_long(raw);
    }

    // Copies a text into the storage, decoded; returns where it starts and its length.
    std::pair<const char*, std::size_t> keep_text(std::string_view raw)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
        if (valid_utf8(bytes, raw.size()))
            return keep_valid(raw);
        const std::size_t size = latin1_size(bytes, raw.size());
        char* out = allocate_text(size + 1);
        latin1_to_utf8(bytes, raw.size(), out);
        out[size] = '\0';
        return {out, size};
    }

    // Copies a text that is known to be valid UTF-8 into the storage.
    std::pair<const char*, std::size_t> keep_valid(std::string_view text)
    {
        char* out = allocate_text(text.size() + 1);
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
        return {out, text.size()};
    }

    open_record open() { return {scratch_.size(), ++serial_}; }

    // Adds an entry; a name already in the record keeps its place and takes the new value.
    void add(const open_record& rec, const entry& item)
    {
        const std::uint32_t name = item.name_and_kind >> 2;
        seen_mark& mark = seen_[name];
        if (mark.serial == rec.serial) {
            scratch_[mark.position] = item;
            return;
        }
        // A record opened since this one last saw the name: only a nested one can have done so.
        if (mark.serial > rec.serial) {
            for (std::size_t i = rec.start; i < scratch_.size(); ++i) {
                if (scratch_[i].name_and_kind >> 2 == name) {
                    scratch_[i] = item;
                    mark = {rec.serial, i};
                    return;
                }
            }
        }
        mark = {rec.serial, scratch_.size()};
        scratch_.push_back(item);
    }

    std::size_t size(const open_record& rec) const { return scratch_.size() - rec.start; }

    std::pair<const entry*, std::size_t> close(const open_record& rec)
    {
        const std::size_t count = scratch_.size() - rec.start;
        const entry* stored = nullptr;
        if (count > 0) {
            entry* out = allocate_entries(count);
            std::memcpy(out, scratch_.data() + rec.start, count * sizeof(entry));
            stored = out;
        }
        scratch_.resize(rec.start);
        return {stored, count};
    }

private:
    struct seen_mark {
        std::uint64_t serial;
        std::size_t position;
    };

    // A slot of the name table: the high half of the name's hash, which also places the slot,
    // and the name's index + 1 (0: free).
    struct name_slot {
        std::uint32_t tag;
        std::uint32_t index;
    };

    struct recent_name {
        std::uint64_t words[2];  // a short name's raw bytes, or a longer one's hash and zero
        std::uint32_t length;  // all ones for a free slot
        std::uint32_t index;
    };

    static constexpr std::size_t first_block = std::size_t{64} << 10;
    static constexpr int recent_bits = 12;
    static constexpr std::size_t recent_slots = std::size_t{1} << recent_bits;

    BINVDF_COLD std::size_t intern_short(std::string_view raw, recent_name& cached, const std::uint64_t (&words)[2])
    {
        const std::size_t index = intern_raw(raw);
        if (index < max_names)
            cached = {{words[0], words[1]}, static_cast<std::uint32_t>(raw.size()), static_cast<std::uint32_t>(index)};
        return index;
    }

    // Longer names are matched by a hash of their raw bytes against the stored name: stored
    // names are valid UTF-8, so raw bytes equal to one are that name undecoded.
    BINVDF_COLD std::size_t intern_long(std::string_view raw)
    {
        const std::uint64_t hash = hash_text(raw);
        recent_name& cached = recent_[hash >> (64 - recent_bits)];
        if (cached.length == raw.size() && cached.words[0] == hash && cached.index < store_.names.size() &&
            store_.names[cached.index] == raw)
            return cached.index;
        const std::size_t index = intern_raw(raw);
        if (index < max_names)
            cached = {{hash, 0}, static_cast<std::uint32_t>(raw.size()), static_cast<std::uint32_t>(index)};
        return index;
    }

    std::size_t intern_raw(std::string_view raw)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
        if (valid_utf8(bytes, raw.size()))
            return intern_decoded(raw);
        decoded_.resize(latin1_size(bytes, raw.size()));
        latin1_to_utf8(bytes, raw.size(), decoded_.data());
        return intern_decoded(decoded_);
    }

    std::size_t intern_decoded(std::string_view text)
    {
        const std::uint64_t hash = hash_text(text);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = tag & mask;
        while (slots_[slot].index != 0) {
            const std::uint32_t index = slots_[slot].index - 1;
            if (slots_[slot].tag == tag && store_.names[index] == text)
                return index;
            slot = (slot + 1) & mask;
        }
        const std::size_t index = store_.names.size();
        if (index + 1 >= max_names)
            return max_names;
        char* out = allocate_text(text.size() + 1);
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
        store_.names.emplace_back(out, text.size());
        seen_.push_back({0, 0});
        slots_[slot] = {tag, static_cast<std::uint32_t>(index + 1)};
        if (store_.names.size() * 2 > slots_.size())
            grow_slots();
        return index;
    }

    void grow_slots()
    {
        std::vector<name_slot> slots(slots_.size() * 2, name_slot{0, 0});
        const std::size_t mask = slots.size() - 1;
        for (const name_slot& used : slots_) {
            if (used.index == 0)
                continue;
            // The slot comes from the tag, so growing reads no name.
            std::size_t slot = used.tag & mask;
            while (slots[slot].index != 0)
                slot = (slot + 1) & mask;
            slots[slot] = used;
        }
        slots_.swap(slots);
    }

    // A new block of at least `size` bytes. Block sizes double up to the huge block, so that a
    // small cache takes little memory and a large one takes most of it in huge blocks.
    char* allocate_block(std::size_t size, std::size_t& usual)
    {
        const std::size_t block = std::max(size, usual);
        usual = std::min(2 * usual, detail::memory_block::huge_block);
        store_.blocks.emplace_back(block);
        return store_.blocks.back().data();
    }

    char* allocate_text(std::size_t size)
    {
        if (size > text_left_) {
            if (size > text_block_ / 4)
                return allocate_block(size, text_block_);
            const std::size_t block = text_block_;
            text_next_ = allocate_block(block, text_block_);
            text_left_ = block;
        }
        char* out = text_next_;
        text_next_ += size;
        text_left_ -= size;
        return out;
    }

    entry* allocate_entries(std::size_t count)
    {
        if (count > entries_left_) {
            const std::size_t usual = entry_block_ / sizeof(entry);
            if (count > usual / 4)
                return reinterpret_cast<entry*>(allocate_block(count * sizeof(entry), entry_block_));
            entries_next_ = reinterpret_cast<entry*>(allocate_block(entry_block_, entry_block_));
            entries_left_ = usual;
        }
        entry* out = entries_next_;
        entries_next_ += count;
        entries_left_ -= count;
        return out;
    }

    storage& store_;
    std::vector<name_slot> slots_;
    std::vector<recent_name> recent_;   // by a hash of the raw bytes of short names
    std::vector<seen_mark> seen_;       // by name index: the record that last added the name
    std::vector<entry> scratch_;        // entries of the records being read, innermost last
    std::uint64_t serial_ = 0;
    std::string decoded_;
    char* text_next_ = nullptr;
    std::size_t text_left_ = 0;
    entry* entries_next_ = nullptr;
    std::size_t entries_left_ = 0;
    std::size_t text_block_ = first_block;   // bytes of the next text block
    std::size_t entry_block_ = first_block;  // bytes of the next entry block
};

// Which layout a parse reads.
struct layout {
    bool package_token = false;  // an 8-byte token after a package's change number
    bool binary_sha1 = false;    // a 20-byte hash after an app's change number
    bool string_table = false;   // names are indexes into a table at the end of the file
};

// One parse: the input, its position, and the records it builds.
class parser {
public:
    parser(const std::string& filename, file_input& input, const layout& form, const id_set& limit,
           std::ostream* diagnostics)
        : filename_(filename),
          in_(input),
          form_(form),
          diagnostics_(diagnostics),
          store_(std::make_shared<storage>()),
          builder_(*store_),
          everything_(limit.empty())
    {
        // IDs outside the 32-bit range can match no entry.
        for (const std::int64_t id : limit) {
            if (id >= 0 && id <= 0xFFFFFFFF)
                wanted_.push_back(static_cast<std::uint32_t>(id));
        }
        in_.set_end(in_.size());
        in_.seek(0);
    }

    package_cache parse_packages()
    {
        package_cache result;
        result.version = hex_number(readint("the version"));
        result.universe = hex_number(readint("the universe"));
        const std::uint32_t name_sha1 = fixed_name("sha1");
        const std::uint32_t name_change = fixed_name("change");
        const std::uint32_t name_token = fixed_name("token");
        for (;;) {
            entry_kind_ = nullptr;
            if (in_.remaining() == 0)
                fail(in_.offset(), "file ends before the end of the package list");
            const std::uint32_t id = readint("a package ID");
            if (id == package_list_end)
                break;
            entry_kind_ = "package ";
            entry_id_ = id;
            const std::string_view sha1 = readsha1("the SHA-1");
            if (!wanted(id)) {
                readint("the change number");
                if (form_.package_token)
                    readlong("the token");
                readdict(nullptr, 1);
                continue;
            }
            const open_record rec = builder_.open();
            builder_.add(rec, sha1_entry(name_sha1, sha1));
            builder_.add(rec, text_entry(name_change, hex_text(readint("the change number")).view()));
            if (form_.package_token)
                builder_.add(rec, number_entry(name_token, kind::uint64, readlong("the token")));
            readdict(&rec, 1);
            // IDs mostly ascend, so the end is the usual place of a new one.
            result.pkgs.insert_or_assign(result.pkgs.end(), id, close(rec));
        }
        result.storage = store_;
        return result;
    }

    app_cache parse_apps()
    {
        app_cache result;
        result.version = hex_number(readint("the version"));
        result.universe = hex_number(readint("the universe"));
        if (form_.string_table)
            read_string_table();
        const std::uint32_t name_data_size = fixed_name("data_size");
        const std::uint32_t name_data_pos = fixed_name("data_pos");
        const std::uint32_t name_unknown1 = fixed_name("unknown1");
        const std::uint32_t name_last_updated = fixed_name("last_updated");
        const std::uint32_t name_access_token = fixed_name("access_token");
        const std::uint32_t name_sha1 = fixed_name("sha1");
        const std::uint32_t name_change = fixed_name("change");
        const std::uint32_t name_binary_sha1 = fixed_name("binary_sha1");
        for (;;) {
            entry_kind_ = nullptr;
            if (in_.remaining() == 0) {
                if (form_.string_table)
                    break;
                fail(in_.offset(), "file ends before the end of the app list");
            }
            const std::uint32_t id = readint("an app ID");
            if (id == app_list_end)
                break;
            entry_kind_ = "app ";
            entry_id_ = id;
            const std::uint32_t data_size = readint("the size");
            const std::uint64_t data_pos = in_.offset();
            if (!wanted(id)) {
                if (data_size > in_.remaining())
                    fail(data_pos, ending() + " inside app " + std::to_string(id) + ", whose size reaches past it");
                in_.skip(data_size);
                continue;
            }
            const open_record rec = builder_.open();
            builder_.add(rec, number_entry(name_data_size, kind::uint32, data_size));
            builder_.add(rec, number_entry(name_data_pos, kind::uint64, data_pos));
            builder_.add(rec, number_entry(name_unknown1, kind::uint32, readint("the first field")));
            builder_.add(rec, number_entry(name_last_updated, kind::uint32, readint("the update time")));
            builder_.add(rec, number_entry(name_access_token, kind::uint64, readlong("the access token")));
            builder_.add(rec, sha1_entry(name_sha1, readsha1("the SHA-1")));
            builder_.add(rec, text_entry(name_change, hex_text(readint("the change number")).view()));
            if (form_.binary_sha1)
                builder_.add(rec, sha1_entry(name_binary_sha1, readsha1("the hash of the record")));
            readdict(&rec, 1);
            const std::uint64_t expected_end = data_pos + data_size;
            if (in_.offset() != expected_end)
                fail(in_.offset(), "app " + std::to_string(id) + " ends here, but its size puts its end at offset " +
                                       std::to_string(expected_end));
            // IDs mostly ascend, so the end is the usual place of a new one.
            result.apps.insert_or_assign(result.apps.end(), id, close(rec));
        }
        result.storage = store_;
        return result;
    }

private:
    [[noreturn]] void fail(std::uint64_t offset, const std::string& what) const
    {
        throw format_error(filename_ + ": at offset " + std::to_string(offset) + ": " + what);
    }

    // A message for bytes that end too early, naming the entry being read.
    [[noreturn]] void fail_inside(std::uint64_t offset, const char* what) const
    {
        std::string message = ending() + " inside " + what;
        if (entry_kind_ != nullptr)
            message += std::string(" of ") + entry_kind_ + std::to_string(entry_id_);
        fail(offset, message);
    }

    // How the end of the readable bytes is called in messages.
    std::string ending() const
    {
        return in_.end() == in_.size() ? "file ends" : "app list ends at the string table";
    }

    bool wanted(std::uint32_t id) const
    {
        return everything_ || std::binary_search(wanted_.begin(), wanted_.end(), id);
    }

    std::uint32_t readint(const char* what)
    {
        if (!in_.ensure(4))
            fail_inside(in_.offset(), what);
        const std::uint32_t number = load_u32(in_.here());
        in_.advance(4);
        return number;
    }

    std::uint64_t readlong(const char* what)
    {
        if (!in_.ensure(8))
            fail_inside(in_.offset(), what);
        const std::uint64_t number = load_u64(in_.here());
        in_.advance(8);
        return number;
    }

    // The 20 bytes of a SHA-1, valid until the next read.
    std::string_view readsha1(const char* what)
    {
        if (!in_.ensure(sha1_size))
            fail_inside(in_.offset(), what);
        const auto* bytes = reinterpret_cast<const char*>(in_.here());
        in_.advance(sha1_size);
        return {bytes, sha1_size};
    }

    // The raw bytes of a text, without its NUL; valid until the next read.
    std::string_view readstr()
    {
        const std::optional<std::size_t> length = in_.find_nul();
        if (!length)
            fail_inside(in_.offset(), "a text");
        const auto* start = reinterpret_cast<const char*>(in_.here());
        in_.advance(*length + 1);
        return {start, *length};
    }

    std::uint32_t fixed_name(std::string_view name)
    {
        std::string padded(name);
        padded.append(name_slack, '\0');
        return intern(std::string_view(padded).substr(0, name.size()), 0);
    }

    std::uint32_t intern(std::string_view raw, std::uint64_t offset)
    {
        const std::size_t index = builder_.intern(raw);
        if (index >= max_names)
            fail(offset, "too many distinct names");
        return static_cast<std::uint32_t>(index);
    }

    void read_string_table()
    {
        const std::uint64_t field = in_.offset();
        const std::uint64_t table = readlong("the offset of the string table");
        const std::uint64_t list_start = in_.offset();
        if (table > in_.size())
            fail(field, "the string table's offset " + std::to_string(table) + " lies past the end of the file");
        if (table < list_start)
            fail(field, "the string table's offset " + std::to_string(table) + " lies inside the header");
        in_.seek(table);
        const std::uint32_t count = readint("the string table's count");
        if (count > in_.remaining())
            fail(table, "the string table's count " + std::to_string(count) + " is larger than the table");
        // Names are interned when an entry that is kept first uses them. The texts are taken in
        // one piece, each already ended by its NUL.
        const std::uint64_t texts = in_.offset();
        const auto size = static_cast<std::size_t>(in_.remaining());
        table_text_ = in_.read_rest(name_slack);
        table_.reserve(count);
        std::size_t next = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (next >= resolved)
                fail(texts + next, "the string table is too large");
            const void* nul = std::memchr(table_text_.get() + next, 0, size - next);
            if (nul == nullptr)
                fail(texts + next, "file ends inside a text");
            table_.push_back(static_cast<std::uint32_t>(next));
            next = static_cast<std::size_t>(static_cast<const char*>(nul) - table_text_.get()) + 1;
        }
        in_.seek(list_start);
        in_.set_end(table);
    }

    // The name of an entry, interned when the entry is kept; `raw` gets its bytes for messages,
    // valid until the next read.
    std::uint32_t readname(bool keep, std::string_view& raw)
    {
        if (form_.string_table) {
            const std::uint32_t index = readint("a name index");
            if (index >= table_.size())
                fail(in_.offset() - 4, "name index " + std::to_string(index) +
                                           " is out of range (the string table has " + std::to_string(table_.size()) +
                                           " names)");
            std::uint32_t& name = table_[index];
            if ((name & resolved) != 0) {
                raw = store_->names[name & ~resolved];
                return name & ~resolved;
            }
            raw = std::string_view(table_text_.get() + name);
            if (!keep)
                return 0;
            const std::uint32_t interned = intern(raw, in_.offset() - 4);
            name = interned | resolved;
            return interned;
        }
        raw = readstr();
        if (!keep)
            return 0;
        const std::size_t index = builder_.intern(raw);
        if (index >= max_names)
            fail(in_.offset() - raw.size() - 1, "too many distinct names");
        return static_cast<std::uint32_t>(index);
    }

    // The offset of the type byte of the entry whose name was just read.
    std::uint64_t type_offset(std::string_view raw_name) const
    {
        return in_.offset() - (form_.string_table ? 4 : raw_name.size() + 1) - 1;
    }

    // Reads entries up to and including the end byte, into `rec`, or passes over them when it is null.
    void readdict(const open_record* rec, int depth)
    {
        for (;;) {
            if (!in_.ensure(1)) {
                std::string message = ending() + " where a type byte is expected";
                if (entry_kind_ != nullptr)
                    message += std::string(" in ") + entry_kind_ + std::to_string(entry_id_);
                fail(in_.offset(), message);
            }
            const unsigned char type = *in_.here();
            in_.advance(1);
            if (type == type_end)
                return;
            std::string_view raw_name;
            const std::uint32_t name = readname(rec != nullptr, raw_name);
            entry item{};
            switch (type) {
            case type_record: {
                const std::uint64_t record_offset = type_offset(raw_name);
                if (depth >= max_depth)
                    fail(record_offset, "records nest more than " + std::to_string(max_depth) + " levels deep");
                if (rec == nullptr) {
                    readdict(nullptr, depth + 1);
                    continue;
                }
                const open_record child = builder_.open();
                readdict(&child, depth + 1);
                if (builder_.size(child) > 0xFFFFFFFFu)
                    fail(record_offset, "a record holds too many entries");
                const auto [entries, count] = builder_.close(child);
                item.name_and_kind = name << 2 | static_cast<std::uint32_t>(kind::record);
                item.size = static_cast<std::uint32_t>(count);
                item.entries = entries;
                break;
            }
            case type_text: {
                const std::string_view raw = readstr();
                if (rec == nullptr)
                    continue;
                const auto [text, length] = builder_.keep_text(raw);
                item.name_and_kind = name << 2 | static_cast<std::uint32_t>(kind::text);
                item.size = length < measure_text ? static_cast<std::uint32_t>(length) : measure_text;
                item.text = text;
                break;
            }
            case type_uint32:
                item.name_and_kind = name << 2 | static_cast<std::uint32_t>(kind::uint32);
                item.number = readint("a 32-bit integer");
                break;
            case type_uint64:
                item.name_and_kind = name << 2 | static_cast<std::uint32_t>(kind::uint64);
                item.number = readlong("a 64-bit integer");
                break;
            default:
                unknown_type(type, type_offset(raw_name), decode_text(raw_name));
            }
            if (rec != nullptr)
                builder_.add(*rec, item);
        }
    }

    [[noreturn]] void unknown_type(unsigned char type, std::uint64_t type_offset, const std::string& name)
    {
        const char type_byte = static_cast<char>(type);
        if (diagnostics_ != nullptr) {
            in_.ensure(static_cast<std::size_t>(std::min<std::uint64_t>(50, in_.remaining())));
            const std::size_t shown = std::min<std::size_t>(50, in_.buffered());
            *diagnostics_ << "unknown\t " << byte_literal(std::string_view(&type_byte, 1)) << ' ' << name << '\n'
                          << byte_literal(std::string_view(reinterpret_cast<const char*>(in_.here()), shown))
                          << '\n';
        }
        fail(type_offset, "unknown type byte " + byte_literal(std::string_view(&type_byte, 1)) + " of the entry '" +
                              name + "'");
    }

    entry number_entry(std::uint32_t name, kind type, std::uint64_t number) const
    {
        entry item{};
        item.name_and_kind = name << 2 | static_cast<std::uint32_t>(type);
        item.number = number;
        return item;
    }

    // An entry for a text made here, of ASCII digits.
    entry text_entry(std::uint32_t name, std::string_view text)
    {
        entry item{};
        const auto [stored, length] = builder_.keep_valid(text);
        item.name_and_kind = name << 2 | static_cast<std::uint32_t>(kind::text);
        item.size = static_cast<std::uint32_t>(length);
        item.text = stored;
        return item;
    }

    entry sha1_entry(std::uint32_t name, std::string_view bytes)
    {
        char digits[2 * sha1_size];
        char* out = digits;
        for (const char byte : bytes.substr(0, sha1_size)) {
            const auto number = static_cast<unsigned char>(byte);
            *out++ = "0123456789ABCDEF"[number >> 4];
            *out++ = "0123456789ABCDEF"[number & 0xF];
        }
        return text_entry(name, std::string_view(digits, sizeof digits));
    }

    record close(const open_record& rec)
    {
        if (builder_.size(rec) > 0xFFFFFFFFu)
            fail(in_.offset(), "a record holds too many entries");
        const auto [entries, count] = builder_.close(rec);
        return detail::make_record(store_.get(), entries, count);
    }

    const std::string& filename_;
    file_input& in_;
    layout form_;
    std::ostream* diagnostics_;
    std::shared_ptr<storage> store_;
    builder builder_;
    bool everything_;
    std::vector<std::uint32_t> wanted_;  // sorted
    static constexpr std::uint32_t resolved = 0x80000000;
    // The string table's texts, each ended by a NUL, then name_slack zero bytes.
    std::unique_ptr<char[]> table_text_;
    // By string table index: where the text starts in table_text_, or, once an entry that is
    // kept used it, its name index with the resolved bit.
    std::vector<std::uint32_t> table_;
    const char* entry_kind_ = nullptr;  // "package " or "app " while an entry is read
    std::uint32_t entry_id_ = 0;
};

std::uint32_t file_version(file_input& input)
{
    input.seek(0);
    return input.ensure(4) ? load_u32(input.here()) : 0;
}

}  // namespace

package_cache parsepkginfo(const std::string& filename, const id_set& limit, std::ostream& diagnostics)
{
    file_input input(filename);
    // Current clients write a newer layout under new version numbers; a file that only
    // looks like one is read again as the older layout, which alone reports its faults.
    if (file_version(input) == packages_with_token) {
        try {
            layout form;
            form.package_token = true;
            return parser(filename, input, form, limit, nullptr).parse_packages();
        } catch (const format_error&) {
        }
    }
    return parser(filename, input, layout{}, limit, &diagnostics).parse_packages();
}

app_cache parseappinfo(const std::string& filename, const id_set& limit, std::ostream& diagnostics)
{
    file_input input(filename);
    const std::uint32_t version = file_version(input);
    if (version == apps_with_binary_sha1 || version == apps_with_string_table) {
        try {
            layout form;
            form.binary_sha1 = true;
            form.string_table = version == apps_with_string_table;
            return parser(filename, input, form, limit, nullptr).parse_apps();
        } catch (const format_error&) {
        }
    }
    return parser(filename, input, layout{}, limit, &diagnostics).parse_apps();
}

std::string byte_literal(std::string_view bytes)
{
    const bool single = bytes.find('\'') != std::string_view::npos;
    const bool twin = bytes.find('"') != std::string_view::npos;
    const char quote = single && !twin ? '"' : '\'';
    std::string text = "b";
    text += quote;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            text += '\\';
            text += c;
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            text += "\\x";
            text += "0123456789abcdef"[byte >> 4];
            text += "0123456789abcdef"[byte & 0xF];
        }
    }
    text += quote;
    return text;
}

record value::as_record() const
{
    if (!is_record())
        throw lookup_error("the value is not a record");
    return record(store_, item_->entries, item_->size);
}

std::string_view value::as_text() const
{
    if (!is_text())
        throw lookup_error("the value is not a text");
    if (item_->size == measure_text)
        return std::string_view(item_->text);
    return std::string_view(item_->text, item_->size);
}

std::uint64_t value::as_integer() const
{
    if (!is_integer())
        throw lookup_error("the value is not an integer");
    return item_->number;
}

std::optional<value> record::find(std::string_view name) const
{
    for (std::size_t i = 0; i < size_; ++i) {
        if (detail::name_of(store_, entries_[i]) == name)
            return value(store_, entries_ + i);
    }
    return std::nullopt;
}

value record::at(std::string_view name) const
{
    if (auto found = find(name))
        return *found;
    throw lookup_error("the record has no entry named '" + std::string(name) + "'");
}

std::optional<record> record::find_record(std::string_view name) const
{
    const auto found = find(name);
    if (!found || !found->is_record())
        return std::nullopt;
    return found->as_record();
}

std::optional<std::string_view> record::find_text(std::string_view name) const
{
    const auto found = find(name);
    if (!found || !found->is_text())
        return std::nullopt;
    return found->as_text();
}

std::optional<std::uint64_t> record::find_integer(std::string_view name) const
{
    const auto found = find(name);
    if (!found || !found->is_integer())
        return std::nullopt;
    return found->as_integer();
}

}  // namespace binvdf
