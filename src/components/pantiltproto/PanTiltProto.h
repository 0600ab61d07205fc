// The PTZ protocol library (libpantiltproto.so): turns a PTZ action of the panel, its pages or the
// relay into one frame of a serial PTZ protocol (Pelco-D or Pelco-P) for the camera's PTZ address.
// The frame travels as a "trans" command text that carries its bytes in lower-case hexadecimal,
// so a zero byte of the frame never ends the command. The client loads the library at run time;
// this header gives the exports' names and types to the loader and to the library itself.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Room of the output buffer every caller passes (zero-filled by the caller).
#define PTZ_PROTOCOL_OUT_SIZE 256

// Writes the command text of `szAction` for the camera `nPtzAddr` (1 to 255) into `pOut`; `a` and
// `b` are the action's two values (speeds 1 to 10 for movements, a preset or scan number for the
// others). Returns the length of the text, or -1 when nothing was written: an unknown action, a
// value out of its range or an address outside 1 to 255 leave the buffer as it was.
typedef int (*PtzGetProtocolDataFn)(int nPtzAddr, const char* szAction, int a, int b, char* pOut);
// Chooses the protocol of later frames: "PELCO-D" (also for null or an empty text) or "PELCO-P",
// in any case. 0, or -1 for any other name (Pelco-D is kept then).
typedef int (*PtzSetProtocolNameFn)(const char* szName);

int GetPtzProtocolData(int nPtzAddr, const char* szAction, int a, int b, char* pOut);
int SetPtzProtocolName(const char* szName);

#ifdef __cplusplus
}
#endif

// The library's file name, the two exports' symbol names and the protocol names.
#define PTZ_PROTOCOL_LIBRARY_FILE "libpantiltproto.so"
#define PTZ_PROTOCOL_DATA_SYMBOL "GetPtzProtocolData"
#define PTZ_PROTOCOL_NAME_SYMBOL "SetPtzProtocolName"
#define PTZ_PROTOCOL_PELCO_D "PELCO-D"
#define PTZ_PROTOCOL_PELCO_P "PELCO-P"
