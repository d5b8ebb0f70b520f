// Finding an app's name in its record without building the record: a search by name looks at
// every app of the app cache, and most of them only as far as their name.
#pragma once

#include "binvdf/binvdf.h"
#include "record_scan.h"
#include "text_decoding.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace binvdf::detail {

// What an entry's name means on the way to an app's name and kind.
enum class name_role : unsigned char { other, appinfo, common, name, type };

// The role of the name that starts at `text` and ends at a NUL. The names are compared with
// their NULs, without measuring them first; both the read buffer and the string table have
// name_slack readable bytes past their ends, so the 8 bytes loaded are always there.
inline name_role role_of(const char* text)
{
    const auto is = [text](const auto& expected) { return std::memcmp(text, expected, sizeof expected) == 0; };
    if (is("appinfo"))
        return name_role::appinfo;
    if (is("common"))
        return name_role::common;
    if (is("name"))
        return name_role::name;
    if (is("type"))
        return name_role::type;
    return name_role::other;
}

// One of appinfo > common > name and type as a scan last saw it.
class seen_value {
public:
    void forget() { form_ = form::none; }
    void take(type_byte type, const unsigned char* value, const unsigned char* value_end)
    {
        if (type == type_byte::text) {
            form_ = form::text;
            raw_.assign(reinterpret_cast<const char*>(value), static_cast<std::size_t>(value_end - value));
        } else {
            form_ = form::number;
            number_ = type == type_byte::uint32 ? load_u32(value) : load_u64(value);
        }
    }
    bool known() const { return form_ != form::none; }
    // The value as a record gives it (a text decoded, a number in decimal), in `out` unless it
    // needs no decoding; nothing when there is none. Valid until the next change of either.
    std::optional<std::string_view> decode(std::string& out) const
    {
        if (form_ == form::text) {
            const std::size_t size = decoded_size(raw_);
            if (size == raw_.size())
                return std::string_view(raw_);
            out.resize(size);
            decode_into(raw_, size, out.data());
            return std::string_view(out);
        }
        if (form_ == form::number) {
            out = std::to_string(number_);
            return std::string_view(out);
        }
        return std::nullopt;
    }

private:
    enum class form { none, text, number };
    form form_ = form::none;
    std::string raw_;
    std::uint64_t number_ = 0;
};

// How far a watch for an app's name looks.
enum class name_extent : unsigned char {
    whole_record,
    // To the first name: the name an app goes by comes early in its record, and a probe that
    // read every record whole would take several times as long as reading the file.
    to_name,
    // To the name and the type, or the end of the common record that lacks one of them.
    to_label,
};

// Looks out for appinfo > common > name and type in an app's record as the parser keeps them:
// a later entry of a name replaces an earlier one, so an entry named appinfo or common forgets
// what an earlier one held, and a name or type that is a record is none. A probe stops where
// its extent says, and at a name that is a record.
template <bool IndexedNames>
class app_name_watch : public no_watch {
public:
    static constexpr bool indexed_names = IndexedNames;
    static constexpr bool can_stop = true;

    // `roles` gives the role of each name index of the string table (IndexedNames only).
    app_name_watch(name_extent extent, const std::vector<name_role>* roles) : extent_(extent), roles_(roles) {}

    // Makes the watch ready for another record, keeping its memory.
    void restart()
    {
        in_appinfo_ = false;
        in_common_ = false;
        forget();
    }

    std::uint32_t name_count() const { return static_cast<std::uint32_t>(roles_->size()); }
    // Whether a probe has seen as far as its extent: a name entry (which may be a record, and
    // so no name), and for a label its type or the end of the common record holding the name.
    bool done() const
    {
        if (extent_ == name_extent::whole_record)
            return false;
        if (ended_)
            return true;
        return name_.known() && (extent_ == name_extent::to_name || type_.known() || common_ended_);
    }
    const seen_value& name() const { return name_; }
    const seen_value& type() const { return type_; }

    void on_record(int depth, const entry_name& entry)
    {
        if (depth == 1) {
            in_appinfo_ = role(entry) == name_role::appinfo;
            if (in_appinfo_)
                forget();
        } else if (depth == 2) {
            in_common_ = in_appinfo_ && role(entry) == name_role::common;
            if (in_common_)
                forget();
        } else if (depth == 3 && in_common_) {
            // A record where a text is looked for: none, and for a probe the end of the search.
            const name_role found = role(entry);
            if (found == name_role::name) {
                name_.forget();
                ended_ = true;
            } else if (found == name_role::type) {
                type_.forget();
            }
        }
    }

    void on_value(int depth, type_byte type, const entry_name& entry, const unsigned char* value,
                  const unsigned char* value_end)
    {
        if (depth == 1) {
            if (role(entry) == name_role::appinfo)
                forget();
        } else if (depth == 2) {
            if (in_appinfo_ && role(entry) == name_role::common)
                forget();
        } else if (depth == 3 && in_common_) {
            const name_role found = role(entry);
            if (found == name_role::name)
                name_.take(type, value, value_end);
            else if (found == name_role::type)
                type_.take(type, value, value_end);
        }
    }

    void on_end(int depth)
    {
        if (depth == 3 && in_common_) {
            in_common_ = false;
            common_ended_ = true;
        }
    }

private:
    name_role role(const entry_name& entry) const
    {
        if constexpr (IndexedNames)
            return (*roles_)[entry.index];
        return role_of(reinterpret_cast<const char*>(entry.start));
    }
    void forget()
    {
        name_.forget();
        type_.forget();
        ended_ = false;
        common_ended_ = false;
    }

    name_extent extent_;
    const std::vector<name_role>* roles_;
    bool in_appinfo_ = false;
    bool in_common_ = false;
    bool ended_ = false;
    bool common_ended_ = false;
    seen_value name_;
    seen_value type_;
};

}  // namespace binvdf::detail
