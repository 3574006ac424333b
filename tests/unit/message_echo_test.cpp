// Every line the player prints for its user is also handed to the machine
// (machine_note_message), word for word without the newline and the leading
// blank, and the stops hand theirs over only once the display is back.
// Printed output and exit status are those of the other tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "driver/stop.h"
#include "platform/machine.h"
#include "platform/messages.h"
#include "support/fake_machine.h"
#include "support/fixtures.h"

namespace tw {
namespace {

using K = MessageKind;

// The noted form of this text, in the first case below, lacks the four newlines in front and every
// blank and newline at the end; the blank between the two words and the UTF-8 bytes inside stay as
// they are.
const std::string BANNER = "\n\n\n\nTarnwick \xCF\x86 Format: TARNWICK FILE.FLI \n \n  \n";

// A noted line with the video mode the machine was in when it came.
struct Note {
    MessageKind kind;
    std::string text;
    // Tells a note that came during the show from one that came after the display was put back:
    // the stops are expected with the text mode, the skipped files with mode 13h.
    std::uint8_t mode;
    bool operator==(const Note&) const = default;
};

// Must give the same format, character for character, as write_notes_into, since the stopping
// cases compare a child's file with this string. The mode goes through std::to_string so that it
// comes out as a number, not as a character.
std::string describe(const std::vector<Note>& notes) {
    std::string text;
    for (const Note& n : notes) {
        text += std::to_string(static_cast<int>(n.kind)) + " mode " + std::to_string(n.mode) + " \"" +
                n.text + "\"\n";
    }
    return text;
}

// Written by a death-test child into a file, one note a line.
void write_notes_into(const std::string& path) {
    // The path is captured by value because the callback runs after this function has returned.
    // The file is opened for appending and closed again for each note, so what came before is kept
    // and a note is on disk even if the process ends right after it.
    fake().on_message = [path](const NotedMessage& m) {
        std::FILE* f = std::fopen(path.c_str(), "a");
        if (f == nullptr) return;
        std::fprintf(f, "%d mode %d \"%s\"\n", static_cast<int>(m.kind), fake().video_mode, m.text.c_str());
        std::fclose(f);
    };
}

// One run of player_main: the arguments, the file to write and the mode the machine offers go in;
// the printed text and the notes, in order, must come out.
struct EchoCase {
    const char* what;
    std::vector<std::string> arguments;  // NAME stands for the case's file, MISSING for a missing one
    // Empty means that no file is written; NAME is then just a path ending in .none.
    fliw::Bytes file;
    bool mode_13h;
    bool stops;  // ends with status 255
    std::string printed;
    std::vector<Note> notes;  // TMPDIR stands for the folder of the files
    std::string leaf;         // the file's own name, when the case needs one
};

std::string substitute(std::string text, const std::string& name, const std::string& missing) {
    // Without the closing slash, so that TMPDIR/x in a case becomes a full path.
    const std::string folder = name.substr(0, name.rfind('/'));
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"NAME", name}, {"MISSING", missing}, {"TMPDIR", folder}}) {
        // The search goes on behind the inserted text. With "/t/NAME" put in for NAME at 0 it
        // resumes at 7; resuming at 0 would find the word inside the path again and never end.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

// The first record is well formed, so the show has begun when the player meets the second one,
// whose magic is wrong.
fliw::Bytes damaged_second_record() {
    return fliw::file(fliw::HeaderFields{2, 5}, {fliw::frame({}), fliw::frame_raw(16, 0x1234, 0, {})});
}

// Only the magic differs from a well-formed file, so that alone is what the player can refuse.
fliw::Bytes not_fli() {
    fliw::HeaderFields fields{1, 5};
    fields.magic = 0xAF12;
    return fliw::file(fields, {fliw::frame({})});
}

// The pieces are joined into one string and must match a single note word for word.
constexpr char FLC_HINT[] =
    "tarnwick-tool and the web page convert FLC files: tarnwick-tool make --fit FILE.flc OUT.fli makes an "
    "FLI "
    "the player plays, tarnwick-tool gif FILE.flc OUT.gif a GIF.";

TEST(MessageEcho, EachPrintedMessageIsNotedToo) {
    const std::uint8_t TEXT = VIDEO_MODE_TEXT;
    const std::uint8_t SHOW = VIDEO_MODE_13H;
    // clang-format off
    const std::vector<EchoCase> cases = {
        {"no argument: the banner", {}, {}, true, false, BANNER,
         {{K::usage, "Tarnwick \xCF\x86 Format: TARNWICK FILE.FLI", TEXT}}, {}},
        {"a missing file, skipped while the show is on", {"MISSING"}, {}, true, false, "Couldn't find MISSING\n",
         {{K::skipped, "Couldn't find MISSING", SHOW}}, {}},
        {"an FLC file (with the hints a box adds, not printed), then a missing one", {"NAME", "MISSING"}, not_fli(),
         true, false, "NAME doesn't seem to be a FLi file, Sorry\nCouldn't find MISSING\n",
         {{K::skipped, "NAME doesn't seem to be a FLi file, Sorry", SHOW},
          {K::hint, FLC_HINT, SHOW},
          {K::skipped, "Couldn't find MISSING", SHOW}}, {}},
        {"an FLC file named .fli: the box says what it holds", {"NAME"}, not_fli(), true, false,
         "NAME doesn't seem to be a FLi file, Sorry\n",
         {{K::skipped, "NAME doesn't seem to be a FLi file, Sorry", SHOW},
          {K::hint, "NAME holds an FLC animation, though its name ends in .fli; the player plays only FLI files.", SHOW},
          {K::hint, FLC_HINT, SHOW}},
         "an-flc.FLI"},
        {"no mode 13h", {"NAME"}, not_fli(), false, false, "Couldn't get a 320x200 256 color VGA screen\n",
         {{K::stopped, "Couldn't get a 320x200 256 color VGA screen", TEXT}}, {}},
        {"a damaged record: noted once the display is back, after the box's hint", {"NAME"}, damaged_second_record(),
         true, true, " Not a FLI Animation. NAME appears to be damaged\n",
         {{K::hint, "tarnwick-tool check NAME tells where it is damaged.", SHOW},
          {K::stopped, "Not a FLI Animation. NAME appears to be damaged", TEXT}}, {}},
        {"a file cut short: noted once the display is back, after the box's hint", {"MISSING", "NAME"},
         fliw::header(fliw::HeaderFields{1, 5}), true, true, "Couldn't find MISSING\nCouldn't read all of NAME\n\n",
         {{K::skipped, "Couldn't find MISSING", SHOW},
          {K::hint, "tarnwick-tool check NAME tells where it is damaged.", SHOW},
          {K::stopped, "Couldn't read all of NAME", TEXT}}, {}},
        {"a name a shell would split: quoted in the hint's command", {"NAME"}, fliw::header(fliw::HeaderFields{1, 5}),
         true, true, "Couldn't read all of NAME\n\n",
         {{K::hint, "tarnwick-tool check 'TMPDIR/it'\\''s cut short.fli' tells where it is damaged.", SHOW},
          {K::stopped, "Couldn't read all of NAME", TEXT}},
         "it's cut short.fli"},
    };
    // clang-format on
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::player_reset();
        fake().mode_13h_available = c.mode_13h;
        // Only cases without a leaf advance the row: the first three are echo-1 to echo-3,
        // an-flc.FLI takes no number, and the next is echo-4. These made-up names do not end in
        // .fli, so the hint about a misleading ending is expected only for an-flc.FLI.
        const std::string leaf = c.leaf.empty() ? "echo-" + std::to_string(++row) : c.leaf;
        const std::string name =
            c.file.empty() ? test::temp_path(leaf + ".none") : test::write_fixture(leaf, c.file);
        const std::string missing = test::temp_path(leaf + ".missing");
        std::vector<std::string> storage = {"tarnwick"};
        for (const auto& a : c.arguments) storage.push_back(substitute(a, name, missing));
        std::vector<char*> argv;
        // Pointers are taken once storage is complete; a later push_back could move the strings
        // and leave them dangling.
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        // Counted from storage, so the closing null pointer in argv is not an argument.
        const auto argc = static_cast<int>(storage.size());
        std::vector<Note> want = c.notes;
        for (Note& n : want) n.text = substitute(n.text, name, missing);

        // A stop ends the process, so it runs in a child. Notes kept in the child's memory would
        // be lost to the parent, hence the two files.
        if (c.stops) {
            const std::string out = test::temp_path(leaf + ".out");
            const std::string notes = test::temp_path(leaf + ".notes");
            // If the player returns instead of stopping, the child leaves with status 0 and the
            // expectation of 255 fails.
            EXPECT_EXIT(
                {
                    test::stdout_into(out);
                    write_notes_into(notes);
                    player_main(argc, argv.data());
                    std::_Exit(0);
                },
                ::testing::ExitedWithCode(255), "");
            EXPECT_EQ(test::read_bytes(out), substitute(c.printed, name, missing));
            EXPECT_EQ(test::read_bytes(notes), describe(want));
        } else {
            std::vector<Note> got;
            fake().on_message = [&got](const NotedMessage& m) {
                got.push_back({m.kind, m.text, fake().video_mode});
            };
            test::capture_stdout_begin();
            EXPECT_EQ(player_main(argc, argv.data()), 0);
            EXPECT_EQ(test::capture_stdout_end(), substitute(c.printed, name, missing));
            // Compared as text, so a failure shows both whole lists with their modes.
            EXPECT_EQ(describe(got), describe(want));
        }
    }
}

