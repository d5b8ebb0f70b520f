// Finding Steam by itself: a run from an unrelated directory, with Steam in one of the usual
// places of a home directory, lists the shares, stores where Steam is and says so once.
#include "files/files.h"
#include "support/zel_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace zel_test;

namespace {

/// A Steam installation at `directory`, laid out as Steam lays out its usual places: the
/// executable and the data directory in one.
void put_steam(const fs::path& directory, const std::string& lender_name)
{
    write_file(directory / "steam.sh", "#!/bin/sh\n");
    fs::permissions(directory / "steam.sh", fs::perms::owner_all);
    write_file(directory / "config" / "config.vdf", config_vdf({{"1"}}, {{"1", lender_name}}));
}

struct finder {
    temp_dir root;
    fs::path home = fs::canonical(root.path()) / "home";
    fs::path work = fs::canonical(root.path()) / "elsewhere" / "work";

    finder() { fs::create_directories(work); }

    run_result run(const std::vector<std::string>& arguments, const std::string& data_home = "") const
    {
        return run_zel(work, arguments, {{"HOME", home.string()}, {"XDG_DATA_HOME", data_home}});
    }
    std::string settings() const { return read_file(work / "zel-settings.json"); }
};

std::string settings_value(const std::string& key, const std::string& value)
{
    return "\"" + key + "\": \"" + value + "\"";
}

TEST(SteamFinder, each_usual_place_is_found_from_any_directory_and_said_once)
{
    const std::vector<std::string> places = {
        ".steam/steam",
        ".steam/root",
        ".local/share/Steam",
        ".var/app/com.valvesoftware.Steam/.local/share/Steam",
        "snap/steam/common/.local/share/Steam",
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place);
        finder run;
        const fs::path steam = run.home / place;
        put_steam(steam, "Lender at " + place);

        auto result = run.run({"-l"});
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("Lender at " + place), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "zel-select: found Steam in " + steam.string() + "; saved in " +
                                  (run.work / "zel-settings.json").string() + "\n");
        EXPECT_NE(run.settings().find(settings_value("steampath", steam.string())), std::string::npos)
            << run.settings();
        EXPECT_NE(run.settings().find(settings_value("steampath2", steam.string())), std::string::npos)
            << run.settings();

        result = run.run({"-l"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "") << "said once";
    }
}

