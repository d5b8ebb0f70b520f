#include "core/controller.h"

#include "core/host_system.h"
#include "core/output.h"
#include "process/process.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

/// The program of `steam_command` (found along the PATH when it is a bare name, as a
/// sandbox's runner is) and its arguments followed by `extra`.
std::pair<std::string, std::vector<std::string>> steam_invocation(const std::vector<std::string>& steam_command,
                                                                  std::vector<std::string> extra)
{
    std::vector<std::string> arguments(steam_command.begin() + 1, steam_command.end());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::string program = process::find_program(steam_command.front());
    // Nothing found: the name itself, so that starting it fails as a missing program does.
    return {program.empty() ? steam_command.front() : program, arguments};
}

long long whole_seconds(std::chrono::milliseconds duration)
{
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// Asks the Steam client `steam` of `user` to shut down through `steam_command`, run as that
// user, and kills it (and the shutdown command) when that does not work within `waits`. Throws
// process_error (access_denied) when the client or the command may not be waited for or killed,
// and (failed) when the command cannot be run as `user`.
// The wait can be long and the kill would go unseen: each step goes to `progress`.
void shut_down(const process::other_process& steam, const process::process_owner& user,
               const std::vector<std::string>& steam_command, const steam_waits& waits,
               const steam_quit_progress& progress)
{
    using kind = steam_quit_step::kind;
    std::optional<process::child> command;
    bool ended = false;
    bool command_returned = false;
    std::string unusable;  // why the shutdown command could not be run
    try {
        const auto [program, arguments] = steam_invocation(steam_command, {"-shutdown"});
        // Root's shutdown command would not reach a user's Steam: its IPC is in the user's home.
        command.emplace(program, arguments, user);
        progress({kind::asking, "asking Steam to quit; waiting up to " +
                                    std::to_string(whole_seconds(waits.shutdown_command)) +
                                    " s for the shutdown command, then up to " +
                                    std::to_string(whole_seconds(waits.steam_exit)) + " s for Steam"});
        command_returned = command->wait_for(waits.shutdown_command) == process::wait_result::ended;
        ended = command_returned && steam.wait_for_exit(waits.steam_exit) == process::wait_result::ended;
    } catch (const process_error& error) {
        if (error.reason != process_error::kind::not_executable)
            throw;
        unusable = error.what();
    }
    if (!ended) {
        if (command) {
            command->kill();
            // A shutdown command may hang after Steam itself has gone.
            ended = steam.wait_for_exit(0s) == process::wait_result::ended;
        }
    }
    if (ended) {
        progress({kind::quit, "Steam has quit"});
        return;
    }
    steam.kill();
    if (!command)
        progress({kind::ended, "Steam could not be asked to quit (" + unusable + "); it was ended"});
    else if (command_returned)
        progress({kind::ended, "Steam did not quit within " + std::to_string(whole_seconds(waits.steam_exit)) +
                                   " s after the shutdown command; it was ended"});
    else
        progress({kind::ended, "the shutdown command did not return within " +
                                   std::to_string(whole_seconds(waits.shutdown_command)) + " s; Steam was ended"});
}

/// Whether a process's executable name is the Steam client's, as the platform compares names.
bool is_steam_name(const std::string& name, const std::string& steam_name)
{
    if (!platform_steam.process_names_ignore_case)
        return name == steam_name;
    return std::equal(name.begin(), name.end(), steam_name.begin(), steam_name.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

/// Whether `client` is a Steam client of `user`. Throws process_error as other_process does.
bool is_steam_of(const process::other_process& client, const std::string& steam_name,
                 const process::process_owner& user)
{
    // Another user's Steam reads its own files, not the ones this run edits.
    return is_steam_name(client.executable_name(), steam_name) && client.owner() == user;
}

/// What a scan does with a process that could not be looked at for a reason other than its
/// end or a refusal (process_error of kind failed).
enum class unreadable_process { fails_the_scan, is_passed_over };

/// Hands each running Steam client of `user` but this process to `visit`, in the order of
/// their IDs, until `visit` returns false. A process that ended meanwhile, or one we may not
/// look at, is not this user's Steam. Throws process_error when the processes cannot be
/// listed, and as `unreadable` says.
template <typename Visit>
void visit_steam_clients(const std::string& steam_name, const process::process_owner& user,
                         unreadable_process unreadable, Visit visit)
{
    const auto self = process::current_process_id();
    for (const auto id : process::running_processes()) {
        if (id == self)
            continue;
        // One process from the name check to what `visit` does, even if its ID is given out anew.
        std::optional<process::other_process> client;
        try {
            client.emplace(id);
            if (!is_steam_of(*client, steam_name, user))
                continue;
        } catch (const process_error& error) {
            if (error.reason == process_error::kind::failed && unreadable == unreadable_process::fails_the_scan)
                throw;
            continue;
        }
        if (!visit(*client))
            return;
    }
}

}  // namespace

void print_steam_quit_step(const steam_quit_step& step)
{
    zel_warning_output() << "zel-select: " << step.text << "\n";
}

steam_quit quit_steam_clients(const steam_clients& clients, const steam_waits& waits,
                              const steam_quit_progress& progress)
{
    const auto user = process::acting_owner(clients.data_directory);
    steam_quit result;
    // A process that cannot be looked at might be the Steam that would undo the edit.
    visit_steam_clients(
        clients.steam_name, user, unreadable_process::fails_the_scan, [&](const process::other_process& client) {
            try {
                shut_down(client, user, clients.steam_command, waits, progress);
                result.found = true;
            } catch (const process_error& error) {
                if (error.reason == process_error::kind::failed)
                    throw;
                if (error.reason == process_error::kind::access_denied) {
                    // Left running: the edit that follows may be undone, so it is said.
                    result.refusals.push_back("Steam (PID " + std::to_string(client.id()) + ") could not be ended: " +
                                              (error.system_text.empty() ? error.what() : error.system_text));
                    progress({steam_quit_step::kind::refused, result.refusals.back()});
                }
            }
            return true;
        });
    if (result.found) {
        std::this_thread::sleep_for(waits.settle);
    }
    return result;
}

steam_clients zel_virura::steam_to_quit() const
{
    return {steam_name, steam_command, steam_data_directory()};
}

steam_quit zel_virura::quit_steam(const steam_waits& waits, const steam_quit_progress& progress)
{
    auto result = quit_steam_clients(steam_to_quit(), waits, progress);
    // A Steam left running may undo the edit that follows: the edit warns about it again.
    if (!result.refusals.empty())
        quits_steam_before_edit = false;
    return result;
}

void zel_virura::start_steam()
{
    try {
        const auto [program, arguments] = steam_invocation(steam_command, {});
        // The Steam that reads the folder edited: under sudo, its owner's.
        process::start_detached(program, arguments, process::acting_owner(steam_data_directory()));
        zel_warning_output() << "zel-select: Steam started\n";
    } catch (const std::exception& error) {
        // Starting Steam is a courtesy at the end of the run; the run has done its work.
        zel_warning_output() << "zel-select: warning: Steam was not started: " << error.what() << "\n";
    }
}

bool zel_virura::steam_is_running() const
{
    bool running = false;
    try {
        // Only a warning hangs on it: a process that cannot be looked at is not ours to worry about.
        visit_steam_clients(steam_name, process::acting_owner(steam_data_directory()),
                            unreadable_process::is_passed_over, [&](const process::other_process&) {
                                running = true;
                                return false;
                            });
    } catch (const process_error&) {
        // Without a process list nothing is known to run.
    }
    return running;
}

void zel_virura::warn_if_steam_runs() const
{
    // Steam writes config.vdf when it exits, from what it read when it started.
    if (!quits_steam_before_edit && steam_is_running())
        zel_warning_output() << "zel-select: warning: Steam is running and may undo this edit when it exits; quit "
                                "Steam first with -Q\n";
}
