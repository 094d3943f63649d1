// Encoding through ffmpeg, run as a child process fed through a pipe.
#include "encode.h"

#include "fdio.h"
#include "matroska.h"
#include "offline.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace encode {
namespace {

constexpr const char *FFMPEG = "ffmpeg";
constexpr int WIDTH  = 640;
constexpr int HEIGHT = 480;
constexpr int RGB_BYTES = 3;

// the master: lossless RGB H.264 (ultrafast keeps the render within a tenth of the
// show's length), a fixed thread count so every machine writes the same bytes;
// each picture keeps the timestamp it came with, and FLAC sound
constexpr const char *MASTER_CODECS[] = {"-map", "0:v", "-map", "0:a", "-c:v", "libx264rgb", "-preset",
                                         "ultrafast", "-qp", "0", "-threads", "4", "-fps_mode", "passthrough",
                                         "-c:a", "flac"};
// the copy to share: what players and sites take
constexpr const char *SHARE_CODECS[] = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18",
                                        "-pix_fmt", "yuv420p", "-threads", "4", "-c:a", "aac",
                                        "-b:a", "192k", "-movflags", "+faststart"};
// no dates, versions or random ids in the files; packets in timestamp order
// however late a stream's come: ffmpeg 7 encodes each stream in a thread of
// its own, and past the muxer's default wait (10 s of stream time, which
// x264's few frames of delay exceed across a still stretch) the packets'
// order, never the packets, followed the threads' timing
constexpr const char *BITEXACT[] = {"-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
                                    "-map_metadata", "-1", "-max_interleave_delta", "0"};

// temporary files, in fixed storage so a signal handler can remove them
constexpr std::size_t PATH_CAP = 4096;
struct TempName {
    char path[PATH_CAP] = {};
    bool used = false;
};
TempName master_tmp, share_tmp;

Settings settings;
Figures stats;
pid_t encoder = -1;
int encoder_in = -1;
std::array<std::uint32_t, 65536> expand{};   // 16-bit pixel -> 0x00RRGGBB, i.e. B, G, R in memory
std::vector<unsigned char> bgr;              // the current picture, BGR24
long last_sent = -1;                         // the last frame handed to the encoder
std::vector<std::int16_t> held;              // the latest chunk of sound, held back until the next
std::uint64_t sound_sent = 0;                // sample frames handed to the encoder

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Exact 5/6-bit to 8-bit expansion: the top bits repeated into the bottom.
void build_expand_table()
{
    for (std::uint32_t v = 0; v < expand.size(); ++v) {
        const std::uint32_t r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
        const std::uint32_t r = r5 << 3 | r5 >> 2, g = g6 << 2 | g6 >> 4, b = b5 << 3 | b5 >> 2;
        expand[v] = b | g << 8 | r << 16;
    }
}

// `dir/.name.PID.suffix` beside `path`.
bool make_temp_name(TempName &temp, const std::string &path, const char *suffix)
{
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string name = dir + "." + base + "." + std::to_string(getpid()) + suffix;
    if (name.size() >= PATH_CAP)
        return false;
    std::memcpy(temp.path, name.c_str(), name.size() + 1);
    return true;
}

// Creates the temporary file, so an unwritable place shows before any work.
bool reserve(TempName &temp, const std::string &path, const char *suffix)
{
    if (!make_temp_name(temp, path, suffix)) {
        std::fprintf(stderr, "strikk-render: %s: name too long\n", path.c_str());
        return false;
    }
    const int fd = ::open(temp.path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "strikk-render: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ::close(fd);
    temp.used = true;
    return true;
}

void drop(TempName &temp)
{
    if (temp.used)
        unlink(temp.path);
    temp.used = false;
}

// An output name that is a directory can never be replaced by the file.
bool usable_output(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "strikk-render: %s is a directory\n", path.c_str());
        return false;
    }
    return true;
}

// Starts ffmpeg with `args`, its standard input a pipe we write. -1 on failure.
pid_t spawn_ffmpeg(const std::vector<std::string> &args, int &input)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "strikk-render: pipe: %s\n", std::strerror(errno));
        return -1;
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(FFMPEG));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, FFMPEG, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (err != 0) {
        ::close(fds[1]);
        std::fprintf(stderr, "strikk-render: cannot run %s: %s%s\n", FFMPEG, std::strerror(err),
                     err == ENOENT ? " (install the ffmpeg package)" : "");
        return -1;
    }
    input = fds[1];
    return pid;
}

