/*
 * Writes synthetic package and app cache files from fixed random seeds, so a given count and
 * layout produce the same bytes on each run. Entries are built in a memory buffer: record_writer
 * appends the nested key-value data, put_u32 and put_u64 the fixed fields, and write_block flushes
 * the buffer between entries once it exceeds 1 MiB. Every draw advances a shared generator, so
 * adding, dropping or reordering one changes all data after it. The results report the IDs or
 * target entries written, which callers use to check a parser and, through pick_licences, to draw
 * licence lists.
 */
#include "cache_generator.h"

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>
#include <unordered_map>

namespace cache_generator {

namespace {

constexpr std::uint32_t apps_with_string_table = 0x07564429;
constexpr std::uint32_t apps_with_binary_sha1 = 0x07564428;

// Appends the lowest byte first whatever the host's byte order: 0x07564429 becomes 29 44 56 07.
void put_u32(std::string& out, std::uint32_t number)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(number >> (8 * i) & 0xFF);
}

void put_u64(std::string& out, std::uint64_t number)
{
    // The low half goes first, which together with put_u32 makes all eight bytes little-endian.
    put_u32(out, static_cast<std::uint32_t>(number));
    put_u32(out, static_cast<std::uint32_t>(number >> 32));
}

// Writes key-value records, with names inline or as indexes into a string table.
class record_writer {
public:
    explicit record_writer(bool string_table) : string_table_(string_table) {}

    // Opens a nested record that a later end() must close. Nesting is not tracked, so the caller
    // has to balance the two.
    void begin(std::string& out, const std::string& name) const { entry(out, 0x00, name); }
    void end(std::string& out) const { out += '\x08'; }
    void text(std::string& out, const std::string& name, const std::string& value) const
    {
        // The value is ended by a zero byte and has no length field, so it must not contain a zero
        // byte itself.
        entry(out, 0x01, name);
        out += value;
        out += '\0';
    }
    void u32(std::string& out, const std::string& name, std::uint32_t value) const
    {
        entry(out, 0x02, name);
        put_u32(out, value);
    }
    void u64(std::string& out, const std::string& name, std::uint64_t value) const
    {
        entry(out, 0x07, name);
        put_u64(out, value);
    }

    // Returns the name count followed by the zero-terminated names in index order. Call it after
    // the last record, since each new name written later would get an index beyond this table.
    std::string table() const
    {
        std::string out;
        put_u32(out, static_cast<std::uint32_t>(names_.size()));
        for (const std::string& name : names_) {
            out += name;
            out += '\0';
        }
        return out;
    }

private:
    // Every field starts here with its type byte, then its name. With a string table the name is
    // replaced by a four-byte index: in the first app record "appinfo" gets 0, "appid" 1 and
    // "common" 2, and later uses repeat those numbers.
    void entry(std::string& out, char type, const std::string& name) const
    {
        out += type;
        if (!string_table_) {
            out += name;
            out += '\0';
            return;
        }
        // try_emplace leaves a known name's index alone. For a new one, the size of names_ before
        // the push is the position it is about to take, which keeps index_ and names_ in step.
        auto [place, added] = index_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
        if (added)
            names_.push_back(name);
        put_u32(out, place->second);
    }

