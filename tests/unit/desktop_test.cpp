// The desktop program's show on the fake machine: drops that end a show and
// start the next, and the hint an FLC file adds for the box.
#include "driver/desktop.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/names.h"
#include "driver/play_list.h"
#include "platform/video_keys.h"
#include "support/fake_machine.h"
#include "support/fixtures.h"

namespace tw {
namespace {

// A and B to D are animations of two pictures, F an FLC file, W a deep-colour
// FLC file, L an FLC file named .fli, N a file of another kind, m a missing
// file.
std::map<std::string, std::string> fixture_paths() {
    std::map<std::string, std::string> paths;
    for (const char* good : {"A", "B", "C", "D"}) {
        paths[good] = test::write_fixture(std::string(good) + ".fli", test::numbered_records_file(2, 0));
    }
    for (const auto& [name, magic] :
         std::map<std::string, std::uint16_t>{{"F", 0xAF12}, {"W", 0xAF44}, {"N", 0x1234}, {"L", 0xAF12}}) {
        fliw::HeaderFields fields{2, 0};
        fields.magic = magic;
        paths[name] = test::write_fixture(name + (name == "L" ? ".fli" : ".flc"),
                                          fliw::file(fields, {fliw::frame({})}));
    }
    paths["m"] = test::temp_path("missing.fli");
    return paths;
}

std::vector<std::string> paths_of(const std::map<std::string, std::string>& paths,
                                  const std::vector<std::string>& tokens) {
    std::vector<std::string> out;
    // at() throws on a token that is not in the map, so a misspelt one fails at once instead of
    // passing as an empty path.
    for (const auto& t : tokens) out.push_back(paths.at(t));
    return out;
}

// The hints go to the machine after the refusal, for the 8-bit and the
// deep-colour FLC, and for nothing else: what converts the file, by commands
// that read it (make reads no deep colour, so its pictures go through
// frames), and for an FLC file named .fli, that it holds an FLC animation.
// Nothing of them is printed.
TEST(PlayAll, AnFlcFileAddsTheConverterHint) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> hints;  // what each hint holds, in turn
        std::string absent;                           // what no hint holds
    };
    const std::string make_fli = "tarnwick-tool make --fit FILE.flc OUT.fli";
    const std::string gif = "tarnwick-tool gif FILE.flc OUT.gif";
    const std::vector<Case> cases = {
        {"F", {{"web page", make_fli, gif}}, "frames"},
        {"W", {{"web page", gif, "tarnwick-tool frames FILE.flc DIR", "make --fit DIR OUT.fli"}}, make_fli},
        {"L", {{"L.fli holds an FLC animation", "ends in .fli"}, {"web page", make_fli, gif}}, "frames"},
        {"N", {}, ""},
        {"m", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::player_reset();
        const auto paths = fixture_paths();
        add_name(paths.at(c.name).c_str());
        test::capture_stdout_begin();
        play_all();
        const std::string printed = test::capture_stdout_end();
        ASSERT_FALSE(fake().messages.empty());
        EXPECT_EQ(fake().messages.front().kind, MessageKind::skipped);
        std::vector<NotedMessage> hints;
        for (const auto& m : fake().messages) {
            if (m.kind == MessageKind::hint) hints.push_back(m);
        }
        ASSERT_EQ(hints.size(), c.hints.size());
        for (std::size_t i = 0; i < hints.size(); ++i) {
            for (const std::string& part : c.hints[i])
                EXPECT_NE(hints[i].text.find(part), std::string::npos) << part;
            if (!c.absent.empty()) {
                EXPECT_EQ(hints[i].text.find(c.absent), std::string::npos) << hints[i].text;
            }
        }
        if (!hints.empty()) {
            EXPECT_EQ(fake().messages.back().kind, MessageKind::hint);
        }
        EXPECT_EQ(printed.find("tarnwick-tool"), std::string::npos) << "the hints are for a box, not printed";
    }
}

TEST(DesktopShow, ADropEndsTheShowAndPlaysTheFilesDropped) {
    // The polls are numbers of the fake's key polls, and 0 stands in rows that ask for no such
    // event. Opened lists each file tried, named only those that got as far as playing: m and F
    // are in the first and not in the second.
    struct Case {
        const char* what;
        std::vector<std::string> names;
        int drop_at_poll;
        std::vector<std::string> dropped;
        int esc_at_poll;
        std::vector<std::string> opened;
        std::vector<std::string> named;
    };
    // With two names the show goes round, one poll to a file: ESC at poll 3 ends it in the second
    // playing of A. A single file is opened just once however long it plays, so B appears once
    // even with ESC at poll 40.
    const std::vector<Case> cases = {
        {"no drop: the show of the names alone", {"A", "B"}, 0, {}, 3, {"A", "B", "A"}, {"A", "B", "A"}},
        {"a drop during the second file",
         {"A", "B"},
         2,
         {"C", "D"},
         5,
         {"A", "B", "C", "D", "C"},
         {"A", "B", "C", "D", "C"}},
        {"a drop of one file plays it on and on", {"A"}, 1, {"B"}, 40, {"A", "B"}, {"A", "B"}},
        {"a drop of files that cannot play ends the program",
         {"A"},
         1,
         {"m", "F"},
         0,
         {"A", "m", "F"},
         {"A"}},
        {"a second drop replaces the first show", {"A"}, 1, {"B"}, 0, {"A", "B", "C"}, {"A", "B", "C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::player_reset();
        const auto paths = fixture_paths();
        const auto dropped = paths_of(paths, c.dropped);
        // The text must match the row's title exactly. If only one of them is changed, the second
        // drop never comes and C is not opened.
        const bool second_drop = std::string(c.what) == "a second drop replaces the first show";
        const std::string third = paths.at("C");
        const int drop_at = c.drop_at_poll;
        const int esc_at = c.esc_at_poll;
        // Captures copies, since the callback is kept in the fake machine and may not refer to
        // locals of this turn of the loop.
        fake().on_key_poll = [=] {
            const int poll = fake().key_polls;
            if (poll == drop_at) {
                fake().dropped.assign(dropped.begin(), dropped.end());
                fake().drop_waiting = true;
            }
            // B drops at poll 1, C at poll 2 and ESC follows at poll 3, so C plays before the show
            // ends.
            if (second_drop && poll == drop_at + 1) {
                fake().dropped.assign({third});
                fake().drop_waiting = true;
            }
            if (second_drop && poll == drop_at + 2) fake().keys.push_back(KEY_ESC);
            // Past 10000 polls ESC comes regardless, so a show that misses its end fails the
            // checks below instead of running on forever.
            if (poll == esc_at || poll > 10000) fake().keys.push_back(KEY_ESC);
        };
        std::vector<const char*> names;
        // These pointers lead into the strings of paths, which outlives the show.
        for (const auto& n : c.names) names.push_back(paths.at(n).c_str());
        test::capture_stdout_begin();
        const int status = desktop_show(static_cast<int>(names.size()), names.data());
        test::capture_stdout_end();
        // The status is 0 in every row, even where the dropped files cannot play.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(fake().opened, paths_of(paths, c.opened));
        EXPECT_EQ(fake().animations, paths_of(paths, c.named));
        EXPECT_FALSE(fake().drop_waiting) << "every drop was taken";
        EXPECT_EQ(fake().video_mode, VIDEO_MODE_TEXT) << "the screen is closed at the end";
        EXPECT_TRUE(fake().open_handles.empty());
    }
}

TEST(DesktopShow, WithoutAScreenNothingPlays) {
    test::player_reset();
    fake().mode_13h_available = false;
    const auto paths = fixture_paths();
    const char* names[] = {paths.at("A").c_str()};
    test::capture_stdout_begin();
    const int status = desktop_show(1, names);
    const std::string printed = test::capture_stdout_end();
    EXPECT_EQ(status, 1);
    // Compares the whole output, so nothing else may be printed.
    EXPECT_EQ(printed, "Couldn't get a 320x200 256 color VGA screen\n");
    // The missing screen must be noticed before the first file is opened.
    EXPECT_TRUE(fake().opened.empty());
}

}  // namespace
}  // namespace tw
