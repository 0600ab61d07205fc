/*
 * Turns the devsim command line into DevSimOptions and runs the line-based control commands
 * against a CDevSim. ParseDevSimArgs keeps each --device SPEC as a config plus a count while it
 * reads the arguments. Only afterwards does it settle the default password and expand every spec
 * into that many devices at consecutive IPv4 addresses. RunDevSimCommand reads one line, checks
 * the device index against DeviceCount, then calls the matching CDevSim setter or reads the state
 * through GetDevice or WithDevice. It returns the answer text. EscapePtzPayload makes the raw PTZ
 * bytes printable for the "ptz" command.
 */
#include "devsim/DevSimCli.h"
#include "devsim/DevSimRtsp.h"

#include "components/devlink/DevProtocol.h"

#include <arpa/inet.h>
#include <cstdio>
#include <sstream>

namespace {

// Only plain decimal digits pass: no sign, space or empty text, so no negative value gets through.
// The limit of nine digits keeps std::stoi below INT_MAX (999999999 at most), so it cannot throw
// on overflow.
bool ToInt(const std::string& s, int& v)
{
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    v = std::stoi(s);
    return true;
}

// Six decimal digits, each taken from one random byte modulo 10 (a byte of 203 gives '3').
std::string RandomPassword()
{
    unsigned char b[6];
    qvdp::RandomBytes(b, sizeof b);
    std::string p;
    for (unsigned char c : b)
        p.push_back(static_cast<char>('0' + c % 10));
    return p;
}

} // namespace

const char* DevSimUsage()
{
    return "devsim: plays QV devices on this host (use loopback addresses 127.0.0.N).\n"
           "\n"
           "usage: devsim [options] --device SPEC [--device SPEC ...]\n"
           "\n"
           "  --device SPEC      one device (or several with count=N); SPEC is key=value,...:\n"
           "       kind=ipc|nvr|kmdnvr|dvs|decoder|mwdecoder|onvif   (default ipc; onvif: a third-party camera\n"
           "                         with ONVIF, WS-Discovery and RTSP only)\n"
           "       addr=127.0.0.2    address (each device needs its own, the client finds devices by address)\n"
           "       port=8091         device protocol port (0: a free one)\n"
           "       video=554         video (RTSP) port; an NVR is also logged in on video+1\n"
           "       rtsp=on|off       serve the stream paths over RTSP on the video port (default on when built\n"
           "                         with GStreamer's RTSP server; below port 1024 only as root)\n"
           "       web=80            web port the search reports\n"
           "       gateway=127.0.0.1, netmask=255.0.0.0   network settings the search reports\n"
           "       user=admin        login user\n"
           "       password=TEXT     login password (default: --password, else a random one that is printed)\n"
           "       channels=4        NVR channels\n"
           "       serial=, mac=, model=   what the search reports (defaults from the address and kind)\n"
           "       files=DIR         files served by path (DIR + remote path), e.g. DIR/mnt/nand/config.xml\n"
           "       records=45        record files the record search reports\n"
           "       fail=upload|upgrade|talk   refuse uploads, fail the upgrade, refuse talk (may repeat with +)\n"
           "       talk=silence|tone|echo     talk packets carry silence, a 1 kHz tone or the client's own\n"
           "                         talk audio sent back (default silence)\n"
           "       onvif=PORT        ONVIF services on this port (0: a free one; kind=onvif has them always)\n"
           "       onvifauth=any|http|wsse   ONVIF login by WS-Security or HTTP Digest, HTTP Digest only, or\n"
           "                         WS-Security only (default any)\n"
           "       preauth=on|off    GetCapabilities without a login (default on)\n"
           "       servicehost=HOST:PORT   the host the ONVIF answers name for services and pull points\n"
           "       count=N           N devices at consecutive addresses from addr\n"
           "  --password TEXT    default password of the devices\n"
           "  --search-port P    device search port (default 8097, 0: a free one)\n"
           "  --no-search        do not answer the device search\n"
           "  --own-addresses    run as root in a network namespace of its own: a device moved by the search\n"
           "                     or ONVIF gets its new address on the interface that held its old one\n"
           "  --onvif-discovery-port P   WS-Discovery port of the ONVIF devices (default 3702, 0: a free one)\n"
           "  --replay-frames N  frames of a replay before it ends (default 500, 25 a second)\n"
           "  --replay-file PATH serve the pictures of this record file (written by QV's recorder) in\n"
           "                     replays and live pulls, in a loop, instead of the test pattern\n"
           "  --control PATH     also take control commands on this Unix socket\n"
           "  --help             this text\n"
           "\n"
           "Control commands (standard input and the control socket, one a line):\n"
           "  list                        devices with address, ports and state\n"
           "  alarm I CODE [TEXT]         device I sends an alarm (14 motion, 15/16 alarm input)\n"
           "  silent I on|off             device I stops/starts answering (heartbeat loss)\n"
           "  offline I on|off            device I closes/opens its ports\n"
           "  channel I CH on|off         NVR channel state\n"
           "  password I TEXT             change device I's password\n"
           "  aux I                       the commands device I received, one a line (type|code|value|text)\n"
           "  decoder I                   decoder I's last play list and each window's Url, frames and error\n"
           "  reboot I                    device I reboots: away a few seconds, then back (as after command 1007)\n"
           "  audio I                     the audio device I received and its talk requests:\n"
           "                              \"talk N broadcast M starts S stops T\" (bytes, then requests)\n"
           "  onvif-drop I on|off         every ONVIF request of device I is lost unanswered (a dead link)\n"
           "  onvif-event I motion on|off        ONVIF motion event of device I\n"
           "  onvif-event I input N high|low     ONVIF digital input N of device I\n"
           "  quit\n";
}

