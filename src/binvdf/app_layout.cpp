// The app cache: the version and the universe (and, in the newest layout, the offset of a
// string table), then entries of app ID, size, fixed fields (and, in the newer layouts, a hash
// of the record) and key-value record, up to app_list_end or the string table.
#include "app_name_scan.h"
#include "layouts.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

namespace binvdf::detail {

// Current clients write newer layouts under new version numbers.
std::optional<layout> newer_app_layout(std::uint32_t version)
{
    if (version != apps_with_binary_sha1 && version != apps_with_string_table)
        return std::nullopt;
    layout newer;
    newer.binary_sha1 = true;
    newer.string_table = version == apps_with_string_table;
    return newer;
}

namespace {

// The names of the fields before an app's record.
struct app_fields {
    explicit app_fields(parser& reader)
        : data_size(reader.fixed_name("data_size")), data_pos(reader.fixed_name("data_pos")),
          unknown1(reader.fixed_name("unknown1")), last_updated(reader.fixed_name("last_updated")),
          access_token(reader.fixed_name("access_token")), sha1(reader.fixed_name("sha1")),
          change(reader.fixed_name("change")), binary_sha1(reader.fixed_name("binary_sha1"))
    {}
    std::uint32_t data_size;
    std::uint32_t data_pos;
    std::uint32_t unknown1;
    std::uint32_t last_updated;
    std::uint32_t access_token;
    std::uint32_t sha1;
    std::uint32_t change;
    std::uint32_t binary_sha1;
};

// The texts of the string table, which starts at `table`, cut at their NULs. Names are
// interned only when an entry that is kept first uses them.
string_table read_table_texts(parser& reader, std::uint64_t table)
{
    file_input& in = reader.input();
    const std::uint32_t count = reader.read_uint32("the string table's count");
    if (count > in.remaining())
        reader.fail(table, "the string table's count " + std::to_string(count) + " is larger than the table");
    const std::uint64_t start = in.offset();
    const auto size = static_cast<std::size_t>(in.remaining());
    string_table result;
    result.texts = in.read_rest(name_slack);
    result.names.reserve(count);
    // Tables hold hundreds of thousands of names: their NULs are found a word at a time. The
    // texts are followed by name_slack zero bytes, which no text may end in.
    const auto* texts = reinterpret_cast<const unsigned char*>(result.texts.data());
    constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7Fu;
    std::size_t next = 0;  // where the next name starts
    for (std::size_t at = 0; at < size && result.names.size() < count; at += 8) {
        const std::uint64_t word = load_u64(texts + at);
        // The top bit of each byte that is zero, and of no other.
        std::uint64_t zero_bytes = ~(((word & low_bits) + low_bits) | word | low_bits);
        for (; zero_bytes != 0 && result.names.size() < count; zero_bytes &= zero_bytes - 1) {
            const std::size_t nul = at + first_marked_byte(zero_bytes);
            if (nul >= size)
                break;
            if (next >= string_table::resolved)
                reader.fail(start + next, "the string table is too large");
            result.names.push_back(static_cast<std::uint32_t>(next));
            next = nul + 1;
        }
    }
    if (result.names.size() < count) {
        if (next >= string_table::resolved)
            reader.fail(start + next, "the string table is too large");
        reader.fail(start + next, "file ends inside a text");
    }
    return result;
}

// The role of each name of the table, for a scan that looks for an app's name.
std::vector<name_role> table_roles(const string_table& table)
{
    std::vector<name_role> roles;
    roles.reserve(table.names.size());
    for (const std::uint32_t start : table.names)
        roles.push_back(role_of(table.texts.data() + start));
    return roles;
}

// Reads the string table that the header points to; the app list then ends where it starts.
// With `roles`, the role of each of its names goes there.
void read_string_table(parser& reader, std::vector<name_role>* roles)
{
    file_input& in = reader.input();
    const std::uint64_t field = in.offset();
    const std::uint64_t table = reader.read_uint64("the offset of the string table");
    const std::uint64_t list_start = in.offset();
    if (table > in.size())
        reader.fail(field, "the string table's offset " + std::to_string(table) + " lies past the end of the file");
    if (table < list_start)
        reader.fail(field, "the string table's offset " + std::to_string(table) + " lies inside the header");
    in.seek(table);
    string_table texts = read_table_texts(reader, table);
    if (roles != nullptr)
        *roles = table_roles(texts);
    reader.use_string_table(std::move(texts));
    in.seek(list_start);
    in.set_end(table);
}

// Gathers every app's label for a listing, in the order of the file.
class listing_builder {
public:
    listing_builder() { result_.types.emplace_back(); }

