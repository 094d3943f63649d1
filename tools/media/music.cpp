// An 18-bar piece in A minor, as long as the show's shortest cycle and cut to
// its scenes: a soft intro under the title, the theme with the walk, its
// answer under the slides and the flight, a swell through the still into a
// drive under the shake, and a slowing close on the tonic under the credits.
// Written as tables of bars: chord, melody in note names, bass, drum and
// arpeggio patterns.
#include "music.h"

#include "smf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

// Allegro's player turns a tempo into whole milliseconds per quarter note and
// then into timer units per tick: every tempo here is a whole number of
// milliseconds that DIVISION divides, so the file plays exactly as written
constexpr int DIVISION  = 100;             // ticks per quarter note
constexpr int STEP      = DIVISION / 4;    // one sixteenth

// channels, General MIDI programs, mixer settings
struct Part { const char *name; int channel, program, volume, pan; };
// volumes keep the melody and the bass low enough for the samples to stand out
constexpr Part MELODY = {"melody",   0, 81,  72, 64};  // lead 2 (sawtooth)
constexpr Part PAD    = {"pad",      1, 89,  70, 44};  // pad 2 (warm)
constexpr Part BASS   = {"bass",     2, 38,  64, 64};  // synth bass 1
constexpr Part ARP    = {"arpeggio", 3, 11,  60, 88};  // vibraphone
constexpr Part DRUMS  = {"drums",    9,  0,  96, 64};  // standard kit

// chords: bass root (in the bass octave) and a three-note pad voicing
struct Chord { const char *name; int root; int voicing[3]; };
constexpr Chord CHORDS[] = {
    {"Am", 45, {57, 60, 64}},
    {"F",  41, {57, 60, 65}},
    {"C",  36, {55, 60, 64}},
    {"G",  43, {55, 59, 62}},
    {"Dm", 38, {57, 62, 65}},
    {"E",  40, {56, 59, 64}},
    {"Em", 40, {55, 59, 64}},
};

// bass figures: R root, O octave, 5 fifth, r rest; lengths in sixteenths
const std::map<std::string_view, const char *> BASS_FIGURES = {
    {"hold",   "R:16"},
    {"hold12", "R:12"},
    {"hold8",  "R:8"},
    {"walk",   "R:2 r:2 R:2 r:2 5:2 r:2 O:2 r:2"},
    {"groove", "R:3 R:1 r:2 R:2 O:2 R:2 5:2 R:2"},
    {"climb",  "R:1 R:1 O:1 O:1"},
    {"drive_in", "r:4 R:2 R:2 O:2 R:2 O:2 5:2"},
    {"drive",  "R:2 R:2 O:2 R:2 R:2 R:2 O:2 5:2"},
    {"drive12","R:2 R:2 O:2 R:2 5:2 O:2"},
    {"half",   "R:6 R:2 5:8"},
};

// drum patterns: one line per instrument, X loud, x normal, o soft, . rest;
// every line as long as the bar it plays in
struct DrumLine { int key; const char *steps; };
constexpr int KICK = 36, SNARE = 38, CLAP = 39, HAT = 42, OPEN_HAT = 46, CRASH = 49,
              RIDE = 51, TOM_HI = 50, TOM_MID = 47, TOM_LO = 45;
const std::map<std::string_view, std::vector<DrumLine>> DRUM_PATTERNS = {
    {"-", {}},
    {"hats", {
        {HAT,      "o...o...o...o.o."}}},
    {"intro_fill", {
        {KICK,     "X.......X..."},
        {HAT,      "o.o.o.o....."},
        {SNARE,    "........oxxX"}}},
    {"walk", {
        {HAT,      "..o...o...o...o."}}},
    {"groove", {
        {KICK,     "X.....x.X.x....."},
        {SNARE,    "....X.......X..."},
        {HAT,      "x.o.x.o.x.o.x.o."}}},
    {"roll", {
        {KICK,     "X.......X......."},
        {RIDE,     "x.o.x.o.x.o....."},
        {SNARE,    "........oooxxxXX"}}},
    {"build", {
        {KICK,     "X.X."},
        {SNARE,    "xXxX"},
        {TOM_LO,   "X.X."}}},
    {"drive_in", {
        {KICK,     "....X...X...X..."},
        {SNARE,    "....X.......X..."},
        {HAT,      "x...x...x...x..."},
        {OPEN_HAT, "..x...x...x...x."}}},
    {"drive", {
        {KICK,     "X...X...X...X..."},
        {SNARE,    "....X.......X..."},
        {CLAP,     "....o.......o..."},
        {HAT,      "x...x...x...x..."},
        {OPEN_HAT, "..x...x...x...x."}}},
    {"drive_fill", {
        {KICK,     "X...X...X..."},
        {SNARE,    "....X...xoxX"},
        {TOM_HI,   "......X....."},
        {TOM_MID,  ".......X...."},
        {OPEN_HAT, "..x........."}}},
    {"outro", {
        {KICK,     "X.......X......."},
        {RIDE,     "x.o.x.o.x.o.x.o."}}},
    {"outro_soft", {
        {KICK,     "X..............."},
        {RIDE,     "o...o...o...o..."}}},
    {"last", {
        {KICK,     "X..............."}}},
};