    bool string_table_;
    // Mutable because the const writing methods still collect names. Indexes hold only for the
    // table of the same writer, so each file needs its own.
    mutable std::unordered_map<std::string, std::uint32_t> index_;
    mutable std::vector<std::string> names_;
};

std::string hex_digits(std::mt19937_64& random, std::size_t count)
{
    std::string digits;
    for (std::size_t i = 0; i < count; ++i)
        digits += "0123456789abcdef"[random() & 0xF];
    return digits;
}

// Nothing is hashed: the 20 bytes are random, one draw each, and do not match the record's
// contents.
std::string sha1(std::mt19937_64& random)
{
    std::string bytes;
    for (int i = 0; i < 20; ++i)
        bytes += static_cast<char>(random() & 0xFF);
    return bytes;
}

// Most packages grant one or a few apps; a few bundles grant many.
std::size_t list_length(std::mt19937_64& random, std::size_t usual, std::size_t bundle)
{
    return random() % 50 == 0 ? 1 + random() % bundle : 1 + random() % usual;
}

std::ofstream open_output(const std::string& path)
{
    // Binary mode keeps bytes that look like line ends untouched, and trunc replaces a cache left
    // by an earlier run.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error(path + ": cannot write");
    return out;
}

// A successful return may only mean that the stream has buffered the bytes, so the writers check
// the stream again after closing it.
void write_block(std::ofstream& out, const std::string& bytes, const std::string& path)
{
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error(path + ": cannot write");
}

const char* const languages[] = {"english", "french",  "german",   "italian",  "spanish",   "japanese",
                                 "koreana", "russian", "schinese", "tchinese", "brazilian", "polish"};
const char* const words[] = {"Shadow", "Quest", "Legends",  "Tactics", "Café",    "Nexus",    "Drift", "Kingdom",
                             "Über",   "Echo",  "Frontier", "Saga",    "Odyssey", "Protocol", "Neon",  "Hollow"};

std::string app_name(std::mt19937_64& random, std::uint32_t id)
{
    // The modulus must equal the number of entries in words, which is 16.
    std::string name = words[random() % 16];
    name += ' ';
    name += words[random() % 16];
    if (random() % 3 == 0)
        name += " \xE2\x84\xA2";  // the trade mark sign, as in many real names
    // The ID at the end keeps names distinct even when the same words are drawn twice.
    return name + " " + std::to_string(id);
}

// Appends one app's record to out. The number of draws varies with the branches and list lengths
// taken, so the caller must make its own draws in a fixed order around this call.
void write_app_record(const record_writer& kv, std::string& out, std::mt19937_64& random, std::uint32_t id,
                      const std::string& name)
{
    kv.begin(out, "appinfo");
    kv.u32(out, "appid", id);
    kv.begin(out, "common");
    kv.text(out, "name", name);
    kv.text(out, "type", random() % 5 == 0 ? "DLC" : "Game");
    kv.text(out, "oslist", "windows,macos,linux");
    kv.text(out, "osarch", "64");
    kv.text(out, "icon", hex_digits(random, 40));
    kv.text(out, "logo", hex_digits(random, 40));
    kv.text(out, "clienticon", hex_digits(random, 40));
    kv.u32(out, "steam_release_date", 1300000000 + static_cast<std::uint32_t>(random() % 400000000));
    kv.u32(out, "review_score", static_cast<std::uint32_t>(random() % 10));
    kv.begin(out, "associations");
    kv.begin(out, "0");
    kv.text(out, "type", "developer");
    kv.text(out, "name", "Studio " + std::to_string(random() % 5000));
    kv.end(out);
    kv.begin(out, "1");
    kv.text(out, "type", "publisher");
    kv.text(out, "name", "Publisher " + std::to_string(random() % 2000));
    kv.end(out);
    kv.end(out);
    // Two to nine names are drawn from 60 without a check for repeats, so one record can hold the
    // same key twice.
    kv.begin(out, "category");
    for (int i = 0, count = 2 + static_cast<int>(random() % 8); i < count; ++i)
        kv.text(out, "category_" + std::to_string(random() % 60), "1");
    kv.end(out);
    kv.begin(out, "genres");
    for (int i = 0, count = 1 + static_cast<int>(random() % 4); i < count; ++i)
        kv.text(out, std::to_string(i), std::to_string(random() % 30));
    kv.end(out);
    kv.begin(out, "supported_languages");
    // Takes the first count languages, so English is in every app. The modulus 12 is the length of
    // the array, which keeps i in range.
    for (int i = 0, count = 1 + static_cast<int>(random() % 12); i < count; ++i) {
        kv.begin(out, languages[i]);
        kv.text(out, "supported", "true");
        if (random() % 2 == 0)
            kv.text(out, "full_audio", "true");
        kv.end(out);
    }
    kv.end(out);
    kv.end(out);  // common
    kv.begin(out, "extended");
    kv.text(out, "developer", "Studio " + std::to_string(random() % 5000));
    kv.text(out, "publisher", "Publisher " + std::to_string(random() % 2000));
    kv.text(out, "homepage", "https://example.com/games/" + std::to_string(id));
    kv.text(out, "listofdlc", std::to_string(id + 1) + "," + std::to_string(id + 2));
    kv.end(out);
    kv.begin(out, "config");
    kv.text(out, "installdir", name);
    kv.begin(out, "launch");
    kv.begin(out, "0");
    kv.text(out, "executable", "bin/game.exe");
    kv.text(out, "type", "default");
    kv.begin(out, "config");
    kv.text(out, "oslist", "windows");
    kv.end(out);
    kv.end(out);
    kv.end(out);
    kv.end(out);  // config
    kv.begin(out, "depots");
    for (int i = 0, count = 1 + static_cast<int>(random() % 6); i < count; ++i) {
        // App IDs are multiples of 10 and at most six depots follow, so app 20 uses 21 to 26 at
        // most and never reaches the next app's ID.
        kv.begin(out, std::to_string(id + 1 + static_cast<std::uint32_t>(i)));
        kv.begin(out, "config");
        kv.text(out, "oslist", i % 2 == 0 ? "windows" : "linux");
        kv.end(out);
        kv.begin(out, "manifests");
        kv.begin(out, "public");
        kv.text(out, "gid", std::to_string(random()));
        // Sizes are written as decimal text; draws up to 50,000,000,000 would not fit a 32-bit
        // field.
        kv.text(out, "size", std::to_string(random() % 50000000000));
        kv.text(out, "download", std::to_string(random() % 20000000000));
        kv.end(out);
        kv.end(out);
        kv.text(out, "maxsize", std::to_string(random() % 50000000000));
        kv.end(out);
    }
    kv.begin(out, "branches");
    kv.begin(out, "public");
    kv.u32(out, "buildid", static_cast<std::uint32_t>(random() % 20000000));
    kv.u32(out, "timeupdated", 1600000000 + static_cast<std::uint32_t>(random() % 100000000));
    kv.end(out);
    kv.end(out);
    kv.end(out);  // depots
    kv.end(out);  // appinfo
    kv.end(out);  // the app's record
}

}  // namespace

