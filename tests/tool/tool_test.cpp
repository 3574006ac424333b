// tarnwick-tool's command line, info and check, run as a program.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;

// Four pictures with a palette change, and the ring frame.
Bytes good_animation(bool ring = true) {
    std::vector<fliw::Picture> pictures;
    // The scene is i / 2, so the four pictures belong to scenes 0, 0, 1, 1 and the change of scene
    // falls on record 3.
    for (int i = 0; i < 4; ++i) pictures.push_back(picture(i / 2, i));
    fliw::AnimationOptions options;
    options.ring = ring;
    return fliw::animation(pictures, options);
}

// The file offset of record n (from 1) of a file.
std::size_t record_offset(const Bytes& file, int n) {
    // The records start right behind the 128-byte file header, and each begins with its own size,
    // low byte first. Adding up the sizes of the n - 1 records before it gives the place of record
    // n: for n = 1 the loop does not run and the answer is 128. In a file of four pictures and a
    // ring frame, n = 5 is the ring frame and n = 6 the end of the file. The size fields are
    // believed as they stand and not held against the file's length, so pass the intact file, not
    // a copy whose sizes were changed.
    std::size_t at = 128;
    for (int i = 1; i < n; ++i) at += file[at] | (file[at + 1] << 8) | (file[at + 2] << 16);
    return at;
}

// Overwrites four bytes at offset at, low byte first, and returns the changed file. The file is
// taken by value, so the caller's bytes stay intact and one good animation can serve many cases.
// For example 65058 is 0xFE22 and is written as 22 FE 00 00. At offset at the file must hold four
// bytes: nothing is appended.
Bytes with_u32(Bytes file, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return file;
}

// One file for check and what is expected of it. The name also becomes the file's name on disk, so
// it has to work as one. An empty detail is found in every output and so demands nothing more.
struct CheckCase {
    const char* name;
    Bytes file;
    int status;           // exit status of check
    std::string verdict;  // what the line says after "FILE: "
    std::string detail;   // a further piece of the line, offsets included
};