// arpeggios: indexes into the chord's voicing plus its octave, per step
enum Arp { ARP_NONE, ARP_EIGHTHS, ARP_SIXTEENTHS };
constexpr int ARP_EIGHTH_ORDER[8]     = {0, 1, 2, 3, 2, 1, 2, 3};
constexpr int ARP_SIXTEENTH_ORDER[16] = {0, 1, 2, 3, 1, 2, 3, 2, 0, 1, 2, 3, 1, 2, 3, 2};

// the piece, bar by bar; a bar is as long as its melody, and every section
// starts where the show's scenes change (seconds from the start at the right)
struct Bar {
    const char *chord;
    const char *melody;  // note names with octave, r rest; lengths in sixteenths
    const char *bass;
    const char *drums;
    Arp arp;
    bool crash;
    int quarter_ms;      // tempo
    int level;           // percent of every part's velocity
};
constexpr Bar PIECE[] = {
    // title: soft under the sting, the theme's upbeat at the end      0.0
    {"Am", "r:16",                             "hold",    "-",          ARP_EIGHTHS,    false, 500, 40},
    {"F",  "r:16",                             "hold",    "-",          ARP_EIGHTHS,    false, 500, 44},
    {"Dm", "r:8 A4:2 B4:2 C5:2 D5:2",          "hold",    "hats",       ARP_EIGHTHS,    false, 500, 50},
    {"E",  "E5:6 D5:2 B4:4",                   "hold12",  "intro_fill", ARP_EIGHTHS,    false, 500, 56},
    // the walk: the theme over a light beat that leaves the steps heard 7.5
    {"Am", "A4:2 C5:2 E5:6 D5:2 C5:2 B4:2",    "walk",    "walk",       ARP_EIGHTHS,    false, 500, 38},
    // the slides and the noise, the flight: the answer, busier           9.5
    {"F",  "C5:4 A4:4 r:2 C5:2 F5:2 A5:2",     "groove",  "groove",     ARP_SIXTEENTHS, true,  500, 66},
    // the still: long notes over a snare roll that swells              11.5
    {"Dm", "F5:6 E5:2 D5:4 E5:4",              "groove",  "roll",       ARP_SIXTEENTHS, false, 500, 70},
    {"E",  "B4:1 E5:1 G#5:1 B5:1",             "climb",   "build",      ARP_SIXTEENTHS, false, 500, 58},
    // the chase and the shake: the finale's crash takes the drive's one, 14.0
    // the drive grows as the rumble dies away
    {"Am", "r:4 A5:8 G5:4",                    "drive_in", "drive_in",  ARP_SIXTEENTHS, false, 500, 42},
    {"F",  "A5:8 G5:4 F5:4",                   "drive",   "drive",      ARP_SIXTEENTHS, false, 500, 46},
    {"G",  "G5:6 F5:2 D5:8",                   "drive",   "drive",      ARP_SIXTEENTHS, false, 500, 52},
    {"Em", "E5:4 G5:4 B5:6 A5:2",              "drive",   "drive",      ARP_SIXTEENTHS, true,  500, 62},
    {"E",  "B5:4 G#5:4 E5:4",                  "drive12", "drive_fill", ARP_SIXTEENTHS, false, 500, 72},
    // the credits: the theme's opening once more, slowing to the tonic 23.5
    {"F",  "A4:2 C5:2 F5:6 E5:2 D5:2 C5:2",    "half",    "outro",      ARP_EIGHTHS,    true,  500, 72},
    {"C",  "E5:6 D5:2 C5:4 G4:4",              "half",    "outro",      ARP_EIGHTHS,    false, 500, 68},
    {"Dm", "F5:4 E5:4 D5:4 C5:4",              "half",    "outro",      ARP_EIGHTHS,    false, 500, 64},
    {"E",  "B4:4 D5:4 G#4:8",                  "hold",    "outro_soft", ARP_EIGHTHS,    false, 600, 60},
    {"Am", "A4:16",                            "hold",    "last",       ARP_NONE,       false, 700, 58},
};
// the last chord's release: the file ends when it has died away
constexpr int RELEASE_TICKS = 40;

