// The core of zel-select: the run's controller zel_virura, the share record zel_share and
// the shares' map, the source report's parts and quitting Steam. The failures they throw are
// those of errors.h.
#pragma once

#include "core/option_lists.h"
#include "errors.h"
#include "files/files.h"
#include "vdf/vdf_file.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

/// Lender names by lender ID.
using name_table = std::map<std::string, std::string>;

/// One lender's authorisation entry.
class zel_share {
public:
    static constexpr const char* placeholder_name = "Unknown Lender";

    zel_share(VdfSection sect, bool enabled, std::string uid, std::string name);

    /// The narrowest lender ID column of a share line: the header's "lender ID".
    static constexpr std::size_t min_id_width = 9;

    /// The line of the share listing for this share, line feed included, with the lender ID
    /// right-aligned in `id_width` columns (a wider ID pushes the rest of the line right).
    std::string format_line(long long num, bool printuse = true, std::size_t id_width = min_id_width) const;
    /// Prints format_line().
    void printshare(long long num, bool printuse = true, std::size_t id_width = min_id_width) const;
    /// The entry's `timeused` in seconds since the Unix epoch, 0 when absent or not a number.
    long long timeused() const;

    VdfSection vdf_sect;
    bool enabled;
    std::string uid;
    std::string name;
    bool namefallback = false;
};

/// The listing's line layout: state, number, name, lender ID in `id_width` columns, last use.
std::string format_share_line(const std::string& state, const std::string& num, const std::string& name,
                              const std::string& uid, const std::string& last_use,
                              std::size_t id_width = zel_share::min_id_width);
/// The width of a lender ID column that holds `uid` as a share line prints it: its columns on a
/// terminal, at least zel_share::min_id_width. The widest of a listing's IDs gives its column.
std::size_t lender_id_width(const std::string& uid);

/// Shares keyed by lender ID, iterated in the order of insertion.
class share_map {
public:
    bool contains(const std::string& uid) const { return index_.count(uid) != 0; }
    zel_share& at(const std::string& uid) { return shares_.at(index_.at(uid)); }
    const zel_share& at(const std::string& uid) const { return shares_.at(index_.at(uid)); }
    /// Adds the share at the end, or replaces the one with the same lender ID in its place.
    void insert(zel_share share);
    void clear()
    {
        shares_.clear();
        index_.clear();
    }
    std::size_t size() const { return shares_.size(); }
    bool empty() const { return shares_.empty(); }
    std::vector<zel_share>::iterator begin() { return shares_.begin(); }
    std::vector<zel_share>::iterator end() { return shares_.end(); }
    std::vector<zel_share>::const_iterator begin() const { return shares_.begin(); }
    std::vector<zel_share>::const_iterator end() const { return shares_.end(); }

private:
    std::vector<zel_share> shares_;
    std::map<std::string, std::size_t> index_;
};

/// One part of the source report: what it found for one app (the packages that grant it and
/// their lenders), or, for a name asked for, a line about the apps that have it.
struct app_sources {
    /// One package that grants the app, with the lenders that hold it as pairs of their place
    /// in the priority order (from 1) and their lender ID, highest priority first.
    struct package_lenders {
        std::uint32_t package = 0;
        std::vector<std::pair<long long, std::string>> lenders;
    };

    std::int64_t app = 0;
    /// Whether Steam's app cache holds the app.
    bool in_cache = false;
    /// The app's name there; nothing for an app it does not hold or holds without a name.
    std::optional<std::string> name;
    /// The packages a lender holds that grant the app, in ascending order.
    std::vector<package_lenders> packages;
    /// When not empty, the part is no app but the line about this name asked for: that no app
    /// has it (`more` is 0), or that `more` apps that have it are not shown.
    std::string name_asked;
    std::size_t more = 0;
};