// Writes count packages and returns their IDs in file order. The tokens flag changes the first
// word and adds eight bytes to each entry; everything else is the same in both layouts.
package_cache_file write_package_cache(const std::string& path, std::size_t count, bool tokens)
{
    std::mt19937_64 random(39);
    // Tokens come from a sequence of their own, so that both layouts hold the same packages.
    std::mt19937_64 token_random(40);
    std::ofstream file = open_output(path);
    const record_writer kv(false);
    std::string out;
    put_u32(out, tokens ? 0x06565528 : 0x06565527);
    put_u32(out, 1);
    std::uint32_t id = 0;
    std::vector<std::uint32_t> ids;
    for (std::size_t n = 0; n < count; ++n) {
        // Steps of 1 to 20 make the IDs strictly ascending, hence unique and never 0.
        id += 1 + static_cast<std::uint32_t>(random() % 20);
        ids.push_back(id);
        put_u32(out, id);
        out += sha1(random);
        put_u32(out, 20000000 + static_cast<std::uint32_t>(random() % 10000000));
        if (tokens)
            put_u64(out, token_random());
        kv.begin(out, std::to_string(id));
        kv.u32(out, "packageid", id);
        kv.u32(out, "billingtype", static_cast<std::uint32_t>(random() % 12));
        kv.u32(out, "licensetype", 1);
        kv.u32(out, "status", 0);
        kv.begin(out, "extended");
        if (random() % 3 == 0)
            kv.text(out, "allowcrossregiontradingandgifting", "false");
        if (random() % 4 == 0)
            kv.u32(out, "excludefromsharing", 1);
        if (random() % 5 == 0)
            kv.text(out, "purchaserestrictedcountries", "CN RU BY");
        kv.end(out);
        kv.begin(out, "appids");
        // Multiples of 10, as the generated app caches' IDs are: about half of them are apps there.
        for (std::size_t i = 0, apps = list_length(random, 4, 300); i < apps; ++i)
            kv.u32(out, std::to_string(i), 10 * static_cast<std::uint32_t>(random() % 300000));
        kv.end(out);
        kv.begin(out, "depotids");
        for (std::size_t i = 0, depots = list_length(random, 10, 400); i < depots; ++i)
            kv.u32(out, std::to_string(i), static_cast<std::uint32_t>(random() % 3000000));
        kv.end(out);
        kv.begin(out, "appitems");
        kv.end(out);
        kv.end(out);
        // Closes the level that holds the record named after the ID; the end() before it closed
        // that record itself.
        kv.end(out);
        // Checked between packages only, so the buffer holds at most 1 MiB plus one entry.
        if (out.size() > (1 << 20)) {
            write_block(file, out, path);
            out.clear();
        }
    }
    // Stands where the next package ID would be and ends the list. With a count of 0 the file is
    // just the two header words and this marker, 12 bytes.
    put_u32(out, 0xFFFFFFFF);
    write_block(file, out, path);
    // Closing flushes what the stream still buffers, so a late write error shows only in the check
    // that follows. The size below is also read only after this.
    file.close();
    if (!file)
        throw std::runtime_error(path + ": cannot write");
    package_cache_file result;
    result.path = path;
    result.bytes = static_cast<std::uint64_t>(std::ifstream(path, std::ios::binary | std::ios::ate).tellg());
    result.ids = std::move(ids);
    return result;
}