constexpr int MELODY_VELOCITY = 92;
constexpr int MELODY_ACCENT   = 10;   // on the beat
constexpr int PAD_VELOCITY    = 60;
constexpr int BASS_VELOCITY   = 100;
constexpr int ARP_VELOCITY    = 64;
constexpr int CRASH_VELOCITY  = 100;
constexpr int LEGATO_GAP      = 4;    // ticks of air before the next note
constexpr int DRUM_LENGTH     = STEP / 2;

// A parsed note of a melody or bass figure.
struct Token { std::string name; int steps; };

// Splits "E5:4 r:2" into names and lengths; `steps` is the total the text
// must fill, or 0 to take whatever it adds up to.
std::vector<Token> tokens(const char *text, int steps = 0)
{
    std::vector<Token> out;
    std::istringstream in(text);
    std::string word;
    int total = 0;
    while (in >> word) {
        const auto colon = word.find(':');
        if (colon == std::string::npos)
            throw std::invalid_argument("no length in '" + word + "'");
        const int length = std::stoi(word.substr(colon + 1));
        if (length <= 0)
            throw std::invalid_argument("empty note in '" + word + "'");
        out.push_back({word.substr(0, colon), length});
        total += length;
    }
    if (total == 0 || (steps && total != steps))
        throw std::invalid_argument(std::to_string(total) + " sixteenths where the bar has " +
                                    std::to_string(steps) + ": '" + text + "'");
    return out;
}

// Length of a bar in sixteenths: what its melody adds up to.
int bar_steps(const char *melody)
{
    int steps = 0;
    for (const Token &t : tokens(melody))
        steps += t.steps;
    return steps;
}