/// How long quit_steam waits on Steam; the defaults are what a run waits.
struct steam_waits {
    /// For the shutdown command to return; after that it is killed, and Steam with it.
    std::chrono::milliseconds shutdown_command = std::chrono::seconds(10);
    /// For Steam to end after its shutdown command returned; after that it is killed.
    std::chrono::milliseconds steam_exit = std::chrono::seconds(10);
    /// After Steam has gone: whatever else of it still runs finishes before its files are read.
    std::chrono::milliseconds settle = std::chrono::seconds(2);
};

/// What quit_steam did.
struct steam_quit {
    /// At least one Steam was found and shut down or killed.
    bool found = false;
    /// One line for each Steam that the system would not let be ended, left running, such as
    /// "Steam (PID 4242) could not be ended: Operation not permitted".
    std::vector<std::string> refusals;
};

/// One step of a quit of Steam, said as it happens.
struct steam_quit_step {
    enum class kind {
        asking,   // one Steam is asked to quit: its shutdown command runs
        quit,     // that Steam has quit
        ended,    // that Steam was ended by force: it could not be asked, or a wait ran out
        refused,  // the system would not let that Steam be ended; it runs on
    };
    kind what;
    /// The step in words, as a run says it after "zel-select: ", such as "Steam has quit".
    std::string text;
};

/// Hears each step of a quit, on the thread that quits, one step after the other.
using steam_quit_progress = std::function<void(const steam_quit_step&)>;

/// Says `step` on the warning output in one line, as a run says each step of -Q.
void print_steam_quit_step(const steam_quit_step& step);

/// What a quit of Steam needs to know, copied out of the run's controller so that the quit
/// can run on a thread of its own while nothing of the controller is touched.
struct steam_clients {
    /// The executable name of a running Steam client.
    std::string steam_name;
    /// What asks Steam to quit, program first; "-shutdown" goes after it.
    std::vector<std::string> steam_command;
    /// The Steam data directory: a run as root acts for its owner (process::acting_owner).
    std::string data_directory;
};

/// Shuts down every running Steam client of `clients`, waiting on each as `waits` says, and
/// hands each step to `progress`; touches no controller. A client that the system will not
/// let be ended is one of the result's refusals; one whose shutdown command cannot be run is
/// ended. Throws process_error (errors.h) when the processes cannot be listed or looked at, or
/// a step fails otherwise.
steam_quit quit_steam_clients(const steam_clients& clients, const steam_waits& waits,
                              const steam_quit_progress& progress);

/// Whether a run may write its files: one that could not lock them reads them as they are.
enum class file_access { read_write, read_only };

/// When a run that finds no settings file writes the first one.
enum class settings_creation {
    /// At once, with the defaults: a command-line run that cannot find Steam leaves the file
    /// whose "steampath" it says to set.
    on_loading,
    /// With the run's first save: a window run whose Steam folder choice is cancelled leaves
    /// nothing behind.
    on_first_save,
};

/// The controller of one run: settings, shares, names, licence maps and Steam control.
class zel_virura {
public:
    static constexpr const char* settings_file = "zel-settings.json";

    /// Loads the settings file, and creates it when missing (as `creation` says) unless `access`
    /// is read_only. Throws data_error for a settings file that is not valid JSON or holds a
    /// value of the wrong type.
    explicit zel_virura(file_access access = file_access::read_write,
                        settings_creation creation = settings_creation::on_loading);

    // Settings and Steam paths.
    nlohmann::json settings;
    std::string steam_exe;
    std::string steam_name;
    /// What starts Steam, program first: `steam_exe`, or a sandbox's runner for a Flatpak or
    /// Snap Steam (its own script must not be started from outside the sandbox).
    std::vector<std::string> steam_command;
    std::string file_config;
    std::string file_disabled;
    /// Seconds since the Unix epoch, with fraction; replaceable for tests.
    std::function<double()> clock;
    /// read_only for a run that could not lock its files: it writes none of them (not the
    /// settings, not the share files) and changes them in memory only. A run that holds its
    /// locks may turn read_only when a later lock fails, never back.
    file_access access = file_access::read_write;
    /// When a missing settings file is first written.
    settings_creation creation = settings_creation::on_loading;

