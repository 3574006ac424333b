// info: what one animation holds, as text or as one JSON object per file.
#include <cstdio>

#include "input.h"
#include "output.h"
#include "shared/scan.h"
#include "shared/timing.h"
#include "tool.h"

namespace tw::tool {
namespace {

// Adjacent literals join into one string, so each line carries its own \n. The text names options
// and JSON keys as literals too: an option added here must also go into the list run_info hands to
// parse_command, and a key renamed in print_json must be renamed here.
constexpr const char* HELP =
    "Usage: tarnwick-tool info [--json] [--rgb555] [--delays|--no-delays] FILE...\n"
    "\n"
    "Prints for each file the header's fields (size, frames, width, height, depth,\n"
    "flags, speed in ticks of 16,962/1,193,182 s and as pictures a second and\n"
    "milliseconds, and the exact frame rate for 'raw'), the frame records found,\n"
    "whether the ring frame is there, the chunk types and their counts, the\n"
    "largest record, the first damage found with its file offset, and warnings.\n"
    "Every record is read and decoded as the player does.\n"
    "\n"
    "For an FLC file (magic 0xAF12, any size, 8-bit colours) it prints the format,\n"
    "the speed in milliseconds, the offsets of the first two frame records, the\n"
    "picture size and frame rate to give ffmpeg for 'raw', and notes: the\n"
    "editor's settings before the first frame (a prefix record) and other\n"
    "records that are not pictures, passed over. A deep-colour FLC file (depth 15,\n"
    "16 or 24 under magic 0xAF12 or 0xAF44) is told by its pixels: \"depth 24\n"
    "(RGB)\", \"depth 16 (RGB565)\", \"depth 15 (RGB555)\".\n"
    "\n"
    "An FLC file with a game's 12-byte header (the first frame record at offset\n"
    "12, 6-bit colours, 5 ticks of 1/70 s a picture) says so in a \"variant:\" line.\n"
    "A file with sound blocks (type 0xAAAA beside the frame records) gets a line\n"
    "\"variant: sound blocks ...\": the blocks, their samples and rate, the\n"
    "sound's length, and the pictures a second that the blocks give (a picture\n"
    "lasts one block's samples; the header's speed is not used).\n"
    "A unit animation (an FLC whose header's last 40 bytes name directions of\n"
    "pictures, each direction followed by a ring frame of its own) gets a line\n"
    "\"variant: a unit animation: ...\": the directions x pictures, the records,\n"
    "the anchor and one direction's duration.\n"
    "With --json: \"variant\", \"timing\" (from the sound, the header, the\n"
    "records, or fixed), \"sound\" and \"directions\".\n"
    "\n"
    "An FLC frame record's word at offset 8, when not 0, is its own duration in\n"
    "milliseconds for some writers, while others leave a constant marker there\n"
    "(1 in every record). The delays are followed where they are plausibly a\n"
    "pace: values that differ from record to record, or one value of 10 ms or\n"
    "more (a record of 0 takes the header's speed); never a constant below 10 ms,\n"
    "nor in a file that its sound blocks or a fixed pace time. A \"timing:\" line\n"
    "says which timing was taken and why, with the delays the records set and\n"
    "the pictures' shortest and longest duration and the whole; with --json,\n"
    "\"timing\" holds \"delays\". Every command that times pictures (gif, make)\n"
    "takes the same timing, and the same options.\n"
    "\n"
    "  --json      one JSON object per file, one a line: \"file\" is the name as\n"
    "              UTF-8 (U+FFFD for each byte of no UTF-8 character),\n"
    "              \"file_bytes\" its exact bytes, '%' and each byte outside\n"
    "              printable ASCII as %XX\n"
    "  --rgb555    16-bit pixels under magic 0xAF12 are RGB555, not RGB565\n"
    "  --delays    FLC: time each picture by its record's delay wherever it is\n"
    "              not 0\n"
    "  --no-delays FLC: never by the records' delays (the header's speed)\n"
    "  -h, --help  this help\n"
    "\n"
    "Exit status: 0 all files fine, 1 some file damaged or refused, 2 usage error.\n";

// "1 picture", "2 pictures": a number and its noun, plural but for one.
std::string counted(long long n, const char* noun) {
    // Zero takes the plural, "0 bytes". The test for -1 matters because print_text passes the FLI
    // header's speed, a signed 16-bit value that can be negative: "-1 tick", but "-2 ticks".
    return std::to_string(n) + " " + noun + (n == 1 || n == -1 ? "" : "s");
}

// The frame count as the header gives it, and whether the ring frame that
// follows the pictures is there: found, missing (the file ends after the
// last picture), or never reached (damage stopped the reading before it).
std::string frames_line(long long frames, const Scan& scan) {
    // The order of the tests matters: a ring frame that was found is reported even when the file
    // is damaged. Only without one does the status decide between a file that simply ends and one
    // whose reading stopped early. Twelve pictures and a ring give "12 pictures, then the ring
    // frame".
    const char* ring = scan.ring_present               ? ", then the ring frame"
                       : scan.status == FileStatus::ok ? ", no ring frame"
                                                       : ", the ring frame not reached";
    return counted(frames, "picture") + ring;
}

// Joins one "name (type number) count" piece for each chunk type, with a comma before all but the
// first. A scan that met no chunks gives "none", so the line in print_records is not left blank.
std::string chunk_list(const Scan& scan) {
    std::string out;
    for (const auto& [type, count] : scan.chunk_types) {
        if (!out.empty()) out += ", ";
        char piece[96];
        // The type number alone does not settle the name: chunk_type_name is also told whether the
        // file is an FLC and whether its pixels are deep colour. print_json passes the same three
        // values, so both outputs name a chunk alike.
        std::snprintf(piece, sizeof piece, "%s (%u) %u",
                      chunk_type_name(type, scan.flc, scan.deep_bytes != 0), type, count);
        out += piece;
    }
    return out.empty() ? "none" : out;
}

// The part of the text report that FLI and FLC files share. print_text and print_flc_text call it
// last, after their own header lines, and it ends with the status line.
void print_records(const Scan& scan) {
    // An empty string from variant_line or delays_line means there is nothing to tell, and the
    // whole line is left out, label included.
    if (const std::string variant = variant_line(scan); !variant.empty())
        std::printf("  variant:   %s\n", variant.c_str());
    if (const std::string delays = delays_line(scan); !delays.empty())
        std::printf("  timing:    %s\n", delays.c_str());
    // No newline here, since the count of unread bytes may still be added to this line. The
    // newline that ends it is the first character of the chunks line's format.
    std::printf("  records:   %d read, ring frame %s", scan.records,
                scan.ring_present ? "present" : "missing");
    // Either count alone is enough, as bytes after the last record read need not form a whole
    // record: 40 stray bytes give ", then 40 bytes never read (0 whole records)".
    if (scan.extra_records > 0 || scan.trailing_bytes > 0) {
        std::printf(", then %s never read (%s)", counted(scan.trailing_bytes, "byte").c_str(),
                    counted(scan.extra_records, "whole record").c_str());
    }
    std::printf("\n  chunks:    %s\n", chunk_list(scan).c_str());
    // Records are numbered from 1, so 0 here means that no largest record was noted, and the line
    // is left out. print_json tests the same field and writes null.
    if (scan.largest.record > 0) {
        std::printf("  largest:   record %d, %d bytes at offset %lld\n", scan.largest.record,
                    scan.largest.size, static_cast<long long>(scan.largest.offset));
    }
    // Only the status "damaged" prints its problem here. For every status other than ok, run_info
    // also passes the problem text to report, and print_json puts it in the "damage" object.
    if (scan.status == FileStatus::damaged) {
        std::printf("  damage:    %s\n", scan.damage.problem.c_str());
    } else {
        std::printf("  damage:    none\n");
    }
    for (const Notice& n : scan.notices) std::printf("  note:      %s\n", n.text.c_str());
    for (const std::string& w : warning_lines(scan)) std::printf("  warning:   %s\n", w.c_str());
    std::printf("  status:    %s\n", status_word(scan.status).c_str());
}

// Prints the header's fields beside what the scan found, since the two can differ: the size on
// disk, the offsets of the frame records and the pace.
void print_flc_text(const Scan& scan) {
    const FliHeader& h = scan.header;
    // This is the pace for the file as a whole, which sound blocks or the 12-byte header can set.
    // The raw line uses it, while the usual speed line works from ms alone, so the two lines may
    // show different frame rates for one file.
    const Period period = scan_period(scan);
    const std::uint32_t ms = flc_speed_ms(h);
    const std::string rate = frame_rate_fraction(period);
    const unsigned w = header_width(h);
    const unsigned ht = header_height(h);
    std::printf("%s\n", printable_name(scan.path).c_str());
    // Deep colour is tested before the short header, so a file with deep pixels gets this format
    // line whatever its variant; the variant line in print_records still tells the rest.
    if (scan.deep_bytes != 0) {
        std::printf("  format:    FLC (magic 0x%04X), deep colour, %s\n", header_magic(h),
                    depth_name(scan).c_str());
    } else if (scan.variant == Variant::short_header) {
        std::printf("  format:    FLC (magic 0x%04X) with a 12-byte header, 6-bit colours\n",
                    header_magic(h));
    } else {
        std::printf("  format:    FLC (magic 0x%04X), 8-bit colours\n", header_magic(h));
    }
    std::printf("  size:      %u bytes in the header, %lld bytes on disk\n", header_size(h),
                static_cast<long long>(scan.file_size));
    std::printf("  frames:    %s\n", frames_line(flc_frames(h), scan).c_str());
    // For deep colour the depth is told by depth_name, from the scan, and not by the header's
    // depth field, which the other branch prints as it stands.
    if (scan.deep_bytes != 0) {
        std::printf("  picture:   %u x %u, %s\n", w, ht, depth_name(scan).c_str());
    } else {
        std::printf("  picture:   %u x %u, depth %u\n", w, ht, header_depth(h));
    }
    std::printf("  flags:     0x%04X\n", header_flags(h));
    // With the 12-byte header there is no speed field to show, so the fixed pace stands in: 5
    // ticks of 1/70 s are 71.429 ms, or 14.000 pictures a second.
    if (scan.variant == Variant::short_header) {
        std::printf("  speed:     none in the header: %s a picture = %.3f pictures/s (frame rate %s)\n",
                    "5 ticks of 1/70 s", pictures_per_second(period), rate.c_str());
    } else {
        // ms is unsigned, so "ms < 1" means exactly 0. The note explains why the rate shown is
        // then that of 1 ms and not a division by zero.
        std::printf("  speed:     %u ms a picture = %.3f pictures/s (frame rate %s)%s\n", ms,
                    pictures_per_second(flc_period(ms)), frame_rate_fraction(flc_period(ms)).c_str(),
                    ms < 1 ? ", as fast as they come: timed as 1 ms" : "");
    }
    std::printf("  offsets:   first frame record at %lld, second at ",
                static_cast<long long>(scan.first_frame));
    // A negative offset marks that no second frame record was found. The text says "none", while
    // print_json writes the number itself.
    if (scan.second_frame >= 0) {
        std::printf("%lld", static_cast<long long>(scan.second_frame));
    } else {
        std::printf("none");
    }
    // The header's own two offsets stand beside those found by reading, so that a header that
    // disagrees with its records can be seen.
    std::printf(" (the header says %u and %u)\n", flc_first_frame(h), flc_second_frame(h));
    // The cast on w makes the whole product 64 bits wide; without it the multiplication would be
    // done in unsigned int and could wrap for large sizes. A picture of 320 x 200 takes 320 * 200
    // * 3 = 192000 bytes.
    std::printf("  raw:       %u x %u RGB24, %llu bytes a picture: -video_size %ux%u -framerate %s\n", w, ht,
                static_cast<unsigned long long>(w) * ht * 3, w, ht, rate.c_str());
    print_records(scan);
}

// Without a header there are no fields to show and nothing is printed. run_info relies on this: it
// tests header_read itself before it writes a blank line between reports.
void print_text(const Scan& scan) {
    if (!scan.header_read) return;
    if (scan.flc) {
        print_flc_text(scan);
        return;
    }
    const FliHeader& h = scan.header;
    // The FLI frame count and speed are read as signed 16-bit values, unlike the FLC ones, so a
    // negative number in the header is shown as negative.
    const std::int16_t frames = header_frames(h);
    const std::int16_t speed = header_speed(h);
    std::printf("%s\n", printable_name(scan.path).c_str());
    std::printf("  size:      %u bytes in the header, %lld bytes on disk\n", header_size(h),
                static_cast<long long>(scan.file_size));
    std::printf("  frames:    %s\n", frames_line(frames, scan).c_str());
    std::printf("  picture:   %u x %u, depth %u\n", header_width(h), header_height(h), header_depth(h));
    std::printf("  flags:     0x%04X\n", header_flags(h));
    // With the tick given in HELP, a speed of 5 is 5 * 16962 / 1193182 s, about 71.079 ms a
    // picture or 14.069 pictures a second. The closing note covers 0 and negative speeds alike.
    std::printf("  speed:     %s = %.3f ms a picture = %.3f pictures/s (frame rate %s)%s\n",
                counted(speed, "tick").c_str(), ms_per_picture(speed), pictures_per_second(speed),
                frame_rate_fraction(speed).c_str(), speed < 1 ? ", as fast as the display refreshes" : "");
    print_records(scan);
}

// Builds the object piece by piece in one string and prints it as a single line. A file whose
// header was not read still gets an object, with its name, status, damage and warnings, so there
// is one line for each operand.
void print_json(const Scan& scan) {
    std::string o = "{\"file\":" + json_string(scan.path) + ",\"file_bytes\":" + json_bytes(scan.path) +
                    ",\"status\":" + json_string(status_word(scan.status));
    char num[640];
    if (scan.status != FileStatus::ok) {
        std::snprintf(num, sizeof num, ",\"damage\":{\"problem\":%s,\"offset\":%lld,\"record\":%d}",
                      json_string(scan.damage.problem).c_str(), static_cast<long long>(scan.damage.offset),
                      scan.damage.record);
        o += num;
    } else {
        o += ",\"damage\":null";
    }
    // A negative size means that none is known; the key is then left out, not set to null.
    if (scan.file_size >= 0) {
        std::snprintf(num, sizeof num, ",\"file_size\":%lld", static_cast<long long>(scan.file_size));
        o += num;
    }
    if (scan.header_read && scan.flc) {
        const FliHeader& h = scan.header;
        // These figures are the header's own speed, even where sound or the records' delays set
        // the pace. The pace in use is in the "timing" object further down.
        const Period period = flc_period(flc_speed_ms(h));
        std::snprintf(num, sizeof num,
                      ",\"format\":\"FLC\",\"magic\":%u,\"size\":%u,\"frames\":%u,\"width\":%u,\"height\":%u,"
                      "\"depth\":%u,\"flags\":%u,\"speed_ms\":%u,\"ms_per_picture\":%.6f,"
                      "\"pictures_per_second\":%.6f,\"frame_rate\":\"%s\",\"first_frame_offset\":%lld,"
                      "\"second_frame_offset\":%lld,\"header_first_frame\":%u,\"header_second_frame\":%u",
                      header_magic(h), header_size(h), flc_frames(h), header_width(h), header_height(h),
                      header_depth(h), header_flags(h), flc_speed_ms(h), ms_per_picture(period),
                      pictures_per_second(period), frame_rate_fraction(period).c_str(),
                      static_cast<long long>(scan.first_frame), static_cast<long long>(scan.second_frame),
                      flc_first_frame(h), flc_second_frame(h));
        o += num;
        if (scan.prefix_offset >= 0) {
            std::snprintf(num, sizeof num, ",\"prefix\":{\"offset\":%lld,\"size\":%u}",
                          static_cast<long long>(scan.prefix_offset), scan.prefix_size);
            o += num;
        } else {
            o += ",\"prefix\":null";
        }
        if (scan.deep_bytes != 0) {
            // "depth 16 (RGB565)": what the brackets hold.
            const std::string name = depth_name(scan);
            const std::size_t open = name.find('(');
            // In "depth 16 (RGB565)" the bracket is at index 9 and the length is 17, so 17 - 9 - 2
            // = 6 characters from index 10 give "RGB565". This relies on depth_name ending with
            // its one bracketed part.
            o += ",\"pixels\":" + json_string(name.substr(open + 1, name.size() - open - 2));
        }
        std::snprintf(num, sizeof num,
                      ",\"records\":%d,\"ring_frame\":%s,\"extra_records\":%d,\"trailing_bytes\":%lld",
                      scan.records, scan.ring_present ? "true" : "false", scan.extra_records,
                      static_cast<long long>(scan.trailing_bytes));
        o += num;
    } else if (scan.header_read) {
        const FliHeader& h = scan.header;
        const std::int16_t speed = header_speed(h);
        std::snprintf(num, sizeof num,
                      ",\"size\":%u,\"frames\":%d,\"width\":%u,\"height\":%u,\"depth\":%u,\"flags\":%u,"
                      "\"speed_ticks\":%d,\"ms_per_picture\":%.6f,\"pictures_per_second\":%.6f,"
                      "\"frame_rate\":\"%s\",\"records\":%d,\"ring_frame\":%s,\"extra_records\":%d,"
                      "\"trailing_bytes\":%lld",
                      header_size(h), header_frames(h), header_width(h), header_height(h), header_depth(h),
                      header_flags(h), speed, ms_per_picture(speed), pictures_per_second(speed),
                      frame_rate_fraction(speed).c_str(), scan.records, scan.ring_present ? "true" : "false",
                      scan.extra_records, static_cast<long long>(scan.trailing_bytes));
        o += num;
    }
    if (scan.header_read) {
        // The variant and the timing the exports take from it: where the
        // records' delays time the pictures, their mean.
        const PictureTimes times = picture_times(scan);
        // Following the delays is not enough: at least one record must set one. With none set, the
        // timing falls back to scan_period and is not said to come from the records.
        const bool by_records = scan.delays.followed && times.set > 0;
        Period timing = scan_period(scan);
        if (by_records) {
            Elapsed all;
            // Pictures are numbered from 1 here, one for each delay field, so the loop runs up to
            // and including the size.
            for (std::size_t i = 1; i <= scan.delays.fields.size(); ++i)
                elapse(all, picture_period(scan, static_cast<std::int32_t>(i)));
            // Dividing the sum by the number of pictures is done on the denominator, which keeps
            // the fraction exact: a total of 3/10 s over 6 pictures becomes 3/60 s, or 50 ms each.
            // The cast keeps the product in signed 64-bit arithmetic.
            timing = {all.num, all.den * static_cast<std::int64_t>(scan.delays.fields.size())};
        }
        // The "timing" object is left open here, because "delays" belongs inside it. Both branches
        // below must close it: the FLC one with "}}", for "delays" and "timing", the other with a
        // single "}". In "from", the records' delays come before sound, and sound before the fixed
        // pace.
        std::snprintf(num, sizeof num,
                      ",\"variant\":\"%s\",\"timing\":{\"from\":\"%s\",\"ms_per_picture\":%.6f,"
                      "\"pictures_per_second\":%.6f,\"frame_rate\":\"%s\"",
                      variant_name(scan.variant),
                      by_records                              ? "records"
                      : scan.sound.timed                      ? "sound"
                      : scan.variant == Variant::short_header ? "fixed"
                                                              : "header",
                      ms_per_picture(timing), pictures_per_second(timing),
                      frame_rate_fraction(timing).c_str());
        o += num;
        // What the records' delay fields hold and what was made of them.
        if (scan.flc) {
            std::snprintf(num, sizeof num,
                          ",\"delays\":{\"followed\":%s,\"reason\":\"%s\",\"records\":%zu,\"set\":%u,"
                          "\"min_field_ms\":%u,\"max_field_ms\":%u,\"ring_field_ms\":%u,\"min_ms\":%.6f,"
                          "\"max_ms\":%.6f,\"seconds\":%.6f}}",
                          scan.delays.followed ? "true" : "false", delay_reason_name(scan.delays.reason),
                          scan.delays.fields.size(), times.set, times.min_field, times.max_field,
                          scan.delays.ring, times.min_ms, times.max_ms, times.seconds);
            o += num;
        } else {
            o += ",\"delays\":null}";
        }
        if (scan.variant == Variant::sound) {
            const SoundFacts& s = scan.sound;
            std::snprintf(num, sizeof num,
                          ",\"sound\":{\"blocks\":%u,\"block_samples\":%u,\"rate\":%u,\"samples\":%llu,"
                          "\"seconds\":%.6f,\"rate_changes\":%u,\"first_offset\":%lld}",
                          s.blocks, s.block_samples, s.rate, static_cast<unsigned long long>(s.samples),
                          s.seconds, s.rate_changes, static_cast<long long>(s.first_offset));
            o += num;
        } else {
            o += ",\"sound\":null";
        }
        if (scan.variant == Variant::directions) {
            const DirectionFacts& u = scan.unit;
            // Each direction has its pictures and a ring frame of its own, hence the + 1: 8
            // directions of 10 pictures make 8 * 11 = 88 records. The braces widen the count
            // without allowing a narrowing conversion.
            std::snprintf(num, sizeof num,
                          ",\"directions\":{\"directions\":%u,\"pictures_per_direction\":%u,\"records\":%u,"
                          "\"anchor_x\":%u,\"anchor_y\":%u,\"direction_ms\":%u}",
                          u.directions, u.pictures, std::uint32_t{u.directions} * (u.pictures + 1U),
                          u.anchor_x, u.anchor_y, u.duration_ms);
            o += num;
        } else {
            o += ",\"directions\":null";
        }
        o += ",\"chunks\":[";
        // The flag puts the comma before each element but the first, so an empty list comes out as
        // a valid [].
        bool first = true;
        for (const auto& [type, count] : scan.chunk_types) {
            std::snprintf(num, sizeof num, "%s{\"type\":%u,\"name\":%s,\"count\":%u}", first ? "" : ",", type,
                          json_string(chunk_type_name(type, scan.flc, scan.deep_bytes != 0)).c_str(), count);
            o += num;
            first = false;
        }
        o += "]";
        if (scan.largest.record > 0) {
            std::snprintf(num, sizeof num, ",\"largest_record\":{\"record\":%d,\"size\":%d,\"offset\":%lld}",
                          scan.largest.record, scan.largest.size,
                          static_cast<long long>(scan.largest.offset));
            o += num;
        } else {
            o += ",\"largest_record\":null";
        }
    }
    // Warnings stand outside the header's block, so the key is there for every file, even one that
    // could not be opened. "notes" appears only for FLC files.
    o += ",\"warnings\":[";
    bool first = true;
    for (const Warning& w : scan.warnings) {
        // An entry in the list is not yet a warning: only those marked as seen happened in this
        // file. They are skipped before the comma is written, so no stray separator is left.
        if (!w.seen) continue;
        std::snprintf(num, sizeof num, "%s{\"text\":%s,\"offset\":%lld,\"records\":%u}", first ? "" : ",",
                      json_string(w.text).c_str(), static_cast<long long>(w.offset), w.records);
        o += num;
        first = false;
    }
    o += "]";
    if (scan.flc) {
        o += ",\"notes\":[";
        // The flag is shared with the warnings loop and must be set again, or the first note would
        // start with a comma.
        first = true;
        for (const Notice& n : scan.notices) {
            std::snprintf(num, sizeof num, "%s{\"text\":%s,\"offset\":%lld}", first ? "" : ",",
                          json_string(n.text).c_str(), static_cast<long long>(n.offset));
            o += num;
            first = false;
        }
        o += "]";
    }
    o += "}";
    std::printf("%s\n", o.c_str());
}

}  // namespace

// Handles the operands one after another, and a bad file does not stop those after it. Usage
// errors return before any file is opened for scanning.
int run_info(const Args& args) {
    ParsedArgs parsed;
    // A result of 0 or more is an exit status and ends the command at once; a negative one means
    // to carry on. The check on standard output below follows the same convention.
    if (const int done =
            parse_command("info", args, {"--json", "--rgb555", "--delays", "--no-delays"}, HELP, parsed);
        done >= 0)
        return done;
    DelayChoice delays = DelayChoice::automatic;
    // On false, delay_option has put the exit status into status, and the command ends with it.
    if (int status = 0; !delay_option("info", parsed, &delays, &status)) return status;
    if (parsed.operands.empty()) return usage_error("info", "no file given");
    const bool json = has_option(parsed, "--json");
    if (const int refused = refuse_standard_output_onto_input(parsed.operands); refused >= 0) return refused;
    int status = EXIT_ALL_FINE;
    bool first = true;
    for (const std::string& path : parsed.operands) {
        // Each file gets a fresh Scan, so nothing carries over from the one before. The two
        // options must be set before open_input and scan_all, which work on this object.
        Scan scan;
        scan.rgb555 = has_option(parsed, "--rgb555");
        scan.delay_choice = delays;
        // When open_input fails, scan_all is skipped but the report still follows: print_json and
        // the status check below work from what the Scan holds by then.
        if (open_input(scan, path)) scan_all(scan);
        if (json) {
            print_json(scan);
        } else {
            // The blank line goes between reports, not after each one. A file without a header
            // prints nothing in print_text, so it neither gets a blank line nor counts as the
            // first.
            if (!first && scan.header_read) std::printf("\n");
            print_text(scan);
            if (scan.header_read) first = false;
        }
        // One bad file sets the exit status for the whole run, and later good files do not reset
        // it. With --json the problem is already in the object's "damage", so it is not reported a
        // second time.
        if (scan.status != FileStatus::ok) {
            status = EXIT_SOME_BAD;
            if (!json) report(path, status_word(scan.status) + ": " + scan.damage.problem);
        }
    }
    return status;
}

}  // namespace tw::tool