    // The app `id`, with its name and type if it has a name.
    void add(std::uint32_t id, std::optional<std::string_view> name, std::string_view type)
    {
        if (!name) {
            listed_.emplace_back(id, no_name);
            return;
        }
        listed_.emplace_back(id, static_cast<std::uint32_t>(result_.named.size()));
        result_.named.push_back(id);
        result_.names += *name;
        result_.name_ends.push_back(result_.names.size());
        result_.kinds.push_back(kind_of(type));
    }

    // The listing, a later entry of an ID in place of an earlier one.
    app_listing finish()
    {
        const auto by_id = [](const auto& a, const auto& b) { return a.first < b.first; };
        const auto not_ascending = [](const auto& a, const auto& b) { return a.first >= b.first; };
        // IDs mostly ascend, each once: the listing is then complete as it stands.
        if (std::adjacent_find(listed_.begin(), listed_.end(), not_ascending) != listed_.end()) {
            std::stable_sort(listed_.begin(), listed_.end(), by_id);
            app_listing in_order;
            in_order.types = result_.types;
            for (std::size_t i = 0; i < listed_.size(); ++i) {
                if (i + 1 < listed_.size() && listed_[i + 1].first == listed_[i].first)
                    continue;
                const std::uint32_t named = listed_[i].second;
                in_order.ids.push_back(listed_[i].first);
                if (named == no_name)
                    continue;
                in_order.named.push_back(listed_[i].first);
                in_order.names += result_.name(named);
                in_order.name_ends.push_back(in_order.names.size());
                in_order.kinds.push_back(result_.kinds[named]);
            }
            return in_order;
        }
        result_.ids.reserve(listed_.size());
        for (const auto& app : listed_)
            result_.ids.push_back(app.first);
        return std::move(result_);
    }

private:
    static constexpr std::uint32_t no_name = 0xFFFFFFFF;

    std::uint32_t kind_of(std::string_view type)
    {
        if (type.empty())
            return 0;
        // Apps mostly come in a few kinds, and many in a row in the same one.
        if (result_.types[last_kind_] == type)
            return last_kind_;
        const auto [place, added] =
            kinds_.try_emplace(std::string(type), static_cast<std::uint32_t>(result_.types.size()));
        if (added)
            result_.types.emplace_back(type);
        last_kind_ = place->second;
        return last_kind_;
    }

    // Each app in the order of the file, with its place in result_.named, or no_name.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> listed_;
    app_listing result_;
    std::map<std::string, std::uint32_t, std::less<>> kinds_;
    std::uint32_t last_kind_ = 0;
};

// A search by name in the apps that are not kept, or, with no filter, a listing of every app's
// label as far as a probe sees it.
struct name_search {
    explicit name_search(const name_filter* filter)
        : take(filter), extent(filter != nullptr ? name_extent::to_name : name_extent::to_label)
    {}

    const name_filter* take;
    const name_extent extent;
    std::vector<name_role> roles;  // of the string table's names
    std::map<std::uint32_t, app_label> found;
    listing_builder listing;
    // Kept from app to app, with their memory.
    app_name_watch<false> probe{extent, nullptr};
    app_name_watch<true> table_probe{extent, &roles};
    std::string decoded;
    std::string decoded_type;
};

// The app list, entry by entry, for parser::read_list. With a search, every app that is not
// kept is looked into for its name.
class app_list {
public:
    app_list(parser& reader, name_search* search) : reader_(reader), names_(reader), search_(search) {}

    // The ID of the next app, or nothing at the end of the list.
    std::optional<std::uint32_t> next_id()
    {
        if (search_ == nullptr)
            pass_over_unwanted();
        // The newest layout may end its list at the string table, without app_list_end.
        if (reader_.input().remaining() == 0 && reader_.form().string_table)
            return std::nullopt;
        return reader_.read_id(app_list_end, "app list", "an app ID");
    }

    // Reads an app after its ID: its record, which starts with the fixed fields, when it is
    // kept; otherwise it is passed over. A kept app must end where its size says.
    std::optional<record> read_entry(std::uint32_t id)
    {
        const std::uint32_t data_size = reader_.read_uint32("the size");
        if (!reader_.wanted(id)) {
            if (search_ != nullptr)
                look_up_name(id, data_size);
            else
                skip(id, data_size);
            return std::nullopt;
        }
        const record kept = read_whole(id, data_size);
        if (search_ != nullptr) {
            std::optional<app_label> label = label_of(id, kept);
            found(id, label && takes(label->name) ? std::move(label) : std::nullopt);
        }
        return kept;
    }

private:
    // The app whose fixed fields are at the position, read as a kept one; throws format_error
    // when it does not end where its size says.
    record read_whole(std::uint32_t id, std::uint32_t data_size)
    {
        const std::uint64_t data_pos = reader_.input().offset();
        const open_record rec = reader_.open();
        add_fixed_fields(rec, data_size, data_pos);
        reader_.read_record(&rec);
        check_end(id, data_pos + data_size);
        return reader_.close(rec);
    }

