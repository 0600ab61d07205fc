// The decoder of a simulated decoder device (kind decoder or mwdecoder): it takes the play lists
// the client sends with command 5001, pulls every entry's RTSP stream with FFmpeg (never the
// client's own puller, so the peer stays independent) and counts its frames per window, steps
// through the scheme entries by their PlayTime, and stops on command 5002. A text that is not a
// play list is counted and ignored; what played before goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One window of the decoder: the play entry it shows.
struct DevSimDecoderWindow {
    int index = 0;            // the entry's PlayIndex (1 to 16), 0 when it has none
    std::string url;          // the entry's Url (the login travels apart from it)
    std::string user;         // the entry's Username
    bool overTcp = false;     // RtspOverTcp="1"
    int64_t frames = 0;       // video frames received since the scheme entry started
    std::string error;        // the last failure of the pull, "" while it plays
};

// What the decoder got and plays.
struct DevSimDecoderState {
    int lists = 0;            // play lists received (5001), malformed ones included
    int malformed = 0;        // of those, texts that were not a play list
    int stops = 0;            // stops received (5002)
    std::string lastList;     // the last play list taken, as received
    int schemes = 0;          // scheme entries of that list
    int scheme = -1;          // the scheme entry playing (from 0); -1 while stopped
    int schemeStarts = 0;     // scheme entries started since the last list was taken
    std::string schemeMode;   // SchemeMode and PlayTime of the entry playing
    std::string playTime;
    std::vector<DevSimDecoderWindow> windows;   // the entry playing, in list order
};

class CDevSimDecoder {
public:
    CDevSimDecoder();
    ~CDevSimDecoder();   // stops every pull
    CDevSimDecoder(const CDevSimDecoder&) = delete;
    CDevSimDecoder& operator=(const CDevSimDecoder&) = delete;

    // A 5001 text: true when it was a play list (it then replaces what plays), false when it was
    // counted as malformed. Returns at once; the pulls start on the decoder's own threads.
    bool PlayList(const std::string& text);
    // 5002: every pull stops; the last list is kept for the report.
    void Stop();
    DevSimDecoderState State() const;
    // How long one second of PlayTime lasts (tests shorten it); 1000 by default.
    void SetSecondMs(int ms);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// The decoder's part of the control commands "list" and "decoder I": counts, the scheme entry
// playing, the last list and one line per window (Url, frames, error), each line with `indent`.
std::string DevSimDecoderReport(const DevSimDecoderState& st, const std::string& indent);
