#include "core/share_files.h"

#include "core/controller.h"
#include "core/output.h"

#include <filesystem>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* record_heading = "zel-select edit in progress";
constexpr const char* temporary_suffix = ".tmp";

std::optional<edit_origin> read_edit_origin(const std::string& record)
{
    std::istringstream stream;
    try {
        stream.str(files::read_file(record));
    } catch (const file_error&) {
        return std::nullopt;
    }
    std::string heading;
    std::string line;
    edit_origin origin;
    std::getline(stream, heading);
    bool complete = heading == record_heading;
    int fields = 0;
    while (complete && std::getline(stream, line)) {
        auto blank = line.find(' ');
        if (blank == std::string::npos)
            return std::nullopt;
        std::string key = line.substr(0, blank);
        std::string value = line.substr(blank + 1);
        try {
            if (key == "size")
                origin.config.size = std::stoull(value);
            else if (key == "modified")
                origin.config.modified = std::stoll(value);
            else if (key == "hash")
                origin.config.hash = std::stoull(value, nullptr, 16);
            else if (key == "disabled")
                origin.disabled_file = value;
            else
                return std::nullopt;
        } catch (const std::logic_error&) {
            return std::nullopt;
        }
        ++fields;
    }
    // A record that is not what this program writes says nothing about the edit.
    if (!complete || fields != 4)
        return std::nullopt;
    origin.config.exists = true;
    return origin;
}

bool exists(const std::string& file)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(files::native_path(file), error));
}

/// Whether a config.vdf holds a share of `uid`; one without AuthorizedDevice, as Steam may
/// leave it, holds none.
bool config_holds(const VdfFile& config, const std::string& uid)
{
    return has_install_section(config, "AuthorizedDevice") && install_section(config, "AuthorizedDevice").contains(uid);
}

/// Adds to the disabled-shares file every share of `edited` that neither current file holds;
/// returns their lender IDs.
std::vector<std::string> keep_lost_shares(const std::string& edited, const std::string& file_config,
                                          const std::string& file_disabled)
{
    VdfFile edited_document(edited);
    VdfFile config(file_config);
    VdfFile disabled(file_disabled);
    auto disabled_section = install_section(disabled, "AuthorizedDevice");
    std::vector<std::string> kept;
    // The edit wrote no AuthorizedDevice when it enabled no share into a config.vdf without one.
    if (!has_install_section(edited_document, "AuthorizedDevice"))
        return kept;
    for (const auto& [uid, entry] : install_section(edited_document, "AuthorizedDevice").items()) {
        if (config_holds(config, uid) || disabled_section.contains(uid))
            continue;
        install_section(disabled, "AuthorizedDevice").append(entry.getraw());
        kept.push_back(uid);
    }
    // Not staged under new_suffix: a disabled-shares file waiting under that name tells the next
    // run that the edit never got to its first rename, and it would throw the kept shares away.
    if (!kept.empty())
        files::replace_file(file_disabled, disabled.text(), temporary_suffix);
    return kept;
}

}  // namespace

bool has_install_section(const VdfFile& document, const char* key)
{
    try {
        return document.data()["InstallConfigStore"][key].is_section();
    } catch (const lookup_failure&) {
        return false;
    }
}

VdfSection install_section(const VdfFile& document, const char* key)
{
    if (!has_install_section(document, key))
        throw data_error(document.path() + ": no section InstallConfigStore > " + key);
    return document.data()["InstallConfigStore"][key];
}

std::string new_name(const std::string& file)
{
    return file + new_suffix;
}

std::string origin_record_name(const std::string& config_file)
{
    return config_file + ".origin";
}

void write_edit_origin(const std::string& config_file, const edit_origin& origin)
{
    std::ostringstream text;
    text << record_heading << "\nsize " << origin.config.size << "\nmodified " << origin.config.modified << "\nhash "
         << std::hex << origin.config.hash << std::dec << "\ndisabled " << origin.disabled_file << "\n";
    files::replace_file(origin_record_name(config_file), text.str(), temporary_suffix);
}

bool edit_waits_to_be_finished(const std::string& file_config)
{
    return exists(origin_record_name(files::resolve_links(file_config)));
}

void finish_interrupted_edit(const std::string& file_config, const std::string& file_disabled)
{
    const std::string config = files::resolve_links(file_config);
    const std::string disabled = files::resolve_links(file_disabled);
    const std::string record = origin_record_name(config);
    const auto origin = read_edit_origin(record);
    const std::string edited_config = new_name(config);
    const std::string edited_disabled = new_name(origin ? origin->disabled_file : disabled);
    // A record cut off while it was written never counted, nor did shares being kept: they
    // are kept again below if they still need to be.
    files::remove_file(record + temporary_suffix);
    files::remove_file(disabled + temporary_suffix);

    // Without a record the edit was cut off before its first rename: the old files are whole.
    // With a record and the new disabled-shares file still waiting, the same.
    if (!origin || exists(edited_disabled) || !exists(edited_config)) {
        files::remove_file(edited_config);
        files::remove_file(new_name(disabled));
        files::remove_file(edited_disabled);
        files::remove_file(record);
        return;
    }
    // Cut off between the two renames. Installing the edit's config.vdf over a newer one would
    // undo what Steam wrote since, so it is installed only over the very file the edit read.
    if (files::fingerprint_of(config) == origin->config) {
        files::move_into_place(edited_config, config);
        files::remove_file(record);
        return;
    }
    auto kept = keep_lost_shares(edited_config, config, disabled);
    std::string message =
        "zel-select: an edit that was cut off could not be finished because " + config + " has changed since";
    if (kept.empty()) {
        message += "; no share was lost";
    } else {
        message += "; its shares that neither file held were put into " + file_disabled + ":";
        for (const auto& uid : kept)
            message += " " + uid;
    }
    zel_warning_output() << message << "\n";
    files::remove_file(edited_config);
    files::remove_file(record);
}