// Defaults are applied after the loop, so --password counts even when it comes after the --device
// options that rely on it.
bool ParseDevSimArgs(const std::vector<std::string>& args, DevSimOptions& out, std::string& error)
{
    std::string defaultPassword;
    std::vector<std::pair<DevSimDeviceConfig, int>> specs;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the following argument as the value and advances i past it, so the loop does not
        // read it again as an option; at the end of the list it sets the error and fails.
        auto next = [&](std::string& v) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--no-search") {
            out.search = false;
        } else if (a == "--own-addresses") {
            out.ownAddresses = true;
        } else if (a == "--password") {
            if (!next(defaultPassword))
                return false;
        } else if (a == "--control") {
            if (!next(out.controlPath))
                return false;
        } else if (a == "--replay-file") {
            if (!next(out.replayFile))
                return false;
        } else if (a == "--search-port" || a == "--replay-frames" || a == "--onvif-discovery-port") {
            int n = 0;
            // Ports must be at most 65535; --replay-frames is bounded only by ToInt's nine digits.
            // An error already set by next ("needs a value") is kept, else the error reads "not a
            // number".
            if (!next(v) || !ToInt(v, n) || (a != "--replay-frames" && n > 65535)) {
                error = error.empty() ? a + ": not a number" : error;
                return false;
            }
            (a == "--search-port" ? out.searchPort : a == "--replay-frames" ? out.replayFrames : out.onvifDiscoveryPort) = n;
        } else if (a == "--device") {
            if (!next(v))
                return false;
            // Defaults for a device from the command line: RTSP is on when the RTSP server is
            // available, and the device gets its own picture.
            DevSimDeviceConfig c;
            c.rtsp = CDevSimRtsp::Available();
            c.ownPicture = true;
            int count = 1;
            std::stringstream ss(v);
            std::string item;
            // Items are comma-separated, so no value can contain a comma. A value may be empty
            // ("password=" leaves the default to be filled in later). A key that is repeated takes
            // its last value.
            while (std::getline(ss, item, ',')) {
                size_t eq = item.find('=');
                if (eq == std::string::npos) {
                    error = "bad device item: " + item;
                    return false;
                }
                std::string k = item.substr(0, eq), val = item.substr(eq + 1);
                int n = 0;
                bool ok = true;
                if (k == "kind") ok = ParseDevSimKind(val, c.kind);
                else if (k == "addr") { in_addr x{}; ok = inet_pton(AF_INET, val.c_str(), &x) == 1; c.address = val; }
                else if (k == "port") { ok = ToInt(val, n) && n < 65536; c.cmdPort = n; }
                else if (k == "video") { ok = ToInt(val, n) && n < 65535; c.videoPort = n; }
                else if (k == "rtsp") {
                    // "on" is refused when the RTSP server is unavailable, so a device never asks
                    // for RTSP it cannot serve.
                    ok = val == "off" || (val == "on" && CDevSimRtsp::Available());
                    c.rtsp = val == "on";
                }
                else if (k == "web") { ok = ToInt(val, n) && n < 65536; c.webPort = n; }
                else if (k == "gateway") { in_addr x{}; ok = inet_pton(AF_INET, val.c_str(), &x) == 1; c.gateway = val; }
                else if (k == "netmask") { in_addr x{}; ok = inet_pton(AF_INET, val.c_str(), &x) == 1; c.netmask = val; }
                else if (k == "user") c.user = val;
                else if (k == "password") c.password = val;
                else if (k == "channels") { ok = ToInt(val, n) && n >= 1 && n <= 64; c.channels = n; }
                else if (k == "serial") c.serial = val;
                else if (k == "mac") c.mac = val;
                else if (k == "model") c.model = val;
                else if (k == "files") c.filesDir = val;
                else if (k == "records") { ok = ToInt(val, n); c.recordFiles = n; }
                else if (k == "count") { ok = ToInt(val, count) && count >= 1 && count <= 65000; }
                else if (k == "onvif") { ok = ToInt(val, n) && n < 65536; c.onvifPort = n; }
                else if (k == "onvifauth") { ok = val == "any" || val == "http" || val == "wsse"; c.onvifAuth = val; }
                else if (k == "preauth") { ok = val == "on" || val == "off"; c.onvifPreauth = val == "on"; }
                else if (k == "servicehost") c.onvifServiceHost = val;
                else if (k == "talk") {
                    ok = val == "silence" || val == "tone" || val == "echo";
                    c.talk = val == "tone" ? DevSimTalk::Tone : val == "echo" ? DevSimTalk::Echo : DevSimTalk::Silence;
                }
                else if (k == "fail") {
                    std::stringstream fs(val);
                    std::string f;
                    while (std::getline(fs, f, '+')) {
                        if (f == "upload") c.failUploads = true;
                        else if (f == "upgrade") c.failUpgrade = true;
                        else if (f == "talk") c.failTalk = true;
                        else ok = false;
                    }
                } else ok = false;
                if (!ok) {
                    error = "bad device item: " + item;
                    return false;
                }
            }
            specs.emplace_back(c, count);
        } else {
            error = "unknown argument: " + a;
            return false;
        }
    }
    // A random password is made only when some device has none and --password was not given.
    // generatedPassword is set so that the program can show it.
    bool needDefault = false;
    for (auto& sp : specs)
        needDefault = needDefault || sp.first.password.empty();
    if (defaultPassword.empty() && needDefault) {
        defaultPassword = RandomPassword();
        out.generatedPassword = defaultPassword;
    }
    // Expands each spec into count devices; every copy keeps the spec's ports, so each device
    // differs from the others only in address.
    for (auto& [c, count] : specs) {
        in_addr base{};
        // The result of inet_pton is not checked here: the address was either checked when "addr"
        // was read or is the valid default.
        inet_pton(AF_INET, c.address.c_str(), &base);
        for (int k = 0; k < count; ++k) {
            DevSimDeviceConfig one = c;
            in_addr a{};
            a.s_addr = htonl(ntohl(base.s_addr) + static_cast<uint32_t>(k));
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &a, text, sizeof text);
            one.address = text;
            if (one.password.empty())
                one.password = defaultPassword;
            out.devices.push_back(one);
        }
    }
    return true;
}