    /// Loads the settings file, fills missing keys with defaults and derives the Steam paths;
    /// creates the file when it cannot be opened, unless read_only or created on the first
    /// save. Throws data_error for a file that is not valid JSON in UTF-8 or holds a value of
    /// the wrong type, leaving the record unchanged.
    void read_settings();
    /// Derives the Steam paths (steam_exe, steam_command, file_config, ...) from the record in
    /// memory, as read_settings does: after set_steam_directory or set_steam_data_directory.
    void update_steam_paths();
    /// Replaces the settings file with the record through a temporary file and a rename.
    /// Throws file_error naming the file when it cannot be written, data_error for
    /// a record holding text that is not UTF-8 or a number that is not finite, and
    /// std::logic_error in a read_only run, which must not call it.
    void write_settings() const;
    /// After set_steam_directory or set_steam_data_directory: writes the settings file and
    /// reads it again, which derives the Steam paths anew; a read_only run only derives them.
    /// Throws what write_settings and read_settings throw.
    void save_steam_directories();
    /// The priority order `order`, highest first. Throws data_error when it is not a list of texts.
    std::vector<std::string> priority_order() const;
    /// Stores `order` as the priority order, highest first, in memory only.
    void set_priority_order(const std::vector<std::string>& order);

    // The other settings, read and changed in memory only (write_settings saves them). The
    // readers throw data_error for a value of the wrong type, as read_settings checks them.
    /// `steampath`: the Steam directory, which holds the Steam executable. A leading "~" in
    /// this and `steampath2` stands for the home directory; the readers give it expanded.
    std::string steam_directory() const;
    void set_steam_directory(const std::string& directory);
    /// `steampath2`: the Steam data directory, which holds config, userdata and appcache.
    std::string steam_data_directory() const;
    void set_steam_data_directory(const std::string& directory);
    /// `autoquit`, `autostart`, `autorestart`.
    bool auto_quit() const;
    bool auto_start() const;
    bool auto_restart() const;
    /// `namecache` > `time`: when the cached names were last emptied, seconds since the epoch.
    double name_cache_time() const;
    void set_name_cache_time(double seconds);
    /// `namecache` > `content`: names found in Steam's files, by lender ID.
    name_table cached_names() const;
    void set_cached_names(const name_table& names);
    /// `namecache` > `fallback`: the name each share had last, and names typed in the window.
    name_table fallback_names() const;
    void set_fallback_names(const name_table& names);

    // Share store.
    share_map share;
    std::optional<VdfFile> vdf_config;
    std::optional<VdfFile> vdf_disabled;

    /// Whether config.vdf, as last read or written, has no section InstallConfigStore >
    /// AuthorizedDevice (Steam may drop it once it is empty): every share then waits in the
    /// disabled-shares file, and write_shares puts the section back for a share enabled.
    bool authorized_device_missing = false;

    /// What config.vdf and the disabled-shares file were when read_shares read them.
    files::fingerprint config_origin;
    files::fingerprint disabled_origin;

