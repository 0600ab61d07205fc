// Record files that the recorder could not finish (the program was killed, crashed, or the power
// went): the recorder writes the sizes and the index only when it closes a file, so such a file
// still has a RIFF size and a movie-list size of 0 and no index, but its chunks up to the last
// whole one are good. The readers present it as the recorder would have closed it after that
// chunk: the sizes filled in and an index built from the movie data, key frames found in the
// pictures themselves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct AviRecoveredView {
    uint32_t nDataStart = 0;             // position of the movie list's type ("movi")
    uint32_t nDataEnd = 0;               // end of the last whole chunk
    std::vector<unsigned char> header;   // bytes [0, nDataStart + 4) with the sizes filled in
    std::vector<unsigned char> index;    // the "idx1" chunk that follows nDataEnd
    int nVideoFrames = 0;
    uint64_t Size() const { return uint64_t(nDataEnd) + index.size(); }
    // Reads `n` bytes at `pos` of the view; false beyond its end or on a read error.
    bool Read(FILE* f, uint64_t pos, void* buf, size_t n) const;
};

// True when the file was left unfinished by the recorder (both sizes 0); then `view` is filled
// when at least one whole video chunk is there.
bool IsUnfinishedAvi(FILE* f);
bool RecoverAvi(FILE* f, AviRecoveredView& view);
