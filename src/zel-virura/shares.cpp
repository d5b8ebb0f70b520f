// The share store: reading the shares from Steam's config.vdf and the disabled-shares
// file, keeping the priority order in step, writing both files back, and the listing.
#include "zel-virura.h"
#include "zel-virura/output.h"
#include "zel-virura/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string new_name(const std::string& file)
{
    return file + ".new";
}

void create_disabled_file(const std::string& file)
{
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << "\"InstallConfigStore\"" << line_end << "{" << line_end << "\t\"AuthorizedDevice\"" << line_end
           << "\t{" << line_end << "\t}" << line_end << "}" << line_end;
    stream.close();
    if (!stream)
        throw data_error("cannot create " + file + ": " + std::strerror(errno));
}

/// The section `InstallConfigStore` > `key` of a document; throws data_error naming the file.
VdfSection install_section(const VdfFile& document, const char* key)
{
    try {
        auto section = document.data()["InstallConfigStore"][key];
        if (section.is_section())
            return section;
    } catch (const vdf::lookup_failure&) {
    }
    throw data_error(document.path() + ": no section InstallConfigStore > " + key);
}

void sync_directory_of(const std::string& file)
{
#ifndef _WIN32
    auto directory = fs::path(file).parent_path();
    int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)file;
#endif
}

void replace_with_new(const std::string& file)
{
    std::error_code error;
    // A rename over the old file replaces it in one step, so the file is never missing.
    fs::rename(new_name(file), file, error);
    if (error)
        throw data_error("cannot replace " + file + ": " + error.message());
    sync_directory_of(file);
}

/// Finishes a write of the share files that was cut off between its two renames: the
/// disabled-shares file is already new, so the complete config.vdf.new belongs with it.
void finish_interrupted_write(const std::string& file_config, const std::string& file_disabled)
{
    std::error_code error;
    if (fs::exists(new_name(file_disabled), error)) {
        // Cut off before the first rename: the old files are both intact.
        fs::remove(new_name(file_disabled), error);
        fs::remove(new_name(file_config), error);
    } else if (fs::is_regular_file(new_name(file_config), error)) {
        replace_with_new(file_config);
    }
}

}  // namespace

zel_share::zel_share(VdfSection sect, bool enabled_, std::string uid_, std::string name_)
    : vdf_sect(std::move(sect)), enabled(enabled_), uid(std::move(uid_)), name(std::move(name_))
{
}

long long zel_share::timeused() const
{
    std::string text = vdf_sect.get("timeused", "0");
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long whole = std::strtoll(begin, &end, 10);
    if (end != begin && *end == '\0' && errno == 0)
        return whole;
    double number = std::strtod(begin, &end);
    if (end != begin && *end == '\0' && number > -9.2e18 && number < 9.2e18)
        return static_cast<long long>(number);
    return 0;
}

std::string format_share_line(const std::string& state, const std::string& num, const std::string& name,
                              const std::string& uid, const std::string& last_use)
{
    return "  " + pad_right(state, 4) + " " + pad_left(num, 3) + "   " + pad_right(name, 16) + " " + pad_left(uid, 9) +
           "   " + last_use + "\n";
}

std::string zel_share::format_line(long long num, bool printuse) const
{
    return format_share_line(enabled ? "on" : "off", std::to_string(num), name, uid,
                             printuse ? c_locale_time(timeused()) : std::string());
}

void zel_share::printshare(long long num, bool printuse) const
{
    zel_output() << format_line(num, printuse);
}

void share_map::insert(zel_share share)
{
    auto found = index_.find(share.uid);
    if (found != index_.end()) {
        shares_[found->second] = std::move(share);
        return;
    }
    index_.emplace(share.uid, shares_.size());
    shares_.push_back(std::move(share));
}

void zel_virura::read_shares()
{
    finish_interrupted_write(file_config, file_disabled);
    std::error_code error;
    if (!fs::exists(file_disabled, error))
        create_disabled_file(file_disabled);

    share.clear();
    vdf_config.emplace(file_config);
    vdf_disabled.emplace(file_disabled);
    auto enabled_section = install_section(*vdf_config, "AuthorizedDevice");
    auto disabled_section = install_section(*vdf_disabled, "AuthorizedDevice");

    const auto& cached = settings["namecache"]["content"];
    auto order = priority_order();
    std::set<std::string> ordered(order.begin(), order.end());
    auto add = [&](const std::string& uid, const VdfEntry& entry, bool enabled) {
        auto name = cached.contains(uid) ? cached[uid].get<std::string>() : std::string(zel_share::placeholder_name);
        share.insert(zel_share(entry, enabled, uid, name));
        if (ordered.insert(uid).second)
            order.push_back(uid);
    };
    for (const auto& [uid, entry] : enabled_section.items())
        add(uid, entry, true);
    for (const auto& [uid, entry] : disabled_section.items())
        if (!share.contains(uid))
            add(uid, entry, false);

    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& uid : order)
        if (share.contains(uid) && seen.insert(uid).second)
            kept.push_back(uid);
    set_priority_order(kept);
}

void zel_virura::write_shares()
{
    auto disabled_section = install_section(*vdf_disabled, "AuthorizedDevice");
    auto enabled_section = install_section(*vdf_config, "AuthorizedDevice");
    disabled_section.clear();
    enabled_section.clear();

    // Every share is written exactly once: in priority order, then any share the order lacks.
    std::set<std::string> written;
    auto place = [&](const zel_share& entry) {
        if (!written.insert(entry.uid).second)
            return;
        auto raw = entry.vdf_sect.getraw();
        if (entry.enabled)
            install_section(*vdf_config, "AuthorizedDevice").append(raw);
        else
            install_section(*vdf_disabled, "AuthorizedDevice").append(raw);
    };
    for (const auto& uid : priority_order())
        if (share.contains(uid))
            place(share.at(uid));
    for (const auto& entry : share)
        place(entry);

    // Both new files are complete and on disk before either old file is replaced.
    try {
        vdf_disabled->compilenewfile(new_name(file_disabled));
        vdf_config->compilenewfile(new_name(file_config));
    } catch (...) {
        std::error_code error;
        fs::remove(new_name(file_disabled), error);
        fs::remove(new_name(file_config), error);
        throw;
    }
    replace_with_new(file_disabled);
    replace_with_new(file_config);
}

void zel_virura::do_upgrade()
{
    auto store = vdf_disabled->data()["InstallConfigStore"];
    if (!store.is_section() || !store.contains("AuthorizedLender"))
        return;
    install_section(*vdf_config, "AuthorizedLender");
    zel_output() << "upgrading data format to 0.0.3\n";
    for (const auto& [uid, entry] : store["AuthorizedLender"].items()) {
        (void)uid;
        auto target = install_section(*vdf_config, "AuthorizedLender");
        vdf_config->inslines(target.end() - 1, entry.getraw());
    }
    auto old_section = vdf_disabled->data()["InstallConfigStore"]["AuthorizedLender"];
    vdf_disabled->dellines(old_section.start(), old_section.end());
    write_shares();
    read_shares();
}

void zel_virura::print_shares() const
{
    auto& output = zel_output();
    output << "Shares:\n" << format_share_line("stat", "pri", "lender name", "lender ID", "last use");
    long long number = 1;
    for (const auto& uid : priority_order())
        share.at(uid).printshare(number++);
}