// Waits for ffmpeg; true when it ended with status 0, otherwise says how it ended.
bool reap(pid_t pid, const char *doing)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "strikk-render: waiting for ffmpeg: %s\n", std::strerror(errno));
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (WIFEXITED(status))
        std::fprintf(stderr, "strikk-render: ffmpeg failed while %s (exit status %d)\n", doing, WEXITSTATUS(status));
    else
        std::fprintf(stderr, "strikk-render: ffmpeg failed while %s (killed by signal %d)\n", doing,
                     WTERMSIG(status));
    return false;
}

std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<const char *> more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

template <std::size_t N>
void append(std::vector<std::string> &args, const char *const (&more)[N])
{
    args.insert(args.end(), std::begin(more), std::end(more));
}

// Ends the video stream and the encoder; false when it failed.
bool close_encoder(const char *doing)
{
    if (encoder < 0)
        return true;
    ::close(encoder_in);
    encoder_in = -1;
    const bool ok = reap(encoder, doing);
    encoder = -1;
    return ok;
}

// Hands one block of the stream to the encoder; ends the process if it stopped reading.
void send(int track, std::uint64_t ms, const void *payload, std::size_t size)
{
    const std::vector<unsigned char> head = matroska::block_head(track, ms, size);
    if (write_all(encoder_in, head.data(), head.size()) && write_all(encoder_in, payload, size))
        return;
    if (close_encoder("encoding the video"))
        std::fprintf(stderr, "strikk-render: ffmpeg stopped reading the video\n");
    abandon();
    std::exit(1);
}

// The picture now in `bgr` as frame k.
void send_picture(long k)
{
    const auto start = std::chrono::steady_clock::now();
    send(matroska::VIDEO_TRACK, matroska::frame_ms(k, settings.fps), bgr.data(),
         static_cast<std::size_t>(WIDTH * HEIGHT * RGB_BYTES));
    stats.write_seconds += seconds_since(start);
    last_sent = k;
}

// `frames` sample frames of sound, in order after those sent before.
void send_sound(const std::int16_t *samples, std::size_t frames)
{
    if (frames == 0)
        return;
    const std::uint64_t ms = sound_sent * 1000u / offline::MIX_RATE;
    const auto start = std::chrono::steady_clock::now();
    send(matroska::SOUND_TRACK, ms, samples, frames * offline::MIX_CHANNELS * sizeof(std::int16_t));
    stats.write_seconds += seconds_since(start);
    sound_sent += frames;
}

// Runs ffmpeg over `args`, feeding it `bytes` on its standard input.
bool run_ffmpeg(const std::vector<std::string> &args, const void *bytes, std::size_t size, const char *doing)
{
    int input = -1;
    const pid_t pid = spawn_ffmpeg(args, input);
    if (pid < 0)
        return false;
    const bool written = write_all(input, bytes, size);
    ::close(input);
    const bool ok = reap(pid, doing);
    if (ok && !written) {
        std::fprintf(stderr, "strikk-render: ffmpeg stopped reading while %s\n", doing);
        return false;
    }
    return ok;
}

std::vector<std::string> common_args()
{
    return {"-hide_banner", "-nostats", "-loglevel", "error", "-y"};
}

} // namespace

bool open(const Settings &wanted)
{
    settings = wanted;
    stats = Figures{};
    build_expand_table();
    bgr.assign(static_cast<std::size_t>(WIDTH * HEIGHT * RGB_BYTES + 1), 0);   // +1: four-byte stores
    last_sent = -1;
    held.clear();
    sound_sent = 0;
    std::signal(SIGPIPE, SIG_IGN);

    // every file is reserved before the work starts
    if (!usable_output(settings.output) || (!settings.share.empty() && !usable_output(settings.share)))
        return false;
    if (!reserve(master_tmp, settings.output, ".part") ||
        (!settings.share.empty() && !reserve(share_tmp, settings.share, ".part"))) {
        abandon();
        return false;
    }

    // pictures that changed and all the sound in, with their timestamps; the master out
    std::vector<std::string> args = with(common_args(), {"-f", "matroska", "-i", "pipe:0"});
    append(args, MASTER_CODECS);
    append(args, BITEXACT);
    args.insert(args.end(), {"-f", "matroska", master_tmp.path});
    encoder = spawn_ffmpeg(args, encoder_in);
    if (encoder < 0) {
        abandon();
        return false;
    }
    const std::vector<unsigned char> head = matroska::header(
        {WIDTH, HEIGHT, settings.fps, offline::MIX_RATE, offline::MIX_CHANNELS});
    if (!write_all(encoder_in, head.data(), head.size())) {
        if (close_encoder("starting"))
            std::fprintf(stderr, "strikk-render: ffmpeg stopped reading the video\n");
        abandon();
        return false;
    }
    return true;
}