// Builds the cases from two intact animations, one with and one without the ring frame, by
// changing or cutting copies. Expected offsets are computed from the intact bytes with
// record_offset, so they follow the writer when the size of its records changes. The parallel test
// further down runs the same list again, so a case added here is checked there too.
std::vector<CheckCase> check_cases() {
    const Bytes good = good_animation();
    const Bytes no_ring = good_animation(false);
    std::vector<CheckCase> cases;
    cases.push_back({"good", good, 0, "ok", ""});
    cases.push_back(
        {"no_ring", no_ring, 0, "ok, warning: no ring frame", "at offset " + std::to_string(no_ring.size())});
    // It plays, but once: the line says so and how to make a file that loops.
    cases.push_back({"no_ring_plays_once", no_ring, 0, "ok, warning: no ring frame",
                     "played alone the player stops there after one pass, with status 255; for a file that "
                     "loops: tarnwick-tool make --ring FILE OUT.fli)"});
    // The file's magic is at offsets 4 and 5, low byte first: 12 AF in the file reads as 0xAF12.
    Bytes flc = good;
    flc[5] = 0xAF, flc[4] = 0x12;
    // The same records under the FLC magic are read as an FLC file: its header
    // gives no first-frame offset, so they are read from offset 128.
    cases.push_back({"later_variant", flc, 0, "ok, note: the header gives no first-frame offset", ""});
    // Made from the FLC copy, not from the good file, since the expected line names magic 0xAF12
    // along with the depth. Byte 12 is the low byte of the depth field.
    Bytes deep = flc;
    deep[12] = 32;
    cases.push_back({"later_variant_32_bit", deep, 1, "refused: pictures of depth 32 (magic 0xAF12)", ""});
    cases.push_back({"short_header", Bytes(good.begin(), good.begin() + 100), 1,
                     "damaged: file header cut short", "100 of its 128"});
    // A record's magic follows its four size bytes. Clearing its low byte turns 0xF1FA into
    // 0xF100, while the size stays right, so the magic is the one thing wrong with the record.
    Bytes magic = good;
    magic[record_offset(good, 2) + 4] = 0x00;
    cases.push_back({"frame_magic", magic, 1, "damaged: record 2 (picture 2 of 4)",
                     "at offset " + std::to_string(record_offset(good, 2)) + ": frame magic 0xF100"});
    // A record's header alone takes 16 bytes, so a size of 15 is one too small to hold even that.
    cases.push_back({"size_15", with_u32(good, record_offset(good, 3), 15), 1, "damaged: record 3",
                     "size field 15 outside"});
    cases.push_back({"size_65058", with_u32(good, record_offset(good, 1), 65058), 1, "damaged: record 1",
                     "at offset 128: size field 65058 outside"});
    // Record 5 follows the four pictures. The two cuts fall on either side of the end of its
    // 16-byte header: 20 bytes leave the header whole and 4 bytes of what follows, while 7 bytes
    // break the header itself. Each has its own wording in the report.
    const std::size_t ring_at = record_offset(good, 5);
    cases.push_back({"ring_cut",
                     Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(ring_at + 20)), 1,
                     "damaged: record 5 (the ring frame)",
                     "at offset " + std::to_string(ring_at) + ": cut short, 20 of"});
    cases.push_back({"header_cut",
                     Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(ring_at + 7)), 1,
                     "damaged: record 5", "frame header cut short (7 of 16 bytes)"});
    // The cut is exactly where record 3 would begin. Both records before it are whole, so the
    // damage shows only against the picture count of 4 in the header.
    const std::size_t third = record_offset(good, 3);
    cases.push_back(
        {"pictures_missing", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(third)), 1,
         "damaged: the file ends before record 3 (picture 3 of 4)", "at offset " + std::to_string(third)});
    // The added bytes begin where the good file ended, hence good.size() as the expected offset.
    // The header is left as it was. The report spells out one warning and counts the rest, which
    // is what the detail looks for.
    Bytes trailing = good;
    trailing.insert(trailing.end(), 10, 0);
    cases.push_back({"trailing", trailing, 0,
                     "ok, warning: 10 bytes after the ring frame at offset " + std::to_string(good.size()),
                     "; and 1 more"});
    // A chunk whose size reaches past its record: the decoder survives it.
    const Bytes past = fliw::file(
        {1, 5}, {fliw::frame({fliw::chunk_sized(12, {0, 0, 1, 0, 1, 0, 1, 9}, 400)}), fliw::frame({})});
    cases.push_back(
        {"chunk_past_record", past, 0, "ok, warning: record 1: chunk at offset 144 runs past", ""});
    // A record of 16 bytes is a bare header with no room for chunks, yet its count says 3.
    const Bytes count = fliw::file({1, 5}, {fliw::frame_raw(16, 0xF1FA, 3, {}), fliw::frame({})});
    cases.push_back({"chunk_count", count, 0,
                     "ok, warning: record 1 at offset 128: chunk count says 3, the record holds 0", ""});
    const Bytes lc_past = fliw::file(
        {1, 5}, {fliw::frame({fliw::chunk(12, {199, 0, 1, 0, 1, 250, 0x80, 9})}), fliw::frame({})});
    cases.push_back({"pixels_outside", lc_past, 0, "ok, warning: record 1: pixel data reaches past", ""});
    return cases;
}

// Each file is written out and checked by a run of its own, so the exit status belongs to that
// file alone. The verdict must follow directly after the path, while the detail may stand anywhere
// in the output. Expectations do not stop the loop, so one failing case does not hide the others.
TEST(ToolCheck, ClassifiesEachFileAndNamesTheSpot) {
    for (const CheckCase& c : check_cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = write_temp(std::string(c.name) + ".fli", c.file);
        const Result r = tool({"check", path});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string line = path + ": " + c.verdict;
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.detail), std::string::npos) << r.out;
    }
}