    // Passes over the apps that are not wanted and lie whole in the buffered bytes, as the
    // checked reads would, without them: most apps are passed over, and that is most of a read.
    void pass_over_unwanted()
    {
        file_input& in = reader_.input();
        while (in.buffered() >= 8) {
            const std::uint32_t id = load_u32(in.here());
            const std::uint32_t data_size = load_u32(in.here() + 4);
            if (id == app_list_end || reader_.wanted(id) || data_size > in.buffered() - 8)
                return;
            in.advance(8 + static_cast<std::size_t>(data_size));
        }
    }

    // A kept app must end where its size says.
    void check_end(std::uint32_t id, std::uint64_t data_end)
    {
        const std::uint64_t end = reader_.input().offset();
        if (end != data_end)
            reader_.fail(end, "app " + std::to_string(id) + " ends here, but its size puts its end at offset " +
                                  std::to_string(data_end));
    }

    // Looks for the name of an app that is not kept: as far as the name, within the app's
    // size; when the search takes that name, the whole app is checked as a kept one is read.
    // An app whose bytes do not fit the layout that far fails the read, as it would if it were
    // asked for by ID: else a search in a layout that the bytes do not have would find no
    // names, fail nowhere, and keep the layout they have from being tried.
    void look_up_name(std::uint32_t id, std::uint32_t data_size)
    {
        file_input& in = reader_.input();
        check_size(id, data_size);
        const std::uint64_t data_pos = in.offset();
        const std::uint64_t data_end = data_pos + data_size;
        const std::uint64_t list_end = in.end();
        in.set_end(data_end);
        std::optional<std::string_view> name;
        const bool fits = probe(data_size, name);
        in.set_end(list_end);
        std::optional<app_label> label;
        if (!fits) {
            // Read as a kept app, it fails where the parser words the fault.
            in.seek(data_pos);
            label = label_of(id, read_whole(id, data_size));
        } else if (search_->take == nullptr) {
            reader_.count_record();
            in.seek(data_end);
            search_->listing.add(id, name, name ? probed_type() : std::string_view());
            return;
        } else if (name && takes(*name)) {
            in.seek(data_pos + fixed_size());
            label = reader_.form().string_table ? read_label<true>(id) : read_label<false>(id);
            check_end(id, data_end);
        } else {
            reader_.count_record();
        }
        in.seek(data_end);
        found(id, label && takes(label->name) ? std::move(label) : std::nullopt);
    }

    bool takes(std::string_view name) const { return search_->take == nullptr || (*search_->take)(name); }

    // The type of the app that the last probe looked into, valid until the next probe.
    std::string_view probed_type()
    {
        const seen_value& type = reader_.form().string_table ? search_->table_probe.type() : search_->probe.type();
        return type.decode(search_->decoded_type).value_or(std::string_view());
    }

    // Whether the app whose fixed fields are at the position, and which ends at end(), fits
    // the layout as far as its name; its name, if it has one, then goes to `name`, valid
    // until the next probe.
    bool probe(std::uint32_t data_size, std::optional<std::string_view>& name)
    {
        if (data_size < fixed_size())
            return false;
        reader_.input().skip(fixed_size());
        if (reader_.form().string_table)
            return probe_name(search_->table_probe, name);
        return probe_name(search_->probe, name);
    }

    template <typename Watch>
    bool probe_name(Watch& watch, std::optional<std::string_view>& name)
    {
        watch.restart();
        file_input& in = reader_.input();
        if (!scan_record(in, watch))
            return false;
        // A record read to its end without a name must end where the app does.
        if (!watch.done() && in.remaining() != 0)
            return false;
        name = watch.name().decode(search_->decoded);
        return true;
    }

    // The label of the app whose record is at the position, read whole; throws as the parser
    // does when the record does not fit the layout.
    template <bool IndexedNames>
    std::optional<app_label> read_label(std::uint32_t id)
    {
        file_input& in = reader_.input();
        const std::uint64_t record_start = in.offset();
        app_name_watch<IndexedNames> watch(name_extent::whole_record, &search_->roles);
        if (!scan_record(in, watch)) {
            // The parser words the fault.
            in.seek(record_start);
            const open_record rec = reader_.open();
            reader_.read_record(&rec);
            return label_of(id, reader_.close(rec));
        }
        reader_.count_record();
        std::string decoded;
        const std::optional<std::string_view> name = watch.name().decode(decoded);
        if (!name)
            return std::nullopt;
        app_label label;
        label.id = id;
        label.name = *name;
        if (const std::optional<std::string_view> type = watch.type().decode(decoded))
            label.type = *type;
        return label;
    }

