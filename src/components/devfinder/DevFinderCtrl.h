// The device search control: finds devices on the local network in the background over the QV
// device search protocol (docs/protocols/device-search.md), hands out one 4,124-byte SearchRecord
// per device, changes a device's network settings or resets it, and reports the workstation's own
// network and a free address. Every operation may be called from the user-interface thread or a
// worker; several objects may search at once.
#pragma once

#include "app/DevInfoRecord.h"

#include <memory>
#include <string>
#include <vector>

// Dispatch ids of the operations, kept so that logs and tests can name a call.
enum DeviceSearchDispId {
    DISPID_DeviceSearchStart = 1,
    DISPID_DeviceSearchStop = 2,
    DISPID_DeviceSearchGetCount = 4,
    DISPID_DeviceSearchGetRecord = 5,
    DISPID_DeviceSearchSetNetwork = 6,
    DISPID_DeviceSearchGetLocalNetwork = 9,
    DISPID_DeviceSearchGetFreeIp = 10,
    DISPID_DeviceSearchFactoryReset = 12,
};

// The model texts that classify a found device, one table for QV and Pravex (the devices and the
// simulator report exactly these).
constexpr const char* kModelEncoder = "QV-DVS4";          // the maker's four-channel encoder (DVS)
constexpr const char* kModelDecoder = "QV-DEC";           // the maker's decoder
constexpr const char* kModelMultiDecoder = "QV-DEC-MW";   // the maker's multi-window decoder
constexpr const char* kModelNvr = "NVR";                  // exact: an NVR (KmdNvr 0)
constexpr const char* kModelKmdNvrMark = "NVR-";          // contained: an NVR of the own protocol (KmdNvr 1)

// DevType of a model text (0 DVS, 1 IPC, 2 decoder, 4 NVR, 5 multi-window decoder); *kmdNvr (when
// given) receives 1 for a model that contains "NVR-", else 0. Rows are tried top to bottom.
int ClassifySearchModel(const char* model, int* kmdNvr);

// Settings of the search (program-wide; an object takes them when it starts searching).
struct DevFinderSettings {
    // Where requests go: "" broadcasts on every IPv4 interface that can broadcast; otherwise a
    // comma-separated list of addresses (broadcast or unicast), e.g. "127.255.255.255" for the
    // simulator on loopback. The environment variable QV_DEVSEARCH_TARGET overrides "".
    std::string strTarget;
    int nPort = 8097;               // the devices' search port
    int nResendMs = 1000;           // a search repeats its request this often
    int nAnswerTimeoutMs = 1500;    // a network change or reset waits this long per attempt
    // Devices never tell their password: a found device's record carries this default login
    // password (the deployment's DefaultDevPassword), and its network is changed with it.
    std::string strDefaultPassword;
};
void SetDevFinderSettings(const DevFinderSettings& settings);
DevFinderSettings GetDevFinderSettings();

class CDevFinderCtrl {
public:
    CDevFinderCtrl();
    ~CDevFinderCtrl();   // stops a running search
    CDevFinderCtrl(const CDevFinderCtrl&) = delete;
    CDevFinderCtrl& operator=(const CDevFinderCtrl&) = delete;

    int DeviceSearchStart();   // a new search with an empty result list; 0 started
    int DeviceSearchStop();
    int DeviceSearchGetCount();
    // 0 when the buffer (size 4124) holds result `index`; -1 otherwise.
    int DeviceSearchGetRecord(int index, void* buffer, int size);
    // The device named by the record's MAC (else its serial, else result `index`) takes the
    // record's address, mask, gateway, DNS and DHCP fields. 0 applied; 1 no such device; 2 the
    // device refused (wrong password); 3 no answer; -1 bad arguments.
    int DeviceSearchSetNetwork(int index, const void* record, int size);
    // Restores the device's factory settings; results as DeviceSearchSetNetwork.
    int DeviceSearchFactoryReset(int index, const void* record, int size);
    // The workstation's address (0), mask (1), gateway (2), DNS1 (3), DNS2 (4) of its first
    // IPv4 interface that is up and not loopback; "" when unknown.
    std::string DeviceSearchGetLocalNetwork(unsigned int which);
    // A free address of that interface's /24 network (no answer to ping), never the same twice
    // for one object; "" when none.
    std::string DeviceSearchGetFreeIp();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