// What the line of a file without a ring frame tells to do gives a file that
// loops, with the same pictures at the same speed.
TEST(ToolCheck, TheWayToLoopThatTheNoRingLineTellsWorks) {
    const std::string dir = temp_dir();
    const std::string file = dir + "/once.fli";
    ASSERT_TRUE(fliw::write_file(file, good_animation(false)));
    const Result r = tool({"check", file});
    // The lead text is also the end of what is cut away: what follows it, up to the closing
    // parenthesis, is the command without the program's name, which is just what tool() takes. A
    // change to the wording of the message has to be made here as well.
    const std::string lead = "for a file that loops: tarnwick-tool ";
    const std::size_t at = r.out.find(lead);
    ASSERT_NE(at, std::string::npos) << r.out;
    // "make --ring FILE OUT.fli", run word for word.
    const std::string hint = r.out.substr(at + lead.size(), r.out.find(')', at) - at - lead.size());
    std::vector<std::string> words;
    // Splitting at blanks comes before the placeholders are filled in, so a path with a blank in
    // it would still be one argument.
    std::istringstream in(hint);
    for (std::string w; in >> w;)
        words.push_back(w == "FILE" ? file : w == "OUT.fli" ? dir + "/loops.fli" : w);
    // Later steps read what this one writes, so a failure ends the test here.
    ASSERT_EQ(tool(words).status, 0);
    ASSERT_EQ(tool({"frames", file, dir + "/pictures"}).status, 0);
    const Result again = tool({"check", dir + "/loops.fli"});
    // The whole output is compared, so a warning of any kind about the new file fails the test,
    // not just one about the ring frame.
    EXPECT_EQ(again.out, dir + "/loops.fli: ok\n1 ok, 0 damaged, 0 refused\n");
    const Result info = tool({"info", dir + "/loops.fli"});
    EXPECT_NE(info.out.find("speed:     5 ticks"), std::string::npos) << info.out;
    ASSERT_EQ(tool({"frames", dir + "/loops.fli", dir + "/again"}).status, 0);
    // The pictures were written as PNG files from both animations by the same command, so equal
    // pictures give equal files and comparing bytes is enough.
    for (const char* name : {"frame-0001.png", "frame-0002.png", "frame-0003.png", "frame-0004.png"}) {
        EXPECT_EQ(read_file(dir + "/again/" + name), read_file(dir + "/pictures/" + name)) << name;
    }
}