app_cache_file write_app_cache(const std::string& path, std::size_t count, std::uint32_t version)
{
    const bool string_table = version == apps_with_string_table;
    // The string-table layout also has the second hash. A version that matches neither constant,
    // such as 0x07564427, gets inline names and one hash.
    const bool binary_sha1 = string_table || version == apps_with_binary_sha1;
    std::mt19937_64 random(27);
    // Record hashes come from a sequence of their own, so that every layout holds the same apps.
    std::mt19937_64 hash_random(28);
    std::ofstream file = open_output(path);
    const record_writer kv(string_table);
    app_cache_file result;
    result.path = path;

    std::string out;
    put_u32(out, version);
    put_u32(out, 1);
    if (string_table)
        put_u64(out, 0);  // the table's offset, filled in at the end
    // Counts the bytes already flushed. Adding out.size() gives the current file position.
    std::uint64_t written = 0;
    std::uint32_t id = 0;
    std::string record;
    for (std::size_t n = 0; n < count; ++n) {
        // Steps of 10, 20 or 30 average 20, so 150,000 apps end near ID 3,000,000, the range from
        // which write_package_cache draws its app IDs.
        id += 10 * (1 + static_cast<std::uint32_t>(random() % 3));
        const std::string name = app_name(random, id);
        record.clear();
        // Built in a buffer of its own because the entry header, which comes first, must state the
        // record's size.
        write_app_record(kv, record, random, id, name);
        // The first entry lies at 8, or at 16 when the header also holds the table's offset.
        const std::uint64_t offset = written + out.size();
        put_u32(out, id);
        // Counts what follows this field: 4 + 4 + 8 + 20 + 4 = 40 bytes of fixed fields, 20 more
        // with the second hash, then the record. A reader skips to the next entry by adding 8 to
        // it.
        put_u32(out, static_cast<std::uint32_t>(record.size() + (binary_sha1 ? 60 : 40)));
        put_u32(out, 2);
        put_u32(out, 1700000000 + static_cast<std::uint32_t>(random() % 10000000));
        put_u64(out, random() % 8 == 0 ? random() : 0);
        out += sha1(random);
        put_u32(out, 20000000 + static_cast<std::uint32_t>(random() % 10000000));
        if (binary_sha1)
            out += sha1(hash_random);
        out += record;
        // Five targets spread over the file, the last near its end.
        if (n == count / 10 || n == count * 3 / 10 || n == count / 2 || n == count * 7 / 10 || n == count - 2)
            result.targets.push_back({id, offset, written + out.size() - offset, name});
        if (out.size() > (1 << 20)) {
            write_block(file, out, path);
            written += out.size();
            out.clear();
        }
    }
    // An ID of 0 ends the list; it cannot be mistaken for an app, as the first ID is at least 10.
    put_u32(out, 0);
    write_block(file, out, path);
    // Now the length of the file so far, which is where the string table will start.
    written += out.size();
    if (string_table) {
        // The table goes last because its names are known only once every record has been written.
        write_block(file, kv.table(), path);
        std::string offset;
        put_u64(offset, written);
        // Goes back past the two header words to overwrite the eight zero bytes kept for the
        // offset. The replacement is the same length, so nothing else moves.
        file.seekp(8);
        write_block(file, offset, path);
    }
    file.close();
    if (!file)
        throw std::runtime_error(path + ": cannot write");
    result.bytes = static_cast<std::uint64_t>(std::ifstream(path, std::ios::binary | std::ios::ate).tellg());
    return result;
}

// Draws for each lender a sorted list of distinct IDs. Lists of different lenders may overlap.
std::vector<std::vector<std::uint32_t>> pick_licences(const std::vector<std::uint32_t>& ids, std::size_t lenders,
                                                      std::size_t each)
{
    std::vector<std::vector<std::uint32_t>> lists;
    std::vector<std::size_t> places(ids.size());
    for (std::size_t lender = 0; lender < lenders; ++lender) {
        // A seed per lender makes a list independent of how many lenders are asked for.
        std::mt19937_64 random(1001 + lender);
        // Undoes the previous lender's swaps; otherwise a list would depend on those drawn before
        // it.
        std::iota(places.begin(), places.end(), std::size_t{0});
        // Caps the draw at the IDs there are, so each swap has at least one place left to choose
        // from and an empty ids gives empty lists. With 3,000 of 60,000, the first draw picks
        // among 60,000 places and the last among 57,001.
        const std::size_t count = std::min(each, ids.size());
        // The first `count` places of a shuffle, drawn one by one.
        for (std::size_t i = 0; i < count; ++i)
            std::swap(places[i], places[i + random() % (places.size() - i)]);
        std::vector<std::uint32_t> list;
        for (std::size_t i = 0; i < count; ++i)
            list.push_back(ids[places[i]]);
        std::sort(list.begin(), list.end());
        lists.push_back(std::move(list));
    }
    return lists;
}

}  // namespace cache_generator