void frame(const BITMAP *screen, bool changed)
{
    // only a picture that changed goes to the encoder, at its own instant
    const long k = stats.frames++;
    if (!changed && last_sent >= 0)
        return;
    // after a still stretch its last frame goes first: a player that rounds
    // the next picture's timestamp to the frame grid (ffmpeg -r) would
    // otherwise show that picture one frame early
    if (last_sent >= 0 && last_sent < k - 1)
        send_picture(k - 1);
    const auto start = std::chrono::steady_clock::now();
    unsigned char *out = bgr.data();
    for (int y = 0; y < HEIGHT; ++y) {
        const auto *row = reinterpret_cast<const std::uint16_t *>(screen->line[y]);
        for (int x = 0; x < WIDTH; ++x, out += RGB_BYTES)
            std::memcpy(out, &expand[row[x]], sizeof(std::uint32_t));
    }
    stats.convert_seconds += seconds_since(start);
    ++stats.distinct_frames;
    send_picture(k);
}

void sound(const std::int16_t *samples, int frames)
{
    // one chunk stays behind, so that the last can be cut to the picture's length
    if (!held.empty())
        send_sound(held.data(), held.size() / offline::MIX_CHANNELS);
    held.assign(samples, samples + frames * offline::MIX_CHANNELS);
}

bool finish()
{
    const auto start = std::chrono::steady_clock::now();

    // the last frame, so the picture lasts to the end even when it stood still
    if (stats.frames > 0 && last_sent != stats.frames - 1)
        send_picture(stats.frames - 1);

    // the sound, cut or padded to the length of the picture
    const std::uint64_t wanted =
        static_cast<std::uint64_t>(stats.frames) * offline::MIX_RATE / static_cast<std::uint64_t>(settings.fps);
    const std::uint64_t rest = wanted > sound_sent ? wanted - sound_sent : 0;
    held.resize(static_cast<std::size_t>(rest) * offline::MIX_CHANNELS, 0);
    send_sound(held.data(), rest);
    held.clear();

    if (!close_encoder("encoding the video and sound")) {
        abandon();
        return false;
    }

    // the copy to share, made from the master
    if (!settings.share.empty()) {
        std::vector<std::string> share_args = with(common_args(), {"-i", master_tmp.path, "-fps_mode", "cfr", "-r"});
        share_args.push_back(std::to_string(settings.fps));
        append(share_args, SHARE_CODECS);
        append(share_args, BITEXACT);
        share_args.insert(share_args.end(), {"-f", "mp4", share_tmp.path});
        if (!run_ffmpeg(share_args, nullptr, 0, "making the copy to share")) {
            abandon();
            return false;
        }
    }

    // only complete files get their names
    if (std::rename(master_tmp.path, settings.output.c_str()) != 0) {
        std::fprintf(stderr, "strikk-render: cannot write %s: %s\n", settings.output.c_str(), std::strerror(errno));
        abandon();
        return false;
    }
    master_tmp.used = false;
    if (!settings.share.empty()) {
        if (std::rename(share_tmp.path, settings.share.c_str()) != 0) {
            std::fprintf(stderr, "strikk-render: cannot write %s: %s\n", settings.share.c_str(), std::strerror(errno));
            abandon();
            return false;
        }
        share_tmp.used = false;
    }
    struct stat st {};
    if (stat(settings.output.c_str(), &st) == 0)
        stats.output_bytes = st.st_size;
    stats.finish_seconds = seconds_since(start);
    return true;
}

void abandon()
{
    if (encoder > 0) {
        kill(encoder, SIGTERM);
        if (encoder_in >= 0)
            ::close(encoder_in);
        waitpid(encoder, nullptr, 0);
        encoder = -1;
        encoder_in = -1;
    }
    drop(master_tmp);
    drop(share_tmp);
}

const Figures &figures()
{
    return stats;
}

} // namespace encode