TEST(ToolCheck, StrictCountsWarningsAsDamage) {
    const std::string path = write_temp("no-ring.fli", good_animation(false));
    // The same kind of file passes with status 0 and a warning without --strict. With it, the
    // status, the line and the sum at the end all have to change together.
    const Result r = tool({"check", "--strict", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(path + ": damaged (strict): no ring frame"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 ok, 1 damaged, 0 refused"), std::string::npos) << r.out;
}

TEST(ToolCheck, GoesOnPastBadFilesAndSumsUp) {
    // One file for each outcome: intact, warned about, cut short, absent and of another kind. The
    // 300 bytes of 0x41 are longer than the 128-byte header on purpose: with fewer, the file would
    // count as cut short and its magic, 0x4141, would not be reported.
    const std::string good = write_temp("good.fli", good_animation());
    const std::string warned = write_temp("warned.fli", good_animation(false));
    const std::string short_file = write_temp("short.fli", Bytes(50, 0));
    const std::string missing = temp_dir() + "/missing.fli";
    const std::string not_fli = write_temp("not.fli", Bytes(300, 0x41));
    // The bad files come first and in between, so the good and the warned file are reached only if
    // check goes on after damage and after a refusal.
    const Result r = tool({"check", short_file, good, missing, not_fli, warned});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = {short_file + ": damaged",
                                            good + ": ok\n",
                                            missing + ": refused: cannot open: No such file",
                                            not_fli + ": refused: not an FLI file: header magic 0x4141",
                                            warned + ": ok, warning",
                                            "2 ok (1 with warnings), 1 damaged, 2 refused\n"};
    // Each search starts where the one before it matched, so the lines have to appear in the order
    // of the arguments and the sum after them. ASSERT is needed because a failed find gives npos,
    // which is no place to search on from.
    std::size_t at = 0;
    for (const std::string& l : lines) {
        const std::size_t found = r.out.find(l, at);
        ASSERT_NE(found, std::string::npos) << l << "\n" << r.out;
        at = found;
    }
    // Not a terminal: no progress line.
    EXPECT_EQ(r.err, "");
    // Quiet drops the line of a file that is simply ok but keeps one with a warning, so a silent
    // run really means nothing to report.
    const Result quiet = tool({"check", "-q", good, warned});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out.find(good + ": ok"), std::string::npos) << quiet.out;
    EXPECT_NE(quiet.out.find(warned + ": ok, warning"), std::string::npos) << quiet.out;
    // The summary stays, as the help says.
    const Result all_ok = tool({"check", "-q", good, good});
    EXPECT_EQ(all_ok.status, 0);
    EXPECT_EQ(all_ok.out, "2 ok, 0 damaged, 0 refused\n");
}

TEST(ToolCheck, ReadsNamesFromAList) {
    const std::string good = write_temp("good.fli", good_animation());
    // The list is the path alone, with no newline behind it, so the last name has to be read even
    // when its line is not ended.
    const std::string list = write_temp("list.txt", Bytes(good.begin(), good.end()));
    const Result r = tool({"check", "--files-from", list});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(good + ": ok"), std::string::npos) << r.out;
}

// One command line and what it must give. The text is looked for only in the stream that where
// names, so a usage error printed to standard output would fail its case.
struct UsageCase {
    std::vector<std::string> args;
    int status;
    std::string where;  // "out" or "err"
    std::string text;
};

// Files checked in parallel give the report of one core, byte for byte, in
// the order the files were given.
TEST(ToolCheck, InParallelTheReportIsTheSameInArgumentOrder) {
    std::vector<std::string> names;
    std::string list_text;
    // There are 16 cases and one absent file, so 12 rounds give 204 names. Files that are good,
    // damaged and refused take turns throughout, and with this many the workers have every chance
    // to finish out of order.
    const std::vector<CheckCase> cases = check_cases();
    for (int round = 0; round < 12; ++round) {
        for (const CheckCase& c : cases) {
            names.push_back(write_temp(std::string(c.name) + ".fli", c.file));
            list_text += names.back() + "\n";
        }
        // The absent file goes into the arguments but not into the list, so the run with the list
        // has a report of its own and is compared with a second run of the list, not with base.
        names.push_back(temp_dir() + "/absent.fli");
    }
    const std::string list = write_temp("list.txt", Bytes(list_text.begin(), list_text.end()));
    struct Run {
        std::vector<std::string> options;
        bool from_list;
    };
    for (const bool quiet : {false, true}) {
        // One job gives the report the others are held to. It is made anew for the quiet run,
        // since -q changes which lines appear.
        std::vector<std::string> one = {"check", "-j", "1"};
        if (quiet) one.push_back("-q");
        std::vector<std::string> args = one;
        args.insert(args.end(), names.begin(), names.end());
        const Result base = tool(args);
        // These make sure the base is a full report with failures in it. Without them, two runs
        // that failed early in the same way would compare as equal.
        ASSERT_EQ(base.status, 1);
        ASSERT_NE(base.out.find("absent.fli: refused"), std::string::npos);
        // 400 is more than the 204 files, so it covers a job count with fewer files than jobs. The
        // long spelling --jobs is used here and -j for the base, so both are tried.
        for (const char* jobs : {"2", "5", "16", "400"}) {
            SCOPED_TRACE(std::string("-j ") + jobs + (quiet ? " -q" : ""));
            std::vector<std::string> parallel = {"check", "--jobs", jobs};
            if (quiet) parallel.push_back("-q");
            std::vector<std::string> with_names = parallel;
            with_names.insert(with_names.end(), names.begin(), names.end());
            const Result r = tool(with_names);
            EXPECT_EQ(r.status, base.status);
            EXPECT_EQ(r.out, base.out);
            EXPECT_EQ(r.err, "") << "no progress line off a terminal";
        }
        // The default, one file a core, with the names from a list.
        std::vector<std::string> from_list = {"check", "--files-from", list};
        if (quiet) from_list.push_back("-q");
        std::vector<std::string> from_list_one = from_list;
        // The options go in behind the command word, which has to stay first: begin() + 1 is the
        // place right after "check".
        from_list_one.insert(from_list_one.begin() + 1, {"-j", "1"});
        const Result listed = tool(from_list_one);
        EXPECT_NE(listed.out.find("no_ring.fli: ok, warning"), std::string::npos);
        EXPECT_EQ(tool(from_list).out, listed.out);
    }
    // A job count that is not a positive number is a usage error, status 2, which keeps it apart
    // from status 1 for damaged or refused files.
    for (const char* bad : {"0", "-1", "x", ""}) {
        EXPECT_EQ(tool({"check", "-j", bad, names.front()}).status, 2) << bad;
    }
}

TEST(ToolUsage, HelpVersionAndUsageErrors) {
    const std::string f = write_temp("a.fli", good_animation());
    // Help and version go to standard output with status 0, and usage errors to standard error
    // with status 2. File f is valid throughout, so a failure in these cases comes from the
    // command line and not from the file.
    const std::vector<UsageCase> cases = {
        {{}, 2, "err", "Usage: tarnwick-tool COMMAND"},
        {{"--help"}, 0, "out", "Commands:"},
        {{"--version"}, 0, "out", "tarnwick-tool "},
        {{"convert", f}, 2, "err", "unknown command 'convert'"},
        {{"--frob"}, 2, "err", "unknown option --frob"},
        {{"info"}, 2, "err", "tarnwick-tool info: no file given"},
        {{"check"}, 2, "err", "tarnwick-tool check: no file given"},
        {{"info", "--bogus", f}, 2, "err", "unknown option --bogus"},
        {{"info", "--json=1", f}, 2, "err", "takes no value"},
        {{"check", "--files-from"}, 2, "err", "needs a value"},
        {{"frames", f}, 2, "err", "needs a FILE and a DIR"},
        {{"gif", f}, 2, "err", "needs a FILE and an OUT.gif"},
        {{"raw", f, f}, 2, "err", "needs exactly one FILE"},
        {{"info", "--help"}, 0, "out", "Usage: tarnwick-tool info"},
        {{"check", "--help"}, 0, "out", "Damaged:"},
        {{"frames", "-h"}, 0, "out", "Usage: tarnwick-tool frames"},
        {{"gif", "--help"}, 0, "out", "loops forever"},
        {{"raw", "--help"}, 0, "out", "ffmpeg -f rawvideo"},
    };
    for (const UsageCase& c : cases) {
        const Result r = tool(c.args);
        // The arguments are joined just to name the case in a failure message. The tool gets them
        // as separate strings.
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE((c.where == "out" ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
    }
}

// The options a command's --help lists: the leading words of its lines that
// start with two spaces and a dash ("  -j, --jobs N   ...").
std::set<std::string> help_options(const std::string& help) {
    std::set<std::string> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 tests only the start of the line, so it is a prefix check. Lines
        // indented further, such as the continuation of a description, have a third blank where
        // the dash is wanted and are passed over.
        if (line.rfind("  -", 0) != 0) continue;
        std::istringstream words(line);
        // Reading stops at the first word without a dash. From "  -j, --jobs N   ..." come -j,
        // with its comma taken off, and --jobs, and N ends the line, so a dash later in the
        // description adds nothing.
        for (std::string w; words >> w && w[0] == '-';) {
            if (w.back() == ',') w.pop_back();
            options.insert(w);
        }
    }
    return options;
}

// The options the bash completion offers after a command.
std::set<std::string> completion_options(const std::string& script, const std::string& command) {
    // --help and -h count as offered for every command that is found, whether or not its own list
    // in the script names them.
    std::set<std::string> options = {"--help", "-h"};
    // The search depends on the script's layout: eight blanks, the command, then options=" and the
    // words up to the next quote. If the script is laid out another way, nothing is found and the
    // set comes back empty, without --help. The caller then sees a difference, as it requires
    // --help in the other set.
    const std::string key = "        " + command + ") options=\"";
    const std::size_t at = script.find(key);
    if (at == std::string::npos) return {};
    std::istringstream words(
        script.substr(at + key.size(), script.find('"', at + key.size()) - at - key.size()));
    for (std::string w; words >> w;) options.insert(w);
    return options;
}

// What a user reads in --help is what the man page tells and what the shell
// completes: every option of every command in all three.
TEST(ToolUsage, EveryOptionInAHelpIsInTheManPageAndTheCompletion) {
    const std::string source = TARNWICK_SOURCE_DIR;
    const std::string man = read_file(source + "/man/tarnwick-tool.1.in");
    const std::string completion = read_file(source + "/data/tarnwick-tool.bash-completion");
    // An empty text would make each later search fail with a misleading message, so the test stops
    // here instead.
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(completion.empty());
    for (const char* command :
         {"info", "check", "frames", "gif", "raw", "thumbnail", "make", "sound", "video"}) {
        SCOPED_TRACE(command);
        const Result help = tool({command, "--help"});
        ASSERT_EQ(help.status, 0);
        const std::set<std::string> listed = help_options(help.out);
        // Checked first because it shows that help_options could read this help text at all.
        EXPECT_TRUE(listed.count("--help") == 1 && listed.count("-h") == 1) << help.out;
        // The sets have to be equal, so an option offered by the completion but gone from the help
        // fails just as a missing one does.
        const std::set<std::string> completed = completion_options(completion, command);
        EXPECT_EQ(completed, listed) << "the completion offers other options than --help lists";
        for (const std::string& option : listed) {
            // In the man page's source every '-' is written "\-".
            std::string groff;
            // For example --jobs becomes \-\-jobs. The search has to use this form, as the man
            // page is read as source and not as formatted text.
            for (const char c : option) groff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(man.find(groff), std::string::npos) << option << " is not in the man page";
            // And the command takes it: an option it did not know would be a
            // usage error naming it, before any file is looked at.
            const Result given = tool({command, option, "--help"});
            EXPECT_EQ(given.err.find("unknown option"), std::string::npos) << option << ": " << given.err;
        }
    }
}

// Each example block of the man pages (.RS .EX ... .EE .RE) is closed before
// text goes on: an unclosed one indents all that follows as code.
TEST(ToolUsage, TheManPagesCloseEveryExampleBlock) {
    const std::string source = TARNWICK_SOURCE_DIR;
    for (const char* page : {"tarnwick.1.in", "tarnwick-desktop.1.in", "tarnwick-tool.1.in"}) {
        SCOPED_TRACE(page);
        const std::string text = read_file(source + "/man/" + page);
        ASSERT_FALSE(text.empty());
        std::istringstream lines(text);
        // Two pieces of state follow the page from line to line. An example is either open or not,
        // as .EX does not nest, while .RS may nest and is counted. The order .RS .EX .EE .RE
        // leaves both at rest, and a heading or the end of the page must find them so.
        bool in_example = false;
        int indents = 0;
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            // Counted before the line is looked at, so messages number lines from 1 as an editor
            // does.
            ++number;
            if (line.rfind(".EX", 0) == 0) {
                EXPECT_FALSE(in_example) << "line " << number << ": .EX inside an example";
                in_example = true;
            } else if (line.rfind(".EE", 0) == 0) {
                EXPECT_TRUE(in_example) << "line " << number << ": .EE without .EX";
                in_example = false;
            } else if (line.rfind(".RS", 0) == 0) {
                EXPECT_FALSE(in_example) << "line " << number << ": .RS inside an example";
                ++indents;
            } else if (line.rfind(".RE", 0) == 0) {
                EXPECT_FALSE(in_example) << "line " << number << ": .RE inside an example";
                --indents;
                EXPECT_GE(indents, 0) << "line " << number << ": .RE without .RS";
            } else if (line.rfind(".SH", 0) == 0 || line.rfind(".SS", 0) == 0) {
                EXPECT_FALSE(in_example) << "line " << number << ": a heading inside an example";
                EXPECT_EQ(indents, 0) << "line " << number << ": a heading inside .RS";
            }
        }
        EXPECT_FALSE(in_example) << "the page ends inside an example";
        EXPECT_EQ(indents, 0) << "the page ends inside .RS";
    }
}

TEST(ToolInfo, PrintsTheHeaderRecordsAndChunks) {
    const Bytes file = good_animation();
    const std::string path = write_temp("a.fli", file);
    const Result r = tool({"info", path});
    EXPECT_EQ(r.status, 0) << r.err;
    int largest = 0;
    std::size_t largest_size = 0;
    // A record's size is the distance to the next one. For n = 5 the next offset is that of record
    // 6, the end of the file. The comparison is strict, so of two records of the same size the
    // first is the one expected.
    for (int n = 1; n <= 5; ++n) {
        const std::size_t size = record_offset(file, n + 1) - record_offset(file, n);
        if (size > largest_size) largest = n, largest_size = size;
    }
    const std::string largest_line = "largest:   record " + std::to_string(largest) + ", " +
                                     std::to_string(largest_size) + " bytes at offset " +
                                     std::to_string(record_offset(file, largest)) + "\n";
    // The lines are looked for one by one, so others may be added to the output between them. Five
    // ticks are 42405/596591 of a second, or 71.079 ms, and the inverse is the 14.069 pictures a
    // second. The 5 records are the 4 pictures and the ring frame.
    for (const std::string& piece :
         {std::string("size:      ") + std::to_string(file.size()) + " bytes in the header",
          std::string("frames:    4 pictures"), std::string("picture:   320 x 200, depth 8"),
          std::string(
              "speed:     5 ticks = 71.079 ms a picture = 14.069 pictures/s (frame rate 596591/42405)"),
          std::string("records:   5 read, ring frame present"), std::string("FLI_COLOR (11)"), largest_line,
          std::string("damage:    none"), std::string("status:    ok")}) {
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    }
}

// The frames line tells whether the ring frame is there, and every count
// takes its noun in the singular for one.
TEST(ToolInfo, SaysWhatIsThereInWordsThatFitTheCounts) {
    const Bytes good = good_animation();
    fliw::AnimationOptions one_tick;
    one_tick.speed = 1;
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes damaged = good;
    // Offset 5 of a record is the high byte of its magic, so 0xF1FA becomes 0x00FA. Reading ends
    // at record 3, and whether a ring frame follows cannot be told: hence "not reached" and not
    // "no ring frame".
    damaged[record_offset(good, 3) + 5] = 0;
    Bytes one_more = good;
    // Copies the whole of record 1 to the end. The bytes behind the ring frame then form a
    // complete record, unlike the single zero byte in trailing, which is counted as 0 whole
    // records.
    one_more.insert(one_more.end(), good.begin() + static_cast<std::ptrdiff_t>(record_offset(good, 1)),
                    good.begin() + static_cast<std::ptrdiff_t>(record_offset(good, 2)));
    struct Case {
        const char* what;
        Bytes file;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"a ring frame", good, {"frames:    4 pictures, then the ring frame\n", "speed:     5 ticks = "}},
        {"no ring frame", good_animation(false), {"frames:    4 pictures, no ring frame\n"}},
        {"damage before the ring frame", damaged, {"frames:    4 pictures, the ring frame not reached\n"}},
        {"one picture of one tick",
         fliw::animation({picture(0, 0)}, one_tick),
         {"frames:    1 picture, then the ring frame\n", "speed:     1 tick = 14.216 ms a picture",
          "records:   2 read, ring frame present\n"}},
        {"one byte after the ring frame",
         trailing,
         {"records:   5 read, ring frame present, then 1 byte never read (0 whole records)\n",
          "are never read (0 whole frame records)\n"}},
        {"a whole record after the ring frame",
         one_more,
         {"ring frame present, then ", " bytes never read (1 whole record)\n",
          "are never read (1 whole frame record)\n"}},
    };
    // The expected texts carry their line ends or the words around the count, so "1 picture"
    // cannot be matched by the start of "1 pictures".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = tool({"info", write_temp("words.fli", c.file)});
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
}