TEST(SteamFinder, found_beside_a_run_holding_the_lock_it_is_used_but_not_saved)
{
    finder run;
    const fs::path steam = run.home / ".local/share/Steam";
    put_steam(steam, "Found");
    files::directory_lock window;
    ASSERT_TRUE(window.acquire(run.work.string(), std::chrono::milliseconds(0)));
    const auto result = run.run({"-l"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Found"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "zel-select: another zel-select run, perhaps its window, holds these files (" +
                              run.work.string() +
                              "); listing them as they are, without saving zel-settings.json\n"
                              "zel-select: found Steam in " +
                              steam.string() + "; not saved in " + (run.work / "zel-settings.json").string() +
                              ", which another zel-select run holds\n");
    EXPECT_TRUE(fs::is_empty(run.work));
}

TEST(SteamFinder, the_settings_come_first_then_the_places_in_their_order)
{
    // Steam two levels up (the portable layout) wins over the usual places.
    {
        finder run;
        put_steam(run.home / ".steam/steam", "Home");
        put_steam(run.root.path(), "Portable");
        fs::create_directories(run.root.path() / "steam");
        fs::rename(run.root.path() / "config", run.root.path() / "steam" / "config");
        const auto result = run.run({"-l"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("Portable"), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
    }
    // ~/.steam/steam before ~/.local/share/Steam, and an absolute XDG_DATA_HOME replaces ~/.local/share.
    {
        finder run;
        put_steam(run.home / ".local/share/Steam", "Local share");
        put_steam(run.root.path() / "data" / "Steam", "Data home");
        auto result = run.run({"-l"}, (run.root.path() / "data").string());
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("Data home"), std::string::npos) << result.out;
        put_steam(run.home / ".steam/steam", "Steam steam");
        fs::remove(run.work / "zel-settings.json");
        result = run.run({"-l"}, (run.root.path() / "data").string());
        EXPECT_NE(result.out.find("Steam steam"), std::string::npos) << result.out;
    }
}

TEST(SteamFinder, a_leading_tilde_stands_for_the_home_directory)
{
    finder run;
    put_steam(run.home / "games" / "Steam", "Tilde");
    write_file(run.work / "zel-settings.json", R"({"steampath": "~/games/Steam", "steampath2": "~/games/Steam"})");
    const auto result = run.run({"-l"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Tilde"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(run.settings().find(settings_value("steampath", "~/games/Steam")), std::string::npos)
        << "the stored path keeps its tilde: " << run.settings();
}

TEST(SteamFinder, nowhere_to_be_found_names_every_place_looked_at)
{
    finder run;
    fs::create_directories(run.home / ".steam");
    const auto result = run.run({"-l"});
    EXPECT_EQ(result.status, 1);
    const std::string home = run.home.string();
    EXPECT_EQ(result.out,
              "Can't find " + (fs::canonical(run.root.path()) / "steam.sh").string() + "\n" +
                  "Looked for steam.sh in:\n"
                  "  " +
                  fs::canonical(run.root.path()).string() +
                  " (\"steampath\" in the settings file)\n"
                  "  " +
                  home +
                  "/.steam/steam\n"
                  "  " +
                  home +
                  "/.steam/root\n"
                  "  " +
                  home +
                  "/.local/share/Steam\n"
                  "  " +
                  home +
                  "/.var/app/com.valvesoftware.Steam/.local/share/Steam\n"
                  "  " +
                  home +
                  "/snap/steam/common/.local/share/Steam\n"
                  "You might need to edit " +
                  (run.work / "zel-settings.json").string() +
                  " to point to the steam directory: set \"steampath\" to the folder that holds steam.sh, for "
                  "example \"steampath\": \"~/Games/Steam\"\n" +
                  // A build without the window does not offer it.
                  (ZEL_TEST_HAS_WINDOW ? "or start zel-select -g to choose the folder in its window\n" : ""));
    EXPECT_EQ(result.err, "");

    // A steampath that is one of the usual places is named once.
    write_file(run.work / "zel-settings.json", R"({"steampath": ")" + home + R"(/.steam/root"})");
    const auto again = run.run({"-l"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("  " + home + "/.steam/root (\"steampath\" in the settings file)\n  " + home +
                             "/.steam/steam\n  " + home + "/.local/share/Steam\n"),
              std::string::npos)
        << again.out;
}

TEST(SteamFinder, a_sandboxed_steam_is_started_through_its_runner)
{
    for (const auto& test : sandboxed_steams()) {
        SCOPED_TRACE(test.runner);
        finder run;
        const fs::path steam = run.home / test.place;
        put_steam(steam, "Sandboxed");
        const fs::path log = run.root.path() / "started.log";
        // The sandbox's own script must not run: it would log too.
        write_file(steam / "steam.sh", "#!/bin/sh\necho steam.sh >> '" + log.string() + "'\n");
        fs::permissions(steam / "steam.sh", fs::perms::owner_all);
        const fs::path bin = run.root.path() / "bin";
        write_file(bin / test.runner,
                   "#!/bin/sh\necho \"" + std::string(test.runner) + " $*\" >> '" + log.string() + "'\n");
        fs::permissions(bin / test.runner, fs::perms::owner_all);

        const auto result =
            run_zel(run.work, {"-l", "-S"}, {{"HOME", run.home.string()}, {"PATH", bin.string() + ":/usr/bin:/bin"}});
        ASSERT_EQ(result.status, 0) << result.err;
        std::string started;
        for (int attempt = 0; attempt < 100 && started.empty(); ++attempt) {
            if (fs::exists(log))
                started = read_file(log);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(started, std::string(test.runner) + " " + test.arguments + "\n");
    }
}

}  // namespace
