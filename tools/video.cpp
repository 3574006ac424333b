// video: the animation as a video file (.mkv, .mp4, .webm), its pictures
// timed as the animation times them and its sound blocks as a second stream,
// written whole or not at all. FFmpeg's libraries encode and mux; the
// pictures, their times and the sound are ours.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "output.h"
#include "progress.h"
#include "shared/timing.h"
#include "tool.h"

#ifdef TARNWICK_VIDEO
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include "input.h"
#include "shared/scan.h"
#endif

namespace tw::tool {
namespace {

// Turns one animation into a video file: its pictures go through one encoder, its sound through
// another, and the packets of both into one container on the output's descriptor. run_video
// settles the kind and the options and opens the output; write_video reads the animation once for
// the sound and again for the pictures. The encoders and the container are opened at the first
// picture, whose size and period they need. Video holds all of their state, and a helper that
// gives false leaves the reason in its error field. The output is committed only after the trailer
// is written and flushed.
constexpr const char* HELP =
    "Usage: tarnwick-tool video [--force] [--quiet] [--exact] [--scale N]\n"
    "                           [--loops N] [--rgb555] [--delays|--no-delays]\n"
    "                           FILE OUT.mkv|OUT.mp4|OUT.webm\n"
    "\n"
    "Writes the animation as a video file, the kind told by OUT's extension:\n"
    "  .mkv   exact: FFV1, lossless RGB; decoded, every picture is the\n"
    "         one 'raw' writes, byte for byte, at the animation's size\n"
    "  .mp4   to share: H.264 (libx264), 4:2:0, each pixel a block of N x N\n"
    "  .webm  to share: VP9 (libvpx-vp9), 4:2:0, each pixel a block of N x N\n"
    "With --exact, .mp4 is lossless H.264 in RGB (libx264rgb, qp 0) and .webm\n"
    "lossless VP9 in planar RGB, at the animation's size; a library without the\n"
    "encoder is told and nothing is written. To share, the blocks are as large\n"
    "as fits 1,080 lines and is even (so that the colours, stored for 2 x 2\n"
    "pixels, fall inside blocks) unless --scale says, and a\n"
    "picture of 320 x 200 is shown at 4:3, as on the screen it was made for.\n"
    "\n"
    "Each picture is shown for the animation's time: FLI speeds in ticks of\n"
    "16,962/1,193,182 s, FLC speeds in milliseconds, a file with sound blocks\n"
    "paced by its sound, an FLC's records' own delays where 'info' says they\n"
    "are followed (or as --delays and --no-delays decide): frames of a variable\n"
    "rate. The ring frame is no picture of its own; a unit animation's\n"
    "directions follow one another. The sound blocks' samples are a second\n"
    "stream: 8-bit PCM at the file's rate in .mkv, AAC in .mp4, Opus in .webm\n"
    "(resampled to 48,000 Hz for Opus, and for AAC where it lacks the rate);\n"
    "each pass of --loops plays the whole sound again.\n"
    "From a damaged file the pictures before the damage are written.\n"
    "\n"
    "The video is written to an unnamed file in OUT's folder (or a temporary\n"
    "one whose name tells the run that made it) and takes its name only when\n"
    "complete; an interrupted or failed run leaves no video and keeps an\n"
    "earlier file of that name as it was.\n"
    "\n"
    "  -f, --force    replace OUT if it exists\n"
    "  -q, --quiet    no progress line (shown on standard error when it is a\n"
    "                 terminal: the pictures done of all)\n"
    "  --exact        .mp4 and .webm: lossless RGB at the animation's size\n"
    "  --scale N      .mp4 and .webm: each pixel a block of N x N (1 to 16)\n"
    "  --loops N      the animation N times over (1 to 1000), each pass after\n"
    "                 the first from the picture the ring frame leads to\n"
    "  --rgb555       16-bit pixels under magic 0xAF12 are RGB555, not RGB565\n"
    "  --delays       FLC: each picture for its record's delay wherever it is not 0\n"
    "  --no-delays    FLC: never by the records' delays (the header's speed)\n"
    "  -h, --help     this help\n"
    "\n"
    "Exit status: 0 fine; 1 the file is damaged or refused, the video could not\n"
    "be written (or exists, without --force) or the libraries lack an encoder;\n"
    "2 usage error.\n";

#ifdef TARNWICK_VIDEO

// The kind decides more than the container: the picture encoder, the sound encoder and the sample
// format follow from it.
enum class Kind : std::uint8_t { mkv, mp4, webm };

// What is written, as the options and the extension chose it.
struct Plan {
    Kind kind = Kind::mkv;
    // True for every .mkv. An exact video is written at scale 1, whatever the field below holds.
    bool exact = true;
    int scale = 1;  // 0: the largest that fits
    int loops = 1;
};

std::string av_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// The video's output on the fd open_single_output gave: written and moved
// in place (the containers go back to fill in their indexes).
int fd_write(void* opaque, std::uint8_t* data, int size) {
    // The opaque pointer is the address of Video::fd, so the Video must stay where it is for as
    // long as the I/O context is used.
    const int fd = *static_cast<int*>(opaque);
    // AVERROR(0) would be 0 and no error at all, so a failure that left errno at 0 is told as EIO.
    if (!write_all(fd, data, static_cast<std::size_t>(size))) return AVERROR(errno != 0 ? errno : EIO);
    return size;
}
std::int64_t fd_seek(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    // Here the library asks for the file's size and expects the position unchanged, so the end is
    // measured and the old position restored.
    if (whence == AVSEEK_SIZE) {
        const off_t here = lseek(fd, 0, SEEK_CUR);
        const off_t end = lseek(fd, 0, SEEK_END);
        if (here < 0 || end < 0 || lseek(fd, here, SEEK_SET) < 0) return AVERROR(errno);
        return end;
    }
    // AVSEEK_FORCE is a flag of FFmpeg's that lseek does not know; it is taken off to leave a
    // plain SEEK_SET, SEEK_CUR or SEEK_END.
    const off_t at = lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// One encoder and its stream.
struct Coded {
    AVCodecContext* codec = nullptr;
    // Belongs to the format context and is freed with it, not on its own.
    AVStream* stream = nullptr;
    // One frame used again and again: the picture's keeps its buffer as long as the encoder has
    // let go of it, the sound's gets a new buffer each time.
    AVFrame* frame = nullptr;
};

// Everything the libraries allocated for one video, released by video_free. Pointers are stored
// here as soon as they are made, so that a failure halfway leaves nothing behind.
struct Video {
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    // A copy of the Output's descriptor: video_free does not close it, since committing or
    // abandoning still needs it.
    int fd = -1;
    Coded picture;
    Coded sound;
    // Null when the sound encoder takes the file's own rate; add_samples then passes the samples
    // on as they are.
    SwrContext* resample = nullptr;
    AVPacket* packet = nullptr;
    std::string error;  // why the last call failed
    // The sound: samples not yet in a frame (floats or bytes as the
    // encoder takes them), and the samples sent so far.
    std::vector<std::uint8_t> pending_u8;
    // Samples from -1 to just under 1, already at the encoder's rate.
    std::vector<float> pending_float;
    // Also the next frame's pts, because the sound's time base is one sample.
    std::int64_t sound_sent = 0;
    // Each picture's time by its pts, for its packet (the encoders may hold
    // pictures back and reorder them), so that the last is shown its time too.
    std::map<std::int64_t, std::int64_t> durations;
};

// Works on a Video built only in part, as each pointer is tested first. The streams go with the
// format context, but the I/O context is our own and has to be freed separately.
void video_free(Video& v) {
    if (v.picture.codec != nullptr) avcodec_free_context(&v.picture.codec);
    if (v.sound.codec != nullptr) avcodec_free_context(&v.sound.codec);
    if (v.picture.frame != nullptr) av_frame_free(&v.picture.frame);
    if (v.sound.frame != nullptr) av_frame_free(&v.sound.frame);
    if (v.resample != nullptr) swr_free(&v.resample);
    if (v.packet != nullptr) av_packet_free(&v.packet);
    if (v.format != nullptr) avformat_free_context(v.format);
    v.format = nullptr;
    if (v.io != nullptr) {
        // The library may have replaced the buffer it was given, so the one freed is the one the
        // context holds now.
        av_freep(&v.io->buffer);
        avio_context_free(&v.io);
    }
}

// Sends frame (null: the end) to the encoder and writes what it gives.
bool encode(Video& v, Coded& c, AVFrame* frame) {
    // A null frame starts the draining: the encoder then gives up the packets it held back and
    // takes no further frames.
    int r = avcodec_send_frame(c.codec, frame);
    if (r < 0) {
        v.error = "cannot encode: " + av_text(r);
        return false;
    }
    for (;;) {
        r = avcodec_receive_packet(c.codec, v.packet);
        // Both are normal ends: EAGAIN says that the encoder wants another frame first, EOF that
        // it is drained.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) {
            v.error = "cannot encode: " + av_text(r);
            return false;
        }
        // The map's keys are in the encoder's time base, so the lookup has to come before the
        // rescaling below, which converts the duration along with the timestamps. Erasing the
        // entry keeps the map down to the pictures still inside the encoder.
        if (&c == &v.picture) {
            const auto d = v.durations.find(v.packet->pts);
            if (d != v.durations.end()) {
                v.packet->duration = d->second;
                v.durations.erase(d);
            }
        }
        // avformat_write_header may give the stream another time base than the one asked for. A
        // pts of 500 in units of 1/1,000 s becomes 8,000 in a stream counting 1/16,000 s.
        av_packet_rescale_ts(v.packet, c.codec->time_base, c.stream->time_base);
        v.packet->stream_index = c.stream->index;
        // The muxer holds packets back until it can interleave the streams by time, which is why
        // write_video feeds sound and pictures side by side. The call takes over the packet's data
        // and leaves the packet blank for the next round.
        r = av_interleaved_write_frame(v.format, v.packet);
        if (r < 0) {
            v.error = "cannot write: " + av_text(r);
            return false;
        }
    }
}

// H.264 in RGB is an encoder of its own, while VP9 uses the same one both ways and is made
// lossless by an option in open_picture.
const char* video_encoder(const Plan& plan) {
    if (plan.kind == Kind::mkv) return "ffv1";
    if (plan.kind == Kind::mp4) return plan.exact ? "libx264rgb" : "libx264";
    return "libvpx-vp9";
}
const char* extension(Kind kind) { return kind == Kind::mkv ? ".mkv" : kind == Kind::mp4 ? ".mp4" : ".webm"; }

// The encoder of the pictures, width x height (scaled already), one
// picture's time in time_base units.
bool open_picture(Video& v, const Plan& plan, int width, int height, AVRational time_base,
                  AVRational sample_aspect) {
    const char* name = video_encoder(plan);
    // Looked up by name and not by codec, because FFmpeg can have several encoders for one codec
    // and the private options set below belong to these.
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr) {
        v.error = std::string("this FFmpeg has no encoder ") + name + " for " + (plan.exact ? "exact " : "") +
                  extension(plan.kind);
        return false;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    v.picture.codec = c;
    if (c == nullptr) {
        v.error = "out of memory";
        return false;
    }
    c->width = width;
    c->height = height;
    c->time_base = time_base;
    c->sample_aspect_ratio = sample_aspect;
    c->thread_count = 0;  // as many as the codec takes
    // The pixel format chosen in each branch decides which conversion fill_frame runs, so a new
    // format here needs its branch there.
    if (plan.kind == Kind::mkv) {
        c->pix_fmt = AV_PIX_FMT_BGR0;
        av_opt_set_int(c->priv_data, "slicecrc", 1, 0);
        av_opt_set_int(c->priv_data, "level", 3, 0);  // slices: coded on several threads
        // Every picture is a key frame, so that each can be decoded without the ones before it.
        c->gop_size = 1;
    } else if (plan.kind == Kind::mp4 && plan.exact) {
        c->pix_fmt = AV_PIX_FMT_RGB24;
        // For x264 a quantizer of 0 means lossless.
        av_opt_set(c->priv_data, "qp", "0", 0);
        av_opt_set(c->priv_data, "preset", "medium", 0);
    } else if (plan.kind == Kind::mp4) {
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        av_opt_set(c->priv_data, "crf", "14", 0);
        av_opt_set(c->priv_data, "preset", "medium", 0);
    } else if (plan.exact) {
        c->pix_fmt = AV_PIX_FMT_GBRP;
        av_opt_set_int(c->priv_data, "lossless", 1, 0);
        av_opt_set_int(c->priv_data, "row-mt", 1, 0);
    } else {
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        // With a bit rate of 0 the crf alone governs VP9's quality; any other value would put a
        // cap on the rate.
        c->bit_rate = 0;
        av_opt_set(c->priv_data, "crf", "8", 0);
        av_opt_set_int(c->priv_data, "row-mt", 1, 0);
    }
    // The tags tell a player how to turn 4:2:0 back into RGB and must agree with the arithmetic in
    // fill_frame. The RGB formats go without them.
    if (!plan.exact || plan.kind == Kind::mp4) {
        if (c->pix_fmt == AV_PIX_FMT_YUV420P) {
            c->colorspace = AVCOL_SPC_BT709;
            c->color_primaries = AVCOL_PRI_BT709;
            c->color_trc = AVCOL_TRC_BT709;
            c->color_range = AVCOL_RANGE_MPEG;
        }
    }
    // Containers such as MP4 store the codec's headers once, in the file's own header. The encoder
    // has to know that before it is opened.
    if ((v.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int r = avcodec_open2(c, codec, nullptr);
    if (r < 0) {
        v.error = std::string("cannot open the encoder ") + name + ": " + av_text(r);
        return false;
    }
    v.picture.stream = avformat_new_stream(v.format, nullptr);
    // Copied only after the encoder is open, since opening it is what makes the codec headers.
    if (v.picture.stream == nullptr || avcodec_parameters_from_context(v.picture.stream->codecpar, c) < 0) {
        v.error = "out of memory";
        return false;
    }
    v.picture.stream->time_base = time_base;
    v.picture.stream->sample_aspect_ratio = sample_aspect;
    v.picture.frame = av_frame_alloc();
    if (v.picture.frame == nullptr) {
        v.error = "out of memory";
        return false;
    }
    v.picture.frame->format = c->pix_fmt;
    v.picture.frame->width = width;
    v.picture.frame->height = height;
    v.picture.frame->sample_aspect_ratio = sample_aspect;
    // The buffer's size comes from the format, width and height set above. The library picks the
    // alignment, so rows may be padded and fill_frame steps by linesize instead of the width.
    if (av_frame_get_buffer(v.picture.frame, 0) < 0) {
        v.error = "out of memory";
        return false;
    }
    return true;
}

// An encoder without a list takes any rate; a list ends with 0.
bool takes_rate(const AVCodec* codec, int rate) {
    if (codec->supported_samplerates == nullptr) return true;
    for (const int* r = codec->supported_samplerates; *r != 0; ++r)
        if (*r == rate) return true;
    return false;
}

// The encoder of the sound at the file's rate (Opus: 48 kHz, resampled).
bool open_sound(Video& v, Kind kind, int rate) {
    const char* name = kind == Kind::mkv ? "pcm_u8" : kind == Kind::mp4 ? "aac" : "libopus";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr) {
        v.error = std::string("this FFmpeg has no encoder ") + name + " for the sound in " + extension(kind);
        return false;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    v.sound.codec = c;
    if (c == nullptr) {
        v.error = "out of memory";
        return false;
    }
    // AAC lists 22,050 Hz, so such sound keeps its rate, but not 11,111 Hz, which is coded at
    // 48,000 Hz. PCM has no list and keeps the file's rate.
    const int coded_rate = takes_rate(codec, rate) ? rate : 48000;
    c->sample_rate = coded_rate;
    c->sample_fmt = kind == Kind::mkv ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_FLTP;
    // Opus takes interleaved floats where AAC takes planar ones. With one channel the two lie the
    // same way in memory, so send_sound fills both alike.
    if (kind == Kind::webm) c->sample_fmt = AV_SAMPLE_FMT_FLT;
    av_channel_layout_default(&c->ch_layout, 1);
    // One unit is one sample, so a pts is simply a count of samples.
    c->time_base = AVRational{1, coded_rate};
    if (kind != Kind::mkv) c->bit_rate = 96000;
    if ((v.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(c, codec, nullptr);
    if (r < 0) {
        v.error = std::string("cannot open the encoder ") + name + ": " + av_text(r);
        return false;
    }
    if (coded_rate != rate) {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        r = swr_alloc_set_opts2(&v.resample, &mono, AV_SAMPLE_FMT_FLT, coded_rate, &mono, AV_SAMPLE_FMT_FLT,
                                rate, 0, nullptr);
        if (r < 0 || swr_init(v.resample) < 0) {
            v.error = "cannot resample the sound to " + std::to_string(coded_rate) + " Hz";
            return false;
        }
    }
    v.sound.stream = avformat_new_stream(v.format, nullptr);
    if (v.sound.stream == nullptr || avcodec_parameters_from_context(v.sound.stream->codecpar, c) < 0) {
        v.error = "out of memory";
        return false;
    }
    v.sound.stream->time_base = c->time_base;
    // No buffer yet: send_sound gets one for each frame, as the last may be shorter.
    v.sound.frame = av_frame_alloc();
    if (v.sound.frame == nullptr) {
        v.error = "out of memory";
        return false;
    }
    return true;
}

// Encodes the pending samples in frames of the encoder's size; at the end
// the rest too.
bool send_sound(Video& v, bool end) {
    AVCodecContext* c = v.sound.codec;
    const bool bytes = c->sample_fmt == AV_SAMPLE_FMT_U8;
    const std::size_t pending = bytes ? v.pending_u8.size() : v.pending_float.size();
    // A frame size of 0 means that the encoder takes any number of samples, as PCM does; 4,096 is
    // then just a handy portion.
    const std::size_t size = c->frame_size > 0 ? std::size_t(c->frame_size) : 4096;
    std::size_t done = 0;
    // With frames of 1,024 and 2,500 samples pending, two frames go out and 452 samples wait for
    // the next call. At the end those 452 go as a short frame, which only the last one may be.
    while (pending - done >= size || (end && pending > done)) {
        const std::size_t n = std::min(size, pending - done);
        AVFrame* f = v.sound.frame;
        // The encoder may still hold the previous frame's data, so the reference is dropped and a
        // new buffer taken, not the old one overwritten. Dropping it also clears the fields, which
        // are therefore set anew.
        av_frame_unref(f);
        f->format = c->sample_fmt;
        f->sample_rate = c->sample_rate;
        f->nb_samples = static_cast<int>(n);
        if (av_channel_layout_copy(&f->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) {
            v.error = "out of memory";
            return false;
        }
        if (bytes)
            std::memcpy(f->data[0], v.pending_u8.data() + done, n);
        else
            std::memcpy(f->data[0], v.pending_float.data() + done, n * sizeof(float));
        f->pts = v.sound_sent;
        v.sound_sent += static_cast<std::int64_t>(n);
        done += n;
        if (!encode(v, v.sound, f)) return false;
    }
    // Removed once after the loop, so that the samples left over are moved a single time and not
    // for every frame.
    if (bytes)
        v.pending_u8.erase(v.pending_u8.begin(), v.pending_u8.begin() + static_cast<std::ptrdiff_t>(done));
    else
        v.pending_float.erase(v.pending_float.begin(),
                              v.pending_float.begin() + static_cast<std::ptrdiff_t>(done));
    // Drains the encoder. No sound can be sent after this.
    if (end) return encode(v, v.sound, nullptr);
    return true;
}

// Samples of the file (8-bit unsigned) to the encoder's pending ones.
bool add_samples(Video& v, const std::uint8_t* samples, std::size_t count) {
    if (v.sound.codec->sample_fmt == AV_SAMPLE_FMT_U8) {
        v.pending_u8.insert(v.pending_u8.end(), samples, samples + count);
        return true;
    }
    std::vector<float> in(count);
    // Unsigned samples are silent at 128: 0 becomes -1, 128 becomes 0 and 255 becomes about 0.992.
    for (std::size_t i = 0; i < count; ++i) in[i] = (static_cast<float>(samples[i]) - 128.0F) / 128.0F;
    if (v.resample == nullptr) {
        v.pending_float.insert(v.pending_float.end(), in.begin(), in.end());
        return true;
    }
    // An upper bound that counts what the resampler still holds from earlier calls; the number
    // really made is known only after the conversion.
    const int room = swr_get_out_samples(v.resample, static_cast<int>(count));
    std::vector<float> out(static_cast<std::size_t>(std::max(room, 0)));
    auto* to = reinterpret_cast<std::uint8_t*>(out.data());
    const auto* from = reinterpret_cast<const std::uint8_t*>(in.data());
    // A null input with a count of 0 makes the resampler give up its last samples; write_video
    // asks for that once, at the end.
    const int made = swr_convert(v.resample, &to, room, count > 0 ? &from : nullptr, static_cast<int>(count));
    if (made < 0) {
        v.error = "cannot resample the sound";
        return false;
    }
    v.pending_float.insert(v.pending_float.end(), out.begin(), out.begin() + made);
    return true;
}

// The picture into the encoder's frame: planar RGB as it is, RGB24 as it
// is, or 4:2:0 (BT.709, limited range) of each pixel a block of scale x
// scale, its chroma the mean of each 2 x 2 of the scaled picture.
bool fill_frame(Video& v, const PictureView& view, int scale) {
    AVFrame* f = v.picture.frame;
    // An encoder that looks ahead may still refer to the last picture's buffer. This gives the
    // frame a buffer of its own in that case, so that pictures waiting to be coded are not painted
    // over.
    if (av_frame_make_writable(f) < 0) {
        v.error = "out of memory";
        return false;
    }
    const int w = view.width;
    const int h = view.height;
    const auto rgb_at = [&](int x, int y) {
        const std::uint8_t* row = view.pixels + std::size_t(y) * view.stride;
        return view_color(view, row, x);
    };
    if (f->format == AV_PIX_FMT_GBRP) {
        for (int y = 0; y < h; ++y) {
            // The planes of GBRP come in the order green, blue, red.
            std::uint8_t* g = f->data[0] + std::ptrdiff_t(y) * f->linesize[0];
            std::uint8_t* b = f->data[1] + std::ptrdiff_t(y) * f->linesize[1];
            std::uint8_t* r = f->data[2] + std::ptrdiff_t(y) * f->linesize[2];
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = rgb_at(x, y);
                r[x] = p[0];
                g[x] = p[1];
                b[x] = p[2];
            }
        }
        return true;
    }
    if (f->format == AV_PIX_FMT_BGR0) {
        for (int y = 0; y < h; ++y) {
            std::uint8_t* o = f->data[0] + std::ptrdiff_t(y) * f->linesize[0];
            for (int x = 0; x < w; ++x, o += 4) {
                const std::uint8_t* p = rgb_at(x, y);
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
                o[3] = 0;
            }
        }
        return true;
    }
    if (f->format == AV_PIX_FMT_RGB24) {
        for (int y = 0; y < h; ++y) {
            std::uint8_t* o = f->data[0] + std::ptrdiff_t(y) * f->linesize[0];
            for (int x = 0; x < w; ++x, o += 3) std::memcpy(o, rgb_at(x, y), 3);
        }
        return true;
    }
    // BT.709 in limited range, in fixed point of 16 bits.
    const auto luma = [](const std::uint8_t* p) {
        // Black gives 16 and white 235, the ends of the limited range; the 32768 is half a unit,
        // for rounding. The sum stays below 2^24, so an int holds it.
        return static_cast<std::uint8_t>((11966 * p[0] + 40254 * p[1] + 4064 * p[2] + (16 << 16) + 32768) >>
                                         16);
    };
    for (int y = 0; y < h; ++y) {
        std::uint8_t* first = f->data[0] + std::ptrdiff_t(y) * scale * f->linesize[0];
        // Each pixel is spread over scale bytes of the block's first row, and that row is then
        // copied to the scale - 1 rows below it.
        for (int x = 0; x < w; ++x) std::memset(first + std::ptrdiff_t(x) * scale, luma(rgb_at(x, y)), scale);
        for (int k = 1; k < scale; ++k)
            std::memcpy(first + std::ptrdiff_t(k) * f->linesize[0], first,
                        std::size_t(w) * std::size_t(scale));
    }
    // Exact halves, since start refuses a scaled size that is odd.
    const int cw = w * scale / 2;
    const int ch = h * scale / 2;
    for (int cy = 0; cy < ch; ++cy) {
        std::uint8_t* u = f->data[1] + std::ptrdiff_t(cy) * f->linesize[1];
        std::uint8_t* vv = f->data[2] + std::ptrdiff_t(cy) * f->linesize[2];
        for (int cx = 0; cx < cw; ++cx) {
            int r = 0;
            int g = 0;
            int b = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    // Goes from the scaled picture back to the source pixel. At scale 2, cx = 3
                    // covers the scaled columns 6 and 7, both source column 3; at scale 3, cx = 1
                    // covers columns 2 and 3, which are source columns 0 and 1 and get mixed.
                    const std::uint8_t* p = rgb_at((2 * cx + dx) / scale, (2 * cy + dy) / scale);
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
            // Sums of four: the coefficients a quarter of BT.709's.
            u[cx] = static_cast<std::uint8_t>((-6596 * r - 22189 * g + 28784 * b + (128 << 18) + (1 << 17)) >>
                                              18);
            // The shift is 18 and not 16 because r, g and b are sums of four pixels. Any grey
            // gives 128, pure red 240. The total is positive for every colour, so no clamping is
            // needed.
            vv[cx] =
                static_cast<std::uint8_t>((28784 * r - 26145 * g - 2639 * b + (128 << 18) + (1 << 17)) >> 18);
        }
    }
    return true;
}

// The largest even block that fits 1,080 lines: a chroma sample of 4:2:0
// covers 2 x 2 pixels of the scaled picture, which then fall in one block.
int default_scale(int height) {
    // Dividing by 2 and multiplying again rounds down to even: 200 lines give 5, so 4, a picture
    // 800 lines high. 600 lines give 0, raised to 2, and very low pictures stop at 16.
    const int n = 1080 / std::max(height, 1) / 2 * 2;
    return std::clamp(n, 2, 16);
}

// The sound of the whole file, read before the pictures as 'sound' reads
// it: every block's samples, at the first rate that is not 0.
struct SoundTake {
    std::vector<std::uint8_t> samples;
    int rate = 0;
};

void take_sound(void* context, const std::uint8_t* samples, std::size_t count, std::uint16_t rate) {
    auto& t = *static_cast<SoundTake*>(context);
    // Samples from blocks before the first rate are kept as well and play at that rate.
    if (t.rate == 0) t.rate = rate;
    t.samples.insert(t.samples.end(), samples, samples + count);
}

// Gives the exit status. Until output.fd is set to -1 near the end the output counts as
// unfinished, and run_video abandons it.
int write_video(const ParsedArgs& parsed, const Plan& plan, const std::string& file, const std::string& out,
                bool force, Output& output) {
    const bool quiet = has_option(parsed, "--quiet") || has_option(parsed, "-q");
    DelayChoice delays = DelayChoice::automatic;
    if (int status = 0; !delay_option("video", parsed, &delays, &status)) return status;
    // A first read for the sound: its stream is made before any picture is
    // written, and each pass of --loops plays all of it.
    SoundTake take;
    {
        Scan look;
        look.headers_only = true;
        look.sound_sink = SoundSink{take_sound, &take};
        if (!open_input(look, file)) {
            report(file, status_word(look.status) + ": " + look.damage.problem);
            return EXIT_SOME_BAD;
        }
        // The status is not looked at here: the second read meets the same damage and reports it
        // once.
        scan_all(look);
    }
    Video v;
    v.fd = output.fd;
    const auto fail = [&](const std::string& name, const std::string& text) {
        report(name, text);
        video_free(v);
        return EXIT_SOME_BAD;
    };
    Scan scan;
    scan.rgb555 = has_option(parsed, "--rgb555");
    scan.delay_choice = delays;
    scan.timed_export = true;
    if (!open_input(scan, file)) return fail(file, status_word(scan.status) + ": " + scan.damage.problem);
    const bool directions = scan.variant == Variant::directions;

    Progress shown = progress_begin(!quiet, std::chrono::milliseconds(250));
    // Appended, not "/" + a temporary: GCC 12 at -O3 warns of an overlap in
    // that insert that cannot be.
    std::string total(1, '/');
    total += std::to_string(std::int64_t(scan.pictures) * plan.loops);
    // The time of all pictures so far as a fraction of seconds. It runs on over the passes, and
    // every pts is worked out from it, so rounding errors do not add up.
    Elapsed at;
    std::int64_t tb_den = 0;
    std::int64_t shown_count = 0;
    int scale = 1;
    bool started = false;
    // The samples handed to the encoder, of all the passes' (the sound once
    // for each), as far as the pictures have gone.
    const std::uint64_t sound_total = std::uint64_t(take.samples.size()) * std::uint64_t(plan.loops);
    std::uint64_t sound_fed = 0;
    int pass = 1;
    // The picture's number within the pass, by which its period is looked up; it starts over with
    // each pass, unlike at and sound_fed.
    std::int32_t number = 0;
    int status = EXIT_ALL_FINE;
    const auto feed_sound = [&](bool all) {
        if (v.sound.codec == nullptr) return true;
        // The samples up to the end of the pictures so far, in the sound's
        // rate, so that the streams go on side by side.
        std::uint64_t due = sound_total;
        // After 2.5 s of pictures at 22,050 Hz, 55,125 samples are due.
        if (!all) due = std::min<std::uint64_t>(due, std::uint64_t(av_rescale(at.num, take.rate, at.den)));
        while (sound_fed < due) {
            // The count runs over all passes, so the remainder is the place within one: with 1,000
            // samples and 2,500 fed, it goes on at 500. The samples cannot be empty here, as the
            // sound encoder is not opened without any.
            const std::size_t from = std::size_t(sound_fed % take.samples.size());
            const std::size_t n =
                std::size_t(std::min<std::uint64_t>(due - sound_fed, take.samples.size() - from));
            if (!add_samples(v, take.samples.data() + from, n)) return false;
            sound_fed += n;
        }
        return send_sound(v, false);
    };
    const auto start = [&](const PictureView& view) {
        // The file name only serves to choose the container by its extension; the bytes go through
        // fd_write. The container comes first because the encoders ask it for its flags, and both
        // streams must exist before the header is written.
        const int r = avformat_alloc_output_context2(&v.format, nullptr, nullptr, out.c_str());
        if (r < 0 || v.format == nullptr) {
            v.error = "cannot make the container: " + av_text(r);
            return false;
        }
        constexpr int BUFFER = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(BUFFER));
        v.io = buffer == nullptr ? nullptr
                                 : avio_alloc_context(buffer, BUFFER, 1, &v.fd, nullptr, fd_write, fd_seek);
        v.packet = av_packet_alloc();
        if (v.io == nullptr || v.packet == nullptr) {
            // Until an I/O context has taken the buffer it is ours to free; after that video_free
            // does it.
            if (v.io == nullptr) av_free(buffer);
            v.error = "out of memory";
            return false;
        }
        v.format->pb = v.io;
        v.format->flags |= AVFMT_FLAG_CUSTOM_IO;
        scale = plan.exact ? 1 : plan.scale == 0 ? default_scale(view.height) : plan.scale;
        // 4:2:0 stores one chroma sample for 2 x 2 pixels. The default scale is even, so only an
        // odd N given by the user can end here, as 3 does for a width of 321.
        if (!plan.exact && ((view.width * scale) % 2 != 0 || (view.height * scale) % 2 != 0)) {
            v.error = "--scale " + std::to_string(scale) + " gives an odd size (" +
                      std::to_string(view.width * scale) + " x " + std::to_string(view.height * scale) +
                      "), which 4:2:0 cannot hold; give an even N";
            return false;
        }
        const Period first = picture_period(scan, 1);
        // One unit of the video's time is the first period's denominator. Later times are rounded
        // to the nearest unit.
        tb_den = first.den;
        // 320 x 5 to 200 x 6 is 1,600 to 1,200, which is 4:3.
        const AVRational aspect =
            view.width == 320 && view.height == 200 ? AVRational{5, 6} : AVRational{1, 1};
        if (!open_picture(v, plan, view.width * scale, view.height * scale,
                          AVRational{1, static_cast<int>(tb_den)}, aspect))
            return false;
        v.picture.codec->framerate = AVRational{static_cast<int>(first.den), static_cast<int>(first.num)};
        // Without samples or a rate the video simply has no sound stream, and feed_sound does
        // nothing.
        if (take.rate != 0 && !take.samples.empty() && !open_sound(v, plan.kind, take.rate)) return false;
        const int w = avformat_write_header(v.format, nullptr);
        if (w < 0) {
            v.error = "cannot write: " + av_text(w);
            return false;
        }
        return true;
    };
    const auto add_picture = [&](std::int32_t which) {
        const PictureView view = scan_picture(scan);
        if (!started) {
            if (!start(view)) return false;
            started = true;
        }
        if (!fill_frame(v, view, scale)) return false;
        // The duration is the difference of two rounded times, so pictures follow one another
        // without gaps. Pictures of 1/3 s in units of 1/100 s start at 0, 33 and 67 and last 33,
        // 34 and 33.
        const std::int64_t pts = av_rescale(at.num, tb_den, at.den);
        elapse(at, picture_period(scan, which));
        v.picture.frame->pts = pts;
        // Entered before the encoding, since the encoder may return this very picture's packet at
        // once.
        v.durations[pts] = av_rescale(at.num, tb_den, at.den) - pts;
        if (!encode(v, v.picture, v.picture.frame)) return false;
        ++shown_count;
        if (progress_due(shown)) progress_show(shown, std::to_string(shown_count) + total);
        return true;
    };
    bool ok = true;
    for (;;) {
        const Step step = scan_next(scan);
        // Damage ends the loop like a normal end: ok stays true, so what was written is still
        // finished and the damage told afterwards.
        if (step == Step::end || step == Step::failed) break;
        if (step == Step::direction_ring) continue;
        if (step == Step::ring) {
            // The last pass stops before the ring frame, which would only lead back to the first
            // picture.
            if (pass == plan.loops) break;
            ++pass;
            if (directions) {
                // Each direction starts from its own first picture: the
                // animation read again from the start.
                scan_close(scan);
                if (!open_input(scan, file)) break;
                number = 0;
                continue;
            }
            // The ring frame's picture is the pass's first; the pass goes
            // on from record 2.
            number = 1;
            // The picture the ring frame produced takes the place and the time of picture 1.
            ok = add_picture(1) && feed_sound(false);
            if (!ok) break;
            if (!scan_resume(scan, scan.second_frame, 1)) break;
            continue;
        }
        ++number;
        ok = add_picture(number) && feed_sound(false);
        if (!ok) break;
    }
    progress_clear(shown);
    const bool damaged = scan.status != FileStatus::ok;
    const std::string damage = damaged ? status_word(scan.status) + ": " + scan.damage.problem : "";
    scan_close(scan);
    // Texts starting with "cannot write" concern the output and are reported under its name, the
    // others under the animation's. A new message in Video::error should keep to this.
    if (!ok) return fail(v.error.rfind("cannot write", 0) == 0 ? out : file, v.error);
    if (!started) return fail(file, damaged ? damage : "has no picture to write");
    if (v.sound.codec != nullptr) {
        // The order matters: first the samples that outlast the pictures, then the resampler's
        // remainder, then the last short frame and the encoder's own. Any other order would lose
        // the tail of the sound.
        if (!feed_sound(true) || !add_samples(v, nullptr, 0) || !send_sound(v, true))
            return fail(out, v.error);
    }
    if (!encode(v, v.picture, nullptr)) return fail(out, v.error);
    // Needs both encoders drained, because no packet can follow the trailer.
    if (const int r = av_write_trailer(v.format); r < 0) return fail(out, "cannot write: " + av_text(r));
    avio_flush(v.io);
    // Up to 64 KiB may have waited in the buffer, so a full disk can show up only after the flush.
    // The error has to be read before video_free releases the context.
    if (v.io->error < 0) return fail(out, "cannot write: " + av_text(v.io->error));
    video_free(v);
    std::string why;
    if (!output_commit(output, force, &why)) {
        report(out, "cannot write: " + why);
        return EXIT_SOME_BAD;
    }
    // Tells run_video that the output is finished and must not be abandoned.
    output.fd = -1;
    if (damaged) {
        report(file, damage + " (the pictures before it were written)");
        status = EXIT_SOME_BAD;
    }
    return status;
}

#endif

}  // namespace

int run_video(const Args& args) {
    ParsedArgs parsed;
    if (const int done = parse_command("video", args,
                                       {"--force", "-f", "--quiet", "-q", "--exact",
                                        "--scale=", "--loops=", "--rgb555", "--delays", "--no-delays"},
                                       HELP, parsed);
        done >= 0)
        return done;
#ifndef TARNWICK_VIDEO
    // Comes after the options are parsed, so --help answers in a build without FFmpeg as well.
    report("video", "not built in this tarnwick-tool");
    return EXIT_SOME_BAD;
#else
    if (parsed.operands.size() != 2)
        return usage_error("video", "needs a FILE and an OUT.mkv, .mp4 or .webm");
    const std::string& file = parsed.operands[0];
    const std::string& out = parsed.operands[1];
    Plan plan;
    const auto ends = [&](const std::string& tail) {
        // Something has to stand before the extension: a bare ".mkv" does not match. Case does not
        // count, so OUT.MKV does.
        if (out.size() <= tail.size()) return false;
        std::string end = out.substr(out.size() - tail.size());
        std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
        return end == tail;
    };
    if (ends(".mkv"))
        plan.kind = Kind::mkv;
    else if (ends(".mp4"))
        plan.kind = Kind::mp4;
    else if (ends(".webm"))
        plan.kind = Kind::webm;
    else
        return usage_error("video", "OUT must end in .mkv, .mp4 or .webm (the kind of video it tells)");
    // Because .mkv is exact in any case, --scale is refused for it too.
    plan.exact = plan.kind == Kind::mkv || has_option(parsed, "--exact");
    // 0 leaves the choice to start, which knows the picture's height.
    plan.scale = 0;
    if (has_option(parsed, "--scale")) {
        if (plan.exact)
            return usage_error("video", "--scale is for a video to share (.mp4 or .webm without --exact)");
        if (!parse_jobs(option_value(parsed, "--scale"), &plan.scale) || plan.scale > 16)
            return usage_error("video", "--scale takes a number from 1 to 16");
    }
    if (has_option(parsed, "--loops") &&
        (!parse_jobs(option_value(parsed, "--loops"), &plan.loops) || plan.loops > 1000))
        return usage_error("video", "--loops takes a number from 1 to 1000");
    av_log_set_level(AV_LOG_QUIET);  // the libraries' failures are told as this command's
    if (out == "-")
        return usage_error("video", "writes a file, not standard output (its container seeks back)");
    const bool force = has_option(parsed, "--force") || has_option(parsed, "-f");
    Output output;
    // Opened after the arguments are checked, so a usage error creates no file.
    if (const int refused = open_single_output("video", file, out, force, "video", output); refused >= 0)
        return refused;
    const int status = write_video(parsed, plan, file, out, force, output);
    // The descriptor is still set when write_video gave up along the way; the unfinished video is
    // then removed.
    if (output.fd >= 0) output_abandon(output);
    return status;
#endif
}

}  // namespace tw::tool