    /// Finishes or clears up an edit that was cut off, reads config.vdf, creates a missing
    /// disabled-shares file, then reads both files into `share` and brings the priority order
    /// up to date. A config.vdf without AuthorizedDevice is read as one without shares, so long
    /// as the disabled-shares file holds some. Throws data_error for a disabled-shares file that
    /// lacks AuthorizedDevice and for a config.vdf that lacks it while the disabled-shares file
    /// holds no share (a missing one is not created then), vdf errors for unreadable files.
    /// A read_only run leaves an edit that was cut off as it is and takes a missing
    /// disabled-shares file as one without shares.
    void read_shares();
    /// The run's step before any edit, listing or report: read_shares, do_upgrade, gathernames,
    /// then write_settings (not in a read_only run). Throws what they throw.
    void read_shares_and_names();
    /// Writes both share files through ".new" files; both are complete before either replaces
    /// its old file. A config.vdf without AuthorizedDevice gets the section back, as the last
    /// entry of InstallConfigStore, only when a share is enabled. Throws share_file_changed (a
    /// data_error), without writing anything, when a file was changed by another program since
    /// read_shares; data_error when one holds two shares on one line or one lender ID twice;
    /// format_error when a section to write into shares its closing line with an entry. The
    /// documents in memory change only when both files were written.
    void write_shares();
    /// Moves the older layout's lender names from the disabled-shares file into config.vdf and
    /// writes both; a read_only run moves them in memory only.
    void do_upgrade();
    /// Applies `change` to the record and the shares in memory, then saves them: the settings
    /// file, warn_if_steam_runs, then both share files through write_shares. Throws what `change`
    /// and the writes throw, with the settings and every share's enabled state put back as they
    /// were before `change`, so that the edit can be tried again, and the settings file put back
    /// as it was when it had been written: nothing is saved. The one exception is a failure
    /// between the two renames of write_shares: the next read_shares finishes that edit, and
    /// the settings file keeps it. Throws data_error, naming the first failure too, when the
    /// settings file cannot be put back.
    void save_edit(const std::function<void()>& change);
    void print_shares() const;

    // Lender names and lookup.
    std::map<std::string, std::string> idlist;

    void gathernames();
    /// The lender ID that `shareid` stands for; throws lookup_failure.
    std::string getid(const std::string& shareid) const;
    /// The lender IDs of the items, in order; prints "Error: can't find" for each unknown item.
    std::vector<std::string> getallids(const option_lists& idlists) const;

    // Game source lookup.
    std::map<std::uint32_t, std::set<std::string>> pkg_to_uids;
    std::map<std::uint32_t, std::set<std::uint32_t>> app_to_pkg;

    /// How many apps the report shows for one name.
    static constexpr std::size_t max_named_apps = 10;
    /// The sources of the apps `targetapps` names, in the order given, from the lenders' licence
    /// lists and Steam's caches: one part for each app ID, and for each other value, a name,
    /// the apps whose names hold it (at most max_named_apps, then a line for the rest, or one
    /// line when there are none). Fills pkg_to_uids and app_to_pkg with what the report needs.
    /// The caches' readers write their diagnostics to `diagnostics`. Throws data_error, before
    /// reading anything, for a value with no letter or digit, and the cache readers' file_error
    /// or format_error.
    std::vector<app_sources> find_sources(const option_lists& targetapps, std::ostream& diagnostics);
    /// Prints the source report of what find_sources found.
    void print_sources(const std::vector<app_sources>& found) const;
    /// find_sources with its diagnostics on the output, then print_sources; throws what
    /// find_sources throws.
    void locate_source(const option_lists& targetapps);

    // Steam process control.
    /// Shuts down every running Steam client of the user this run acts for (process::acting_owner
    /// of the Steam data directory), waiting on each as `waits` says; other users' Steam is left
    /// alone. Hands each step to `progress`: that it asks each to quit, whether it quit or was
    /// killed, and which the system would not let be ended, and why (by default said on the
    /// warning output). Throws process_error as quit_steam_clients does.
    /// After a refusal quits_steam_before_edit is false, so that the edit still warns that
    /// Steam runs.
    steam_quit quit_steam(const steam_waits& waits = {}, const steam_quit_progress& progress = print_steam_quit_step);
    /// What quit_steam would quit, for quit_steam_clients on another thread.
    steam_clients steam_to_quit() const;
    /// Starts Steam, detached, and says so on the warning output; a failure is only warned about.
    void start_steam();
    /// Whether a process under Steam's executable name runs for the user that quit_steam would
    /// quit it for; false when that cannot be told.
    bool steam_is_running() const;
    /// Whether this run quit Steam before its edit (-Q or autoquit); set by the run.
    bool quits_steam_before_edit = false;
    /// Before an edit is written: when Steam runs and this run did not quit it, warns on standard
    /// error that Steam may undo the edit when it exits.
    void warn_if_steam_runs() const;
};