// Bytes 0x01, 'A' and a tab become "\x01A\t". The output reads back one to one, because a
// backslash in the payload is doubled.
std::string EscapePtzPayload(const std::string& bytes)
{
    std::string out;
    for (const unsigned char c : bytes) {
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c > 0x7e) {
            char hex[5];
            // The buffer of five holds "\x" plus two hex digits and the terminating zero.
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The first word is the command. An empty line answers with empty text; "quit" and "list" need no
// index, and every other command reads one next.
std::string RunDevSimCommand(CDevSim& sim, const std::string& line, bool& quit)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    int index = -1;
    // Reads the next word and accepts only "on" or "off"; on any other word the command fails
    // before the simulator is called.
    auto onOff = [&](bool& on) {
        std::string v;
        in >> v;
        if (v != "on" && v != "off")
            return false;
        on = v == "on";
        return true;
    };
    if (cmd.empty())
        return "";
    if (cmd == "quit") {
        quit = true;
        return "ok\n";
    }
    if (cmd == "list") {
        std::ostringstream out;
        for (int i = 0; i < sim.DeviceCount(); ++i) {
            DevSimDeviceState st = sim.GetDevice(i);
            out << i << " " << st.config.model << " " << st.config.address << " port " << st.config.cmdPort << " video "
                << st.config.videoPort << " user " << st.config.user << (st.online ? " online" : " offline")
                << (st.silent ? " silent" : "") << " sessions " << st.sessions
                << (st.rtspPaths.empty() ? "" : " rtsp")
                << (st.config.onvifPort > 0 ? " onvif " + std::to_string(st.config.onvifPort) : std::string()) << "\n";
            // A decoder's line in the list is followed by its report, indented by two spaces.
            if (st.config.kind == DevSimKind::Decoder || st.config.kind == DevSimKind::MultiDecoder)
                out << DevSimDecoderReport(st.decoder, "  ");
        }
        return out.str();
    }
    in >> index;
    // The index is checked before the command name, so an unknown command with a bad or missing
    // index answers "no such device" rather than "unknown command".
    if (!in || index < 0 || index >= sim.DeviceCount())
        return "error: no such device\n";
    bool on = false;
    bool ok = false;
    if (cmd == "alarm") {
        int code = 0;
        in >> code;
        std::string text;
        // The rest of the line is the alarm text. Only the one space that separates it from the
        // code is removed, so any other spaces in it are kept.
        std::getline(in, text);
        if (!text.empty() && text[0] == ' ')
            text.erase(0, 1);
        ok = in.eof() || in ? sim.RaiseAlarm(index, code, text) : false;
    } else if (cmd == "silent") {
        ok = onOff(on) && sim.SetSilent(index, on);
    } else if (cmd == "offline") {
        // The argument says whether to go offline, which is the opposite of SetOnline's flag:
        // "offline 0 on" calls SetOnline(0, false).
        ok = onOff(on) && sim.SetOnline(index, !on);
    } else if (cmd == "onvif-drop") {
        ok = onOff(on) && sim.SetOnvifDrop(index, on);
    } else if (cmd == "channel") {
        int ch = 0;
        in >> ch;
        ok = onOff(on) && sim.SetChannelState(index, ch, on);
    } else if (cmd == "onvif-event") {
        std::string what, v;
        int input = 0;
        in >> what;
        // An onvif-event that is neither "motion" nor "input" leaves ok false and answers "bad
        // command". The input number must not be negative.
        if (what == "motion") {
            ok = onOff(on) && sim.RaiseOnvifEvent(index, DevSimOnvifEvent::Motion, 0, on);
        } else if (what == "input") {
            in >> input >> v;
            ok = in && input >= 0 && (v == "high" || v == "low") &&
                 sim.RaiseOnvifEvent(index, DevSimOnvifEvent::Input, input, v == "high");
        }
    } else if (cmd == "ptz") {
        // The PTZ payloads received since the previous "ptz I", one a line, C-escaped.
        std::string out;
        // The lambda runs on the simulator's thread, so reading the new payloads and moving
        // ptzReported forward happen together. Each "ptz I" prints only what arrived since the
        // last one, and no "ok" line follows.
        sim.WithDevice(index, [&](DevSimDeviceState& st) {
            for (size_t i = st.ptzReported; i < st.ptzReceived.size(); ++i)
                out += EscapePtzPayload(st.ptzReceived[i]) + "\n";
            st.ptzReported = st.ptzReceived.size();
        });
        return out;
    } else if (cmd == "aux") {
        std::string out;
        // GetDevice returns a copy of the whole state; line breaks inside a text are replaced so
        // that each command stays on one line of the answer.
        for (const std::string& a : sim.GetDevice(index).auxReceived) {
            // One command a line: line breaks inside a text are shown as spaces.
            std::string line = a;
            for (char& ch : line)
                if (ch == '\n' || ch == '\r')
                    ch = ' ';
            out += line + "\n";
        }
        return out + "ok\n";
    } else if (cmd == "decoder") {
        // The decoder's last play list and each window's Url, frames and error.
        const DevSimDeviceState st = sim.GetDevice(index);
        // A decoder report exists only for the two decoder kinds; any other device gets an error
        // here.
        if (st.config.kind != DevSimKind::Decoder && st.config.kind != DevSimKind::MultiDecoder)
            return "error: not a decoder\n";
        return DevSimDecoderReport(st.decoder, "") + "ok\n";
    } else if (cmd == "reboot") {
        ok = sim.Reboot(index);
    } else if (cmd == "password") {
        std::string p;
        in >> p;
        // The password is a single word taken with >>, so it cannot contain spaces; an empty one
        // is refused before SetPassword is called.
        ok = !p.empty() && sim.SetPassword(index, p);
    } else if (cmd == "audio") {
        // The answer is the counters alone, with no "ok" line, as in the "ptz" command.
        const DevSimDeviceState st = sim.GetDevice(index);
        return "talk " + std::to_string(st.talkAudioBytes) + " broadcast " + std::to_string(st.broadcastAudioBytes) +
               " starts " + std::to_string(st.talkStarts) + " stops " + std::to_string(st.talkStops) + "\n";
    } else {
        return "error: unknown command\n";
    }
    // Commands that only call a setter fall through to here: the setter's result, or a failed
    // parse of the arguments, decides between "ok" and "bad command".
    return ok ? "ok\n" : "error: bad command\n";
}
