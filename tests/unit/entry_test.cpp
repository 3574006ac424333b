/*
 * Checks the player first as a built program run through a shell, then as player_main called in
 * this process against the fake machine. The program tests see only its standard output and exit
 * status, while the in-process tests also see which video modes were set and which files were
 * opened. The last tests work directly on the list that add_name fills and reverse_names turns
 * round. That list and the fake are shared by the whole process, so every in-process test calls
 * test::player_reset before it touches them.
 */
#include "driver/entry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/names.h"
#include "platform/machine.h"
#include "support/fake_machine.h"
#include "support/fixtures.h"

namespace tw {
namespace {

// The two escaped bytes are one character in UTF-8, the Greek letter phi. The blank after them
// matters: a hex escape takes in every hex digit that follows, so an F directly behind it would
// become part of the escape.
const std::string BANNER = "\n\n\n\nTarnwick \xCF\x86 Format: TARNWICK FILE.FLI \n \n  \n";

// The status is the exit code, or -1 if the command could not be started or did not exit normally.
struct PlayerRun {
    std::string out;
    int status;
};

// Runs the real player with no display to be had, standard error dropped.
PlayerRun run_player(const std::string& arguments, const std::string& variables = "") {
    // The variables stand after the -u options, where env takes them as assignments for the player
    // alone. Arguments are pasted in as they are, so a caller has to quote a file name itself.
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ") +
                                variables + " '" + TARNWICK_PLAYER_BIN + "' " + arguments + " 2>/dev/null";
    PlayerRun run{"", -1};
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[256];
    // Reads up to end of file before pclose: closing the pipe earlier could end a player that is
    // still writing with SIGPIPE.
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, n);
    const int status = pclose(pipe);
    // What pclose gives is a wait status and not the exit code, so the macros have to take it
    // apart.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool player_built() {
    return std::string(TARNWICK_PLAYER_BIN).size() > 0 && access(TARNWICK_PLAYER_BIN, X_OK) == 0;
}

TEST(PlayerBinary, WithoutArgumentsPrintsTheBannerAndExits0) {
    // GTEST_SKIP returns from the function it stands in, so it has to be here in the test body and
    // not in player_built.
    if (!player_built()) GTEST_SKIP() << "the player is not built";
    const PlayerRun run = run_player("");
    EXPECT_EQ(run.out, BANNER);
    EXPECT_EQ(run.status, 0);
}

TEST(PlayerBinary, WithoutADisplayReportsTheScreenAndExits0) {
    if (!player_built()) GTEST_SKIP() << "the player is not built";
    const std::string name = test::write_fixture("entry.fli", test::numbered_records_file(2, 5));
    const PlayerRun run = run_player("'" + name + "'");
    EXPECT_EQ(run.out, "Couldn't get a 320x200 256 color VGA screen\n");
    EXPECT_EQ(run.status, 0);
}

// Asked for message boxes where there is no display to show them on, the
// player prints the same and ends with the same status, at once.
TEST(PlayerBinary, TheMessageBoxVariableChangesNothingWithoutADisplay) {
    if (!player_built()) GTEST_SKIP() << "the player is not built";
    const std::string name = test::write_fixture("entry-box.fli", test::numbered_records_file(2, 5));
    for (const char* value : {"1", "0", ""}) {
        SCOPED_TRACE(value);
        // With the quotes, the empty value still makes an assignment, so the variable is set but
        // empty in the third round.
        const std::string variable = std::string("TARNWICK_MESSAGE_BOX='") + value + "'";
        const PlayerRun banner = run_player("", variable);
        EXPECT_EQ(banner.out, BANNER);
        EXPECT_EQ(banner.status, 0);
        const PlayerRun screen = run_player("'" + name + "'", variable);
        EXPECT_EQ(screen.out, "Couldn't get a 320x200 256 color VGA screen\n");
        EXPECT_EQ(screen.status, 0);
    }
}

struct EntryCase {
    const char* what;
    std::vector<std::string> arguments;
    bool mode_13h;
    std::string out;
    std::vector<std::uint8_t> mode_sets;
    std::vector<std::string> opened;
};

TEST(PlayerMain, BannerNamesAndTheHandOff) {
    // clang-format off
    const std::vector<EntryCase> cases = {
        {"no argument: banner only, the display untouched", {}, true, BANNER, {}, {}},
        {"-h is a file name", {"-h"}, true, "Couldn't find -h\n", {VIDEO_MODE_13H, VIDEO_MODE_TEXT}, {"-h"}},
        {"an empty argument is a name", {""}, true, "Couldn't find \n", {VIDEO_MODE_13H, VIDEO_MODE_TEXT}, {""}},
        {"no mode 13h: its line, nothing played, nothing set back", {"x.fli"}, false,
         "Couldn't get a 320x200 256 color VGA screen\n", {VIDEO_MODE_13H}, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::player_reset();
        fake().mode_13h_available = c.mode_13h;
        std::vector<std::string> storage = {"tarnwick"};
        storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        // The pointers are taken only once storage is complete, because an insertion could move
        // the strings and leave them dangling.
        for (auto& s : storage) argv.push_back(s.data());
        // Ends argv as main would get it; the count passed on is that of storage, without this
        // null.
        argv.push_back(nullptr);
        test::capture_stdout_begin();
        const int status = player_main(static_cast<int>(storage.size()), argv.data());
        EXPECT_EQ(test::capture_stdout_end(), c.out);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(fake().mode_sets, c.mode_sets);
        EXPECT_EQ(fake().opened, c.opened);
    }
}

TEST(Names, CopiesInCommandLineOrder) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"X"}, {"X", "Y", "Z"}, {"X", "X", "Y"}, {"", "-h", "/x"},
    };
    for (const auto& names : cases) {
        SCOPED_TRACE(names.size());
        test::player_reset();
        std::vector<std::string> arguments = names;
        for (const auto& name : arguments) add_name(name.c_str());
        // add_name puts each new name at the head, so the list runs backwards until this call.
        reverse_names();
        for (auto& name : arguments) name.assign(name.size(), '#');  // the list holds copies
        std::vector<std::string> listed;
        for (const NameNode* node = name_list; node != nullptr; node = node->next)
            listed.emplace_back(node->name);
        EXPECT_EQ(listed, names);
    }
}

TEST(Names, ReversingTwiceGivesTheOrderBack) {
    test::player_reset();
    for (const char* name : {"1", "2", "3", "4"}) add_name(name);
    const NameNode* last_added = name_list;
    reverse_names();
    reverse_names();
    // Compares the node itself and not its text: after two reversals the node added last is the
    // head again.
    EXPECT_EQ(name_list, last_added);
    EXPECT_STREQ(name_list->name, "4");
    EXPECT_STREQ(name_list->next->next->next->name, "1");
    EXPECT_EQ(name_list->next->next->next->next, nullptr);
}

}  // namespace
}  // namespace tw
