// Reading one device's answer to the search (a SEARCH_REPLY payload) into a SearchRecord.
#pragma once

#include "app/DevInfoRecord.h"
#include "components/devlink/DevProtocol.h"

#include <string>

struct SearchReply {
    SearchRecord record;
    std::string mac;
    std::string serial;
    unsigned char nonce[qvdp::kNonceSize];
};

// False when the payload is malformed (fields past its end, bytes left over, no MAC or
// address). The record's password is `defaultPassword`: devices never send theirs.
bool ParseSearchReply(const std::string& payload, const std::string& defaultPassword, SearchReply& out);