TEST(MessageEcho, OutOfMemoryIsNotedAfterTheDisplayIsBack) {
    const std::string notes = test::temp_path("oom.notes");
    EXPECT_EXIT(
        {
            test::player_reset();
            fake().video_mode = VIDEO_MODE_13H;
            write_notes_into(notes);
            stop_with_message("Out of Memory");
        },
        ::testing::ExitedWithCode(255), "");
    // A note handed over before the display was put back would carry VIDEO_MODE_13H, set by hand
    // in the child, instead of 0.
    EXPECT_EQ(test::read_bytes(notes), describe({{K::stopped, "Out of Memory", 0}}));
}

TEST(MessageEcho, TextIsTrimmedAndBounded) {
    test::player_reset();
    const std::string long_name(3000, 'x');
    echo_message(K::skipped, "  %s\n\n", "two blanks, two newlines");
    // 14 characters of text and 3000 of name make 3014, more than the echo keeps.
    echo_message(K::skipped, "Couldn't find %s", long_name.c_str());
    // An assertion, since the lines below index both messages.
    ASSERT_EQ(fake().messages.size(), 2U);
    EXPECT_EQ(fake().messages[0].text, "two blanks, two newlines");
    EXPECT_EQ(fake().messages[1].text.size(), static_cast<std::size_t>(MESSAGE_ECHO_SIZE - 1));
    // Searching backwards from position 0 can match only at the start, so this checks that the cut
    // took the end of the text.
    EXPECT_EQ(fake().messages[1].text.rfind("Couldn't find xxx", 0), 0U);
}

}  // namespace
}  // namespace tw
