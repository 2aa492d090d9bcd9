/*
 * Checks how the audio input is chosen. It covers parsing FFmpeg's DirectShow device listing and
 * its -devices table, the rule that picks a loopback-like DirectShow device, probes that run
 * either the real FFmpeg or a shell script, and the Windows and Linux choice functions. The choice
 * functions are driven by an AudioInputEnv plus probes built by probesFor. Those probes record
 * every device name asked about, so a test can prove a forced format skips the probe. describe
 * flattens each result to "format|device|loopback" or the error text for comparison.
 */
#include <gtest/gtest.h>

#include "audio/audio_input.h"
#include "audio/device_listing.h"
#include "test_util.h"

namespace velkor::audio {
namespace {

// The shape of a real "-list_devices true -f dshow -i dummy" answer.
constexpr const char* kListing =
    "[dshow @ 000001] DirectShow video devices (some may be both video and audio devices)\r\n"
    "[dshow @ 000001]  \"Integrated Camera\"\r\n"
    "[dshow @ 000001]     Alternative name \"@device_pnp_\\\\?\\usb#vid_04f2\"\r\n"
    "[dshow @ 000001] DirectShow audio devices\r\n"
    "[dshow @ 000001]  \"Microphone (Realtek(R) Audio)\"\r\n"
    "[dshow @ 000001]     Alternative name \"@device_cm_{33D9A762}\\wave_{A1B2}\"\r\n"
    "[dshow @ 000001]  \"Stereo Mix (Realtek(R) Audio)\"\r\n"
    "[dshow @ 000001]     Alternative name \"@device_cm_{33D9A762}\\wave_{C3D4}\"\r\n"
    "[dshow @ 000001]  \"\"\r\n"
    "[dshow @ 000001]  \"x\"\r\n"
    "dummy: Immediate exit requested\r\n";

TEST(AudioDeviceListing, ParsesTheAudioSectionOnly) {
    // The video camera, the "Alternative name" lines, the empty name "" and the trailing exit line
    // are all dropped; "x" stays. CRLF line ends are accepted.
    EXPECT_EQ(parseDShowAudioDevices(kListing),
              (std::vector<std::string>{"Microphone (Realtek(R) Audio)", "Stereo Mix (Realtek(R) Audio)", "x"}));
    // A video section after the audio one ends it; nothing before the audio header counts.
    EXPECT_EQ(parseDShowAudioDevices("\"Before\"\nDirectShow audio devices\n \"Mic\"\n"
                                     "DirectShow video devices\n \"Cam\"\n"),
              std::vector<std::string>{"Mic"});
    // A text without the audio header yields an empty list, not an error.
    EXPECT_TRUE(parseDShowAudioDevices("no devices here\n").empty());
    // Names keep inner quotes: the first and the last quote of the line delimit them.
    EXPECT_EQ(parseDShowAudioDevices("DirectShow audio devices\n \"Line \"2\" In\"\n"),
              std::vector<std::string>{"Line \"2\" In"});
}

TEST(AudioDeviceListing, DShowChoiceRule) {
    struct Case {
        std::vector<std::string> devices;
        std::string want;
        bool matchedKey;
    };
    // When no key matches, the first device is taken and matchedKey is false. In the other cases
    // the key order, not the list order, decides which device wins.
    const Case cases[] = {
        {{"Microphone (USB)", "Stereo Mix (Realtek)"}, "Stereo Mix (Realtek)", true},
        {{"Microphone (USB)", "Headset Microphone"}, "Microphone (USB)", false},
        // Keys are tried in order, each over the whole list.
        {{"Line Mix", "What U Hear (Sound Blaster)"}, "What U Hear (Sound Blaster)", true},
        {{"Mixer Loopback", "virtual-audio-capturer"}, "virtual-audio-capturer", true},
        {{"Mic", "Loopback Device", "Stereo Mixer"}, "Stereo Mixer", true},
        {{"Mic", "Wave Mix"}, "Wave Mix", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        auto got = chooseDShowAudioDevice(c.devices);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->device, c.want);
        EXPECT_EQ(got->matchedKey, c.matchedKey);
    }
    // An empty device list gives no choice at all.
    EXPECT_FALSE(chooseDShowAudioDevice({}).has_value());
}

TEST(AudioDeviceListing, DevicesListParsing) {
    constexpr const char* out =
        "Devices:\n D. = Demuxing supported\n .E = Muxing supported\n --\n"
        " DE alsa            ALSA audio output\n"
        "  E sdl,sdl2        SDL2 output device\n"
        " D  pulse           Pulse audio input\n"
        " D  WASAPI          Windows audio\n"
        "  E dshowout        not a demuxer\n";
    struct Case {
        const char* device;
        bool want;
    };
    // A name counts only in a row marked D (demuxing); DE counts too. The match ignores case.
    // "dshow" does not match "dshowout", and the empty name never matches.
    const Case cases[] = {{"pulse", true}, {"alsa", true},  {"wasapi", true},   {"WASAPI", true},
                          {"sdl", false},  {"dshowout", false}, {"dshow", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(devicesListHas(out, c.device), c.want) << c.device;
}

TEST(AudioDeviceListing, ProbesRunFFmpeg) {
    // The real FFmpeg of this machine offers the pulse input and no DirectShow.
    EXPECT_TRUE(ffmpegHasDevice("ffmpeg", "pulse"));
    EXPECT_FALSE(ffmpegHasDevice("ffmpeg", "dshow"));
    // A binary that cannot be run answers false rather than failing.
    EXPECT_FALSE(ffmpegHasDevice("/nonexistent/ffmpeg", "pulse"));

    // The DirectShow listing probe ignores the exit status and parses what was printed.
    test::TempDir dir;
    // The script prints the listing to stderr and exits 1. printf '%s' keeps the listing's
    // backslashes as they are, and the listing holds no single quote that would end the shell
    // string.
    std::string fake = dir.script("ffmpeg-dshow", std::string("printf '%s' '") + kListing + "' >&2\nexit 1\n");
    std::vector<std::string> lines;
    auto picked = pickDShowAudioDevice(fake, test::collect(lines));
    ASSERT_TRUE(picked.ok()) << picked.error().text();
    EXPECT_EQ(*picked, "Stereo Mix (Realtek(R) Audio)");
    // Exactly one line is logged, naming the selected device.
    EXPECT_EQ(lines, std::vector<std::string>{"[audio] dshow device selected: Stereo Mix (Realtek(R) Audio)"});

    // A listing with the audio header but no device names gives the error that asks for
    // VELKOR_AUDIO_DEVICE.
    std::string empty = dir.script("ffmpeg-none", "echo 'DirectShow audio devices' >&2\nexit 1\n");
    auto none = pickDShowAudioDevice(empty, {});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text(), "dshow аудио-устройства не найдены (задайте VELKOR_AUDIO_DEVICE)");
}

struct InputCase {
    const char* name;
    AudioInputEnv env;
    bool hasDevice;            // what the FFmpeg probe answers
    const char* dshowPick;     // automatic DirectShow choice; nullptr = no device
    std::string want;          // "format|device|loopback" or the error text
    std::string log;           // the one line logged on success
};

std::string describe(const Result<AudioInputChoice>& r) {
    if (!r) return r.error().text();
    return r->format + "|" + r->device + "|" + (r->loopback ? "1" : "0");
}

// asked is captured by reference, so it must outlive the returned probes; each test keeps it in
// the same loop body. A null dshowPick makes the picker return its "no devices" error.
AudioInputProbes probesFor(const InputCase& c, std::vector<std::string>& asked) {
    AudioInputProbes p;
    p.hasDevice = [&asked, has = c.hasDevice](std::string_view d) {
        asked.emplace_back(d);
        return has;
    };
    p.pickDShowDevice = [pick = c.dshowPick]() -> Result<std::string> {
        if (!pick) return Error("dshow аудио-устройства не найдены (задайте VELKOR_AUDIO_DEVICE)");
        return std::string(pick);
    };
    return p;
}

TEST(AudioInputChoiceRules, Windows) {
    // Without a forced format, a listed wasapi wins as default loopback; otherwise the automatic
    // DirectShow pick is used. A forced format ignores the probe's answer and is matched without
    // case, and an unknown one is echoed lowercased. Only the unforced wasapi line logs
    // "loopback=1". A forced dshow uses the given device, or falls back to the automatic pick.
    const InputCase cases[] = {
        {"wasapi listed", {}, true, "Mic", "wasapi|default|1", "[audio] input: wasapi device=default loopback=1"},
        {"dshow automatic", {}, false, "Stereo Mix", "dshow|Stereo Mix|0", "[audio] input: dshow device=Stereo Mix"},
        {"no dshow device", {}, false, nullptr, "dshow аудио-устройства не найдены (задайте VELKOR_AUDIO_DEVICE)", ""},
        {"forced wasapi", {"WASAPI", ""}, false, nullptr, "wasapi|default|1", "[audio] input: wasapi device=default"},
        {"forced wasapi device", {"wasapi", "Speakers"}, false, nullptr, "wasapi|Speakers|1",
         "[audio] input: wasapi device=Speakers"},
        {"forced dshow any case", {"DShow", ""}, true, "Mic", "dshow|Mic|0", "[audio] input: dshow device=Mic"},
        {"forced dshow device", {"dshow", "Line In"}, true, nullptr, "dshow|Line In|0",
         "[audio] input: dshow device=Line In"},
        {"forced dshow without device", {"dshow", ""}, true, nullptr,
         "dshow аудио-устройства не найдены (задайте VELKOR_AUDIO_DEVICE)", ""},
        {"unknown format", {"PulseX", ""}, true, "Mic", "неизвестный VELKOR_AUDIO_FMT: pulsex", ""},
        {"pulse is not a windows input", {"pulse", ""}, true, "Mic", "неизвестный VELKOR_AUDIO_FMT: pulse", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked, lines;
        auto r = chooseWindowsAudioInput(c.env, probesFor(c, asked), test::collect(lines));
        EXPECT_EQ(describe(r), c.want);
        // Errors log nothing; a success logs exactly the one expected line.
        EXPECT_EQ(lines, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
        // A forced format never probes the FFmpeg device list.
        if (!c.env.format.empty()) EXPECT_TRUE(asked.empty());
        else EXPECT_EQ(asked, std::vector<std::string>{"wasapi"});
    }
}

TEST(AudioInputChoiceRules, Linux) {
    // Unforced, pulse with @DEFAULT_MONITOR@ is chosen only if the probe lists it. A forced pulse
    // ignores the probe and uses the given device if there is one. DirectShow is unknown here.
    const InputCase cases[] = {
        {"pulse listed", {}, true, nullptr, "pulse|@DEFAULT_MONITOR@|1",
         "[audio] input: pulse device=@DEFAULT_MONITOR@ loopback=1"},
        // The device variable only goes with a forced format.
        {"device without format", {"", "alsa_output.monitor"}, true, nullptr, "pulse|@DEFAULT_MONITOR@|1",
         "[audio] input: pulse device=@DEFAULT_MONITOR@ loopback=1"},
        {"pulse not listed", {}, false, nullptr, "ffmpeg не поддерживает ввод pulse (задайте VELKOR_AUDIO_FMT)", ""},
        {"forced pulse", {"Pulse", ""}, false, nullptr, "pulse|@DEFAULT_MONITOR@|1",
         "[audio] input: pulse device=@DEFAULT_MONITOR@"},
        {"forced pulse device", {"pulse", "vsink.monitor"}, false, nullptr, "pulse|vsink.monitor|1",
         "[audio] input: pulse device=vsink.monitor"},
        {"windows word", {"dshow", ""}, true, nullptr, "неизвестный VELKOR_AUDIO_FMT: dshow", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked, lines;
        auto r = chooseLinuxAudioInput(c.env, probesFor(c, asked), test::collect(lines));
        EXPECT_EQ(describe(r), c.want);
        EXPECT_EQ(lines, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    }
}

TEST(AudioInputChoiceRules, EnvironmentIsTrimmed) {
    // Surrounding blanks are cut, so a device of only blanks reads as empty. detectAudioInput then
    // runs with the real FFmpeg and gets the forced pulse on the default monitor.
    test::ScopedEnv fmt("VELKOR_AUDIO_FMT", "  pulse \t");
    test::ScopedEnv dev("VELKOR_AUDIO_DEVICE", "   ");
    auto env = readAudioInputEnv();
    EXPECT_EQ(env.format, "pulse");
    EXPECT_EQ(env.device, "");
    std::vector<std::string> lines;
    auto r = detectAudioInput("ffmpeg", test::collect(lines));
    EXPECT_EQ(describe(r), "pulse|@DEFAULT_MONITOR@|1");
}

}  // namespace
}  // namespace velkor::audio