TEST(ToolInfo, ReportsDamageWithItsOffsetOnBothStreams) {
    Bytes file = good_animation();
    const std::size_t at = record_offset(file, 3);
    // Breaks the magic of the third record, so the damage is at that record's first byte, at, and
    // not at the byte that was changed.
    file[at + 5] = 0;
    const std::string path = write_temp("bad.fli", file);
    const Result r = tool({"info", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("damage:    record 3 (picture 3 of 4) at offset " + std::to_string(at)),
              std::string::npos)
        << r.out;
    // The damage is part of the report and is also told on standard error, with the program's name
    // before it. Someone who keeps only one of the two still learns of it.
    EXPECT_NE(r.err.find("tarnwick-tool: " + path + ": damaged: record 3"), std::string::npos) << r.err;
}

TEST(ToolInfo, JsonIsOneValidObjectPerFileWithEscapedNames) {
    if (!have_program("/usr/bin/python3"))
        GTEST_SKIP() << "/usr/bin/python3 not installed: JSON not validated";
    const std::string dir = temp_dir();
    // A quote, a backslash, a tab and a control character all need escapes in JSON. The %41 is
    // plain text in the name: if the percent sign were not itself encoded in file_bytes, decoding
    // would turn it into an A and the names would differ.
    const std::string odd = dir + "/quote\"back\\slash\ttab\x01%41.fli";
    fliw::write_file(odd, good_animation());
    // Bytes of no UTF-8 character (Latin-1, a cut sequence) and characters
    // that reorder or hide what follows them on a terminal.
    const std::string latin = dir + "/caf\xe9 \xe2\x98.fli";
    const std::string bidi = dir + "/a\xe2\x80\xaegpj\xc2\x9b.fli";
    fliw::write_file(latin, good_animation());
    fliw::write_file(bidi, good_animation());
    const std::string bad = write_temp("bad.fli", Bytes(10, 0));
    // The order matters to the script below, which takes the objects by position: odd, bad, the
    // absent file, latin, bidi. The damaged and the absent one make the status 1.
    const Result r = tool({"info", "--json", odd, bad, dir + "/none.fli", latin, bidi});
    EXPECT_EQ(r.status, 1);
    // Nothing on the lines a terminal would act on: the controls are escapes.
    EXPECT_EQ(r.out.find("\xe2\x80\xae"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
    const std::string json_path = write_temp("out.json", Bytes(r.out.begin(), r.out.end()));
    // Reads one object from each line, and strictly as UTF-8, so a raw byte from a file name would
    // fail it. The field file is for reading: each byte that is no UTF-8 becomes one U+FFFD, three
    // in latin. The field file_bytes keeps the exact name, percent-encoded, and is compared with
    // the bytes of the argument. For bidi, file has to decode to the full name, so its characters
    // are escaped and not dropped.
    const std::string script =
        "import json,os,sys,urllib.parse\n"
        "objs=[json.loads(l) for l in open(sys.argv[1], encoding='utf-8', errors='strict')]\n"
        "assert len(objs)==5, objs\n"
        "assert objs[0]['file']==sys.argv[2], objs[0]['file']\n"
        "for o, name in zip(objs[3:], sys.argv[3:]):\n"
        "    assert urllib.parse.unquote_to_bytes(o['file_bytes'])==os.fsencode(name), o\n"
        "    assert o['status']=='ok', o\n"
        "for o, name in zip(objs[:1], sys.argv[2:3]):\n"
        "    assert urllib.parse.unquote_to_bytes(o['file_bytes'])==os.fsencode(name), o\n"
        "assert objs[3]['file'].endswith('caf\\ufffd \\ufffd\\ufffd.fli'), objs[3]['file']\n"
        "assert objs[4]['file']==sys.argv[4], objs[4]['file']\n"
        "assert objs[0]['status']=='ok' and objs[0]['frames']==4 and objs[0]['ring_frame'] is True\n"
        "assert objs[0]['frame_rate']=='596591/42405' and objs[0]['records']==5\n"
        "assert {c['type'] for c in objs[0]['chunks']} >= {11}\n"
        "assert objs[1]['status']=='damaged' and objs[1]['damage']['offset']==0\n"
        "assert objs[2]['status']=='refused'\n";
    // With -c, Python's sys.argv[0] is "-c", so json_path is argv[1] and the three names are
    // argv[2] to argv[4].
    const Result py = run({"/usr/bin/python3", "-c", script, json_path, odd, latin, bidi});
    EXPECT_EQ(py.status, 0) << py.err << r.out;
}

// Every sample, the malformed ones included: reported, never a crash.
TEST(ToolSamples, EveryCommandSurvivesEverySample) {
    if (!samples_present()) GTEST_SKIP() << "samples not found at " << samples_dir() << " (TARNWICK_SAMPLES)";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(samples_dir())) {
        // Only names ending in .fli are taken, at any depth, so notes or other files beside the
        // samples do no harm.
        if (e.is_regular_file() && e.path().extension() == ".fli") files.push_back(e.path().string());
    }
    // A directory is walked in no set order. Sorting gives the same command line and the same
    // order of failures on each run.
    std::sort(files.begin(), files.end());
    std::vector<std::string> args{"check"};
    args.insert(args.end(), files.begin(), files.end());
    const Result all = tool(args);
    EXPECT_EQ(all.status, 1) << all.out;  // the malformed ones are not ok
    for (const std::string& f : files) {
        EXPECT_NE(all.out.find(f + ": "), std::string::npos) << f;
    }
    // The newline right after "ok" rules out a warning on these two.
    EXPECT_NE(all.out.find(samples_dir() + "/a.fli: ok\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find(samples_dir() + "/intro.fli: ok\n"), std::string::npos) << all.out;
    // The FLC sample is read (it has no ring frame).
    EXPECT_NE(all.out.find(samples_dir() + "/not-fli/hopper.flc-magic.fli: ok, warning: no ring frame"),
              std::string::npos);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        if (f.find("/malformed/") != std::string::npos) {
            // This also catches "ok, warning", as the text searched for is the start of it: a
            // malformed sample has to be damaged or refused.
            EXPECT_EQ(all.out.find(f + ": ok"), std::string::npos) << "a malformed sample passed as ok";
        }
        const std::string dir = temp_dir();
        // The first list names its type because the others are bare braces, from which the type
        // could not be deduced. The output paths lie in a folder made for this sample, so nothing
        // is left over from the one before.
        for (const std::vector<std::string>& cmd : {std::vector<std::string>{"info", f},
                                                    {"info", "--json", f},
                                                    {"frames", "--ring", f, dir + "/png"},
                                                    {"gif", f, dir + "/out.gif"}}) {
            const Result r = tool(cmd);
            // Status 1 is a proper report of a bad file. What must not appear is -1, which run
            // gives for a program that did not exit normally, or 2, which would mean the command
            // line itself was wrong and the sample was not tried.
            EXPECT_TRUE(r.status == 0 || r.status == 1) << cmd[0] << " gave " << r.status << r.err;
        }
    }
}

}  // namespace
}  // namespace tw::tooltest
