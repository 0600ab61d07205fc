// Makes the five built-in alarm sounds at build time: short 16-bit mono PCM WAV files, each its
// own pattern of tones, so that an operator can tell the alarm kinds apart by ear. Also writes the
// resource list that compiles them into the program.
//
//   qv_make_alarm_sounds <output folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

// One tone of a pattern: frequency (0 = silence), length in milliseconds.
struct Tone {
    double hz;
    int ms;
};

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, static_cast<uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

std::vector<int16_t> Render(const std::vector<Tone>& tones, bool sweep)
{
    std::vector<int16_t> pcm;
    double phase = 0;
    for (size_t t = 0; t < tones.size(); ++t) {
        const int n = tones[t].ms * kRate / 1000;
        const double next = t + 1 < tones.size() ? tones[t + 1].hz : tones[t].hz;
        for (int i = 0; i < n; ++i) {
            double hz = tones[t].hz;
            if (sweep && hz > 0 && next > 0)
                hz += (next - hz) * i / n;
            // 8 ms ramps at both ends keep the tones free of clicks.
            const int ramp = kRate * 8 / 1000;
            double env = 1.0;
            if (i < ramp)
                env = double(i) / ramp;
            else if (n - i < ramp)
                env = double(n - i) / ramp;
            double s = 0;
            if (hz > 0) {
                phase += 2 * kPi * hz / kRate;
                s = std::sin(phase) * 0.8 + std::sin(3 * phase) * 0.15;
            }
            pcm.push_back(static_cast<int16_t>(s * env * 0.6 * 32767));
        }
    }
    return pcm;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& pcm)
{
    std::vector<uint8_t> out;
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    for (char c : std::string("RIFF"))
        out.push_back(static_cast<uint8_t>(c));
    Put32(out, 36 + data);
    for (char c : std::string("WAVEfmt "))
        out.push_back(static_cast<uint8_t>(c));
    Put32(out, 16);
    Put16(out, 1); // PCM
    Put16(out, 1); // mono
    Put32(out, kRate);
    Put32(out, kRate * 2);
    Put16(out, 2);
    Put16(out, 16);
    for (char c : std::string("data"))
        out.push_back(static_cast<uint8_t>(c));
    Put32(out, data);
    for (int16_t s : pcm)
        Put16(out, static_cast<uint16_t>(s));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // 1: video and motion alarms, a rising siren; 2: alarm inputs and space, fast double beeps;
    // 3: storage, a low pulse; 4: connection and media, a falling two-tone; 5: other, one chime.
    const struct {
        std::vector<Tone> tones;
        bool sweep;
    } sounds[5] = {
        {{{600, 450}, {1200, 450}, {1200, 100}}, true},
        {{{1400, 110}, {0, 60}, {1400, 110}, {0, 300}, {1400, 110}, {0, 60}, {1400, 110}, {0, 140}}, false},
        {{{440, 300}, {0, 200}, {440, 300}, {0, 200}}, false},
        {{{988, 250}, {784, 250}, {0, 500}}, false},
        {{{1319, 180}, {0, 820}}, false},
    };
    std::string qrc = "<RCC>\n  <qresource prefix=\"/qv/sounds\">\n";
    for (int i = 0; i < 5; ++i) {
        const std::string name = "Alarm" + std::to_string(i + 1) + ".wav";
        if (!WriteWav(dir + "/" + name, Render(sounds[i].tones, sounds[i].sweep))) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
            return 1;
        }
        qrc += "    <file>" + name + "</file>\n";
    }
    qrc += "  </qresource>\n</RCC>\n";
    FILE* f = std::fopen((dir + "/alarm_sounds.qrc").c_str(), "wb");
    if (!f || std::fwrite(qrc.data(), 1, qrc.size(), f) != qrc.size() || std::fclose(f) != 0)
        return 1;
    return 0;
}