// MIDI key of a note name such as "G#4" or "Bb3" (C4 = 60); -1 for "r".
int key_of(const std::string &name)
{
    if (name == "r")
        return -1;
    constexpr int SEMITONES[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (name.empty() || name[0] < 'A' || name[0] > 'G')
        throw std::invalid_argument("bad note '" + name + "'");
    int key = SEMITONES[name[0] - 'A'];
    std::size_t i = 1;
    if (i < name.size() && (name[i] == '#' || name[i] == 'b'))
        key += name[i++] == '#' ? 1 : -1;
    return key + 12 * (std::stoi(name.substr(i)) + 1);
}

// The chord called `name`.
const Chord &chord_of(const char *name)
{
    for (const Chord &c : CHORDS)
        if (std::strcmp(c.name, name) == 0)
            return c;
    throw std::invalid_argument(std::string("unknown chord ") + name);
}

// Velocity of a drum step character; 0 for a rest.
int drum_velocity(char c)
{
    switch (c) {
    case 'X': return 112;
    case 'x': return 88;
    case 'o': return 58;
    case '.': return 0;
    }
    throw std::invalid_argument(std::string("bad drum step '") + c + "'");
}

// `velocity` at the bar's level, kept audible.
int at_level(int velocity, const Bar &bar)
{
    return std::clamp(velocity * bar.level / 100, 1, 127);
}

// A track with the part's name, program, volume and pan set at the start.
SmfTrack part_track(const Part &p)
{
    SmfTrack t;
    t.name(p.name);
    if (p.channel != DRUMS.channel)
        t.message(0, 0xC0, p.channel, p.program);
    t.message(0, 0xB0, p.channel, 7, p.volume);
    t.message(0, 0xB0, p.channel, 10, p.pan);
    return t;
}

// The whole piece as a conductor track and one track per part.
std::vector<SmfTrack> compose()
{
    SmfTrack conductor, melody = part_track(MELODY), pad = part_track(PAD),
             bass = part_track(BASS), arp = part_track(ARP), drums = part_track(DRUMS);
    conductor.name("strikk");

    int quarter_ms = 0;
    std::uint32_t start = 0;
    for (const Bar &bar : PIECE) {
        const Chord &chord = chord_of(bar.chord);
        const int steps = bar_steps(bar.melody);
        const int length = steps * STEP;

        // tempo: only where it changes, and only tempos the player keeps exactly
        if (bar.quarter_ms != quarter_ms) {
            quarter_ms = bar.quarter_ms;
            if (quarter_ms % DIVISION != 0)
                throw std::invalid_argument("tempo of " + std::to_string(quarter_ms) +
                                            " ms per quarter is not a whole number of ms per tick");
            conductor.tempo(start, static_cast<std::uint32_t>(quarter_ms * 1000));
        }

        // melody: legato with a breath, accents on the beat
        int at = 0;
        for (const Token &t : tokens(bar.melody, steps)) {
            const int key = key_of(t.name);
            if (key >= 0)
                melody.note(start + at * STEP, t.steps * STEP - LEGATO_GAP, MELODY.channel, key,
                            at_level(MELODY_VELOCITY + (at % 4 == 0 ? MELODY_ACCENT : 0), bar));
            at += t.steps;
        }

        // pad: the chord held through the bar
        for (int key : chord.voicing)
            pad.note(start, length - LEGATO_GAP, PAD.channel, key, at_level(PAD_VELOCITY, bar));

        // bass: the figure on the chord's root
        at = 0;
        for (const Token &t : tokens(BASS_FIGURES.at(bar.bass), steps)) {
            const int offset = t.name == "R" ? 0 : t.name == "O" ? 12 : t.name == "5" ? 7 : -1;
            if (t.name != "r" && offset < 0)
                throw std::invalid_argument("bad bass step " + t.name);
            if (offset >= 0)
                bass.note(start + at * STEP, t.steps * STEP - LEGATO_GAP, BASS.channel,
                          chord.root + offset, at_level(BASS_VELOCITY - (at % 4 == 0 ? 0 : 12), bar));
            at += t.steps;
        }

        // arpeggio: chord tones and the octave, eighths or sixteenths an octave up
        const int tones[4] = {chord.voicing[0], chord.voicing[1], chord.voicing[2],
                              chord.voicing[0] + 12};
        if (bar.arp == ARP_EIGHTHS)
            for (int i = 0; i < steps / 2; ++i)
                arp.note(start + i * 2 * STEP, 2 * STEP - LEGATO_GAP, ARP.channel,
                         tones[ARP_EIGHTH_ORDER[i % 8]], at_level(ARP_VELOCITY - (i % 2 ? 10 : 0), bar));
        else if (bar.arp == ARP_SIXTEENTHS)
            for (int i = 0; i < steps; ++i)
                arp.note(start + i * STEP, STEP - LEGATO_GAP, ARP.channel,
                         tones[ARP_SIXTEENTH_ORDER[i % 16]] + 12,
                         at_level(ARP_VELOCITY - 8 - (i % 4 ? 10 : 0), bar));

        // drums: the bar's pattern, a crash on the one where a section starts
        if (bar.crash)
            drums.note(start, DRUM_LENGTH, DRUMS.channel, CRASH, at_level(CRASH_VELOCITY, bar));
        for (const DrumLine &line : DRUM_PATTERNS.at(bar.drums)) {
            if (std::strlen(line.steps) != static_cast<std::size_t>(steps))
                throw std::invalid_argument(std::string("drum line '") + line.steps + "' in a bar of " +
                                            std::to_string(steps) + " sixteenths");
            for (int i = 0; i < steps; ++i)
                if (const int v = drum_velocity(line.steps[i]))
                    drums.note(start + i * STEP, DRUM_LENGTH, DRUMS.channel, line.key, at_level(v, bar));
        }
        start += static_cast<std::uint32_t>(length);
    }

    // end: the file lasts until the last chord has died away
    conductor.marker(start + RELEASE_TICKS, "end");
    return {conductor, melody, pad, bass, arp, drums};
}

} // namespace

bool make_music(const std::string &dir)
{
    return write_smf(dir + "/music.mid", DIVISION, compose());
}
