/*
 * Runs play_all on lists of playable, refused and absent files against a fake machine, and checks
 * which files it opens, what it prints, how often it polls for keys and how many files it closes.
 * Each case resets the player, writes its files, builds the name list, queues keys and then plays.
 * The expected title announcements and printed lines are derived from the expected opens, so a
 * case states its course once. Lists that would go on cycling are ended by an Esc at a chosen
 * poll.
 */
#include "driver/play_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "driver/names.h"
#include "driver/session.h"
#include "platform/video_keys.h"
#include "support/fake_machine.h"
#include "support/fixtures.h"

namespace tw {
namespace {

// Names in a case: A to D are animations of two pictures, N is no FLI file,
// m1 to m6 do not exist.
struct PlayListCase {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::uint16_t> keys;
    // In each case the polls equal the opens, failed ones included, so an Esc at poll 7 ends the
    // list after the seventh open.
    int esc_at_poll;  // the poll that finds Esc waiting; 0: none
    std::vector<std::string> opens;
    int polls;
    int reads;  // file reads in all; -1: not counted
};

std::map<std::string, std::string> fixture_paths() {
    std::map<std::string, std::string> paths;
    for (const char* good : {"A", "B", "C", "D"}) {
        paths[good] = test::write_fixture(std::string(good) + ".fli", test::numbered_records_file(2, 0));
    }
    fliw::HeaderFields not_fli{2, 0};
    not_fli.magic = 0xAF12;
    paths["N"] = test::write_fixture("N.fli", fliw::file(not_fli, {fliw::frame({})}));
    // Deep-colour FLC files, which only the tool reads: the player refuses them as any FLC.
    fliw::DeepOptions deep;
    deep.magic = 0xAF44;
    paths["N24"] =
        test::write_fixture("N24.flc", fliw::deep_animation({fliw::blank_deep_image(4, 3, 24)}, deep));
    paths["N16"] =
        test::write_fixture("N16.flc", fliw::deep_animation({fliw::blank_deep_image(4, 3, 16)}, {}));
    // No file is written for these names, so that opening them fails.
    for (const char* missing : {"m1", "m2", "m3", "m4", "m5", "m6"})
        paths[missing] = test::temp_path(std::string(missing) + ".fli");
    return paths;
}

TEST(PlayAll, CyclesCountsFailuresAndEnds) {
    const std::vector<std::string> five = {"m1", "m2", "m3", "m4", "m5"};
    // Builds the expected opens of a cycling list: cycle_of({"A", "m1", "B"}, 2, {"A"}) gives
    // seven names, two full rounds and the start of a third.
    auto cycle_of = [&](std::vector<std::string> names, int times, std::vector<std::string> more) {
        std::vector<std::string> all;
        for (int i = 0; i < times; ++i) all.insert(all.end(), names.begin(), names.end());
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // Six failures beside one playable file end the list after its first round, while five beside
    // one keep it cycling; the two lists sit on either side of that limit.
    std::vector<std::string> six_of_seven = five;
    six_of_seven.push_back("m6");
    six_of_seven.push_back("A");
    std::vector<std::string> five_of_six = five;
    five_of_six.push_back("A");
    // clang-format off
    const std::vector<PlayListCase> cases = {
        {"one name not found", {"m1"}, {}, 0, {"m1"}, 1, 0},
        {"two names, neither found", {"m1", "m2"}, {}, 0, {"m1", "m2"}, 2, 0},
        {"three names, the second not found: cycles", {"A", "m1", "B"}, {}, 7,
         cycle_of({"A", "m1", "B"}, 2, {"A"}), 7, -1},
        {"six names, five not found: goes on", five_of_six, {}, 13, cycle_of(five_of_six, 2, {"m1"}), 13, -1},
        {"seven names, six not found: one cycle", six_of_seven, {}, 0, six_of_seven, 7, 5},
        {"Esc after a failed open", {"m1", "A", "B"}, {KEY_ESC}, 0, {"m1"}, 1, 0},
        {"Esc after a failed open, without the end-of-cycle tests", {"A", "B", "m1", "C"}, {}, 3,
         {"A", "B", "m1"}, 3, -1},
        {"Space after a failed open is consumed and does nothing", {"m1", "A"}, {KEY_SPACE}, 3,
         {"m1", "A", "m1"}, 3, 5},
        {"Esc during the third of four", {"A", "B", "C", "D"}, {}, 3, {"A", "B", "C"}, 3, -1},
        {"one file: Space starts it again", {"A"}, {KEY_SPACE}, 2, {"A", "A"}, 2, -1},
        {"no FLI file and a missing one", {"N", "m1"}, {}, 0, {"N", "m1"}, 2, 1},
        {"deep-colour FLC files and a missing one", {"N24", "N16", "m1"}, {}, 0, {"N24", "N16", "m1"}, 3, 2},
        {"a name given twice plays twice", {"A", "A"}, {}, 3, {"A", "A", "A"}, 3, -1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::player_reset();
        const auto paths = fixture_paths();
        for (const auto& name : c.names) add_name(paths.at(name).c_str());
        // The names are added first to last and the list is then turned round once, before
        // play_all, which is expected to open them in the order of the case.
        reverse_names();
        fake().keys.assign(c.keys.begin(), c.keys.end());
        test::esc_at_key_poll(c.esc_at_poll);
        test::capture_stdout_begin();
        play_all();
        const std::string printed = test::capture_stdout_end();

        std::vector<std::string> opened;
        std::vector<std::string> named;  // each animation as it starts, for the window's title
        std::string expected;
        int existing = 0;
        for (const auto& token : c.opens) {
            const std::string& path = paths.at(token);
            opened.push_back(path);
            // A name starting with N exists and is opened and closed, but it is refused, so it
            // must not be announced.
            if (token[0] != 'm' && token[0] != 'N') named.push_back(path);
            if (token[0] == 'm') expected += "Couldn't find " + path + "\n";
            if (token[0] == 'N') expected += path + " doesn't seem to be a FLi file, Sorry\n";
            if (token[0] != 'm') ++existing;
        }
        EXPECT_EQ(fake().opened, opened);
        EXPECT_EQ(fake().animations, named);
        EXPECT_EQ(printed, expected);
        EXPECT_EQ(fake().key_polls, c.polls);
        // A's two pictures take 5 reads when played through once, a refused file takes 1 and an
        // absent one none.
        if (c.reads >= 0) {
            EXPECT_EQ(static_cast<int>(fake().read_requests.size()), c.reads);
        }
        EXPECT_TRUE(fake().open_handles.empty()) << "every file opened is closed";
        EXPECT_EQ(fake().closes, existing);
    }
}

TEST(PlayAll, AnEmptyListDoesNothing) {
    test::player_reset();
    play_all();
    EXPECT_TRUE(fake().opened.empty());
    EXPECT_EQ(fake().key_polls, 0);
}

}  // namespace
}  // namespace tw