    // Notes the app's label, or that it has none that the search takes: a later entry of an ID
    // replaces an earlier one.
    void found(std::uint32_t id, std::optional<app_label> label)
    {
        if (search_->take == nullptr) {
            if (label)
                search_->listing.add(id, label->name, label->type);
            else
                search_->listing.add(id, std::nullopt, {});
            return;
        }
        // IDs mostly ascend, so an earlier entry of the ID is rarely looked for.
        if (!search_->found.empty() && id <= search_->found.rbegin()->first)
            search_->found.erase(id);
        if (label)
            search_->found.insert_or_assign(id, std::move(*label));
    }

    std::size_t fixed_size() const { return 40 + (reader_.form().binary_sha1 ? sha1_size : 0); }

    // Passes over an app by its size, reading none of it.
    void skip(std::uint32_t id, std::uint32_t data_size)
    {
        check_size(id, data_size);
        reader_.input().skip(data_size);
    }

    // An app that is passed over must lie within the list.
    void check_size(std::uint32_t id, std::uint32_t data_size)
    {
        file_input& in = reader_.input();
        if (data_size > in.remaining())
            reader_.fail(in.offset(),
                         reader_.ending() + " inside app " + std::to_string(id) + ", whose size reaches past it");
    }

    void add_fixed_fields(const open_record& rec, std::uint32_t data_size, std::uint64_t data_pos)
    {
        reader_.add_number(rec, names_.data_size, kind::uint32, data_size);
        reader_.add_number(rec, names_.data_pos, kind::uint64, data_pos);
        reader_.add_number(rec, names_.unknown1, kind::uint32, reader_.read_uint32("the first field"));
        reader_.add_number(rec, names_.last_updated, kind::uint32, reader_.read_uint32("the update time"));
        reader_.add_number(rec, names_.access_token, kind::uint64, reader_.read_uint64("the access token"));
        reader_.add_sha1(rec, names_.sha1, reader_.read_sha1("the SHA-1"));
        reader_.add_hex(rec, names_.change, reader_.read_uint32("the change number"));
        if (reader_.form().binary_sha1)
            reader_.add_sha1(rec, names_.binary_sha1, reader_.read_sha1("the hash of the record"));
    }

    parser& reader_;
    const app_fields names_;
    name_search* search_;
};

}  // namespace

app_cache read_apps(parser& reader)
{
    app_cache result;
    reader.read_header(result.version, result.universe);
    if (reader.form().string_table)
        read_string_table(reader, nullptr);
    app_list list(reader, nullptr);
    reader.read_list(result.apps, "app", list);
    result.storage = reader.stored();
    return result;
}

app_search search_apps(parser& reader, const name_filter& take)
{
    app_search result;
    name_search search(&take);
    reader.read_header(result.wanted.version, result.wanted.universe);
    if (reader.form().string_table)
        read_string_table(reader, &search.roles);
    app_list list(reader, &search);
    reader.read_list(result.wanted.apps, "app", list);
    result.wanted.storage = reader.stored();
    result.named.reserve(search.found.size());
    for (auto& [id, label] : search.found)
        result.named.push_back(std::move(label));
    return result;
}

app_listing list_labels(parser& reader)
{
    std::string version;
    std::string universe;
    reader.read_header(version, universe);
    name_search search(nullptr);
    if (reader.form().string_table)
        read_string_table(reader, &search.roles);
    app_list list(reader, &search);
    std::map<std::uint32_t, record> none;
    reader.read_list(none, "app", list);
    return search.listing.finish();
}

}  // namespace binvdf::detail

namespace binvdf {

std::optional<app_label> label_of(std::uint32_t id, const record& app)
{
    const auto appinfo = app.find_record("appinfo");
    const auto common = appinfo ? appinfo->find_record("common") : std::nullopt;
    if (!common)
        return std::nullopt;
    // A text as it is, a number in decimal.
    const auto text_of = [](const value& item) {
        return item.is_text() ? std::string(item.as_text()) : std::to_string(item.as_integer());
    };
    const auto name = common->find("name");
    if (!name || name->is_record())
        return std::nullopt;
    app_label label;
    label.id = id;
    label.name = text_of(*name);
    if (const auto type = common->find("type"); type && !type->is_record())
        label.type = text_of(*type);
    return label;
}

}  // namespace binvdf
