// The package cache: the version and the universe, then entries of package ID, SHA-1, change
// number (and, in the newer layout, a token) and key-value record, up to package_list_end.
#include "layouts.h"

#include <optional>

namespace binvdf::detail {

// Current clients write a newer layout under a new version number.
std::optional<layout> newer_package_layout(std::uint32_t version)
{
    if (version != packages_with_token)
        return std::nullopt;
    layout newer;
    newer.package_token = true;
    return newer;
}

namespace {

// The package list, entry by entry, for parser::read_list.
class package_list {
public:
    explicit package_list(parser& reader)
        : reader_(reader),
          sha1_(reader.fixed_name("sha1")),
          change_(reader.fixed_name("change")),
          token_(reader.fixed_name("token"))
    {
    }

    // The ID of the next package, or nothing at the end of the list.
    std::optional<std::uint32_t> next_id()
    {
        return reader_.read_id(package_list_end, "package list", "a package ID");
    }

    // Reads a package after its ID: its record, which starts with the fixed fields, when it is
    // kept; otherwise it is still read, so that its faults count.
    std::optional<record> read_entry(std::uint32_t id)
    {
        const std::string_view sha1 = reader_.read_sha1("the SHA-1");
        if (!reader_.wanted(id)) {
            reader_.read_uint32("the change number");
            if (reader_.form().package_token)
                reader_.read_uint64("the token");
            reader_.read_record(nullptr);
            return std::nullopt;
        }
        const open_record rec = reader_.open();
        reader_.add_sha1(rec, sha1_, sha1);
        reader_.add_hex(rec, change_, reader_.read_uint32("the change number"));
        if (reader_.form().package_token)
            reader_.add_number(rec, token_, kind::uint64, reader_.read_uint64("the token"));
        reader_.read_record(&rec);
        return reader_.close(rec);
    }

private:
    parser& reader_;
    // The names of the fields before a package's record.
    const std::uint32_t sha1_;
    const std::uint32_t change_;
    const std::uint32_t token_;
};

}  // namespace

package_cache read_packages(parser& reader)
{
    package_cache result;
    reader.read_header(result.version, result.universe);
    package_list list(reader);
    reader.read_list(result.pkgs, "package", list);
    result.storage = reader.stored();
    return result;
}

}  // namespace binvdf::detail
