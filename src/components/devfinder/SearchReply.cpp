/*
 * Decodes one device's search answer: a nonce, four texts, five 32-bit numbers and six more texts,
 * read in that fixed order, each text turned into valid UTF-8. It then copies them into the
 * reply's SearchRecord and puts the configured default password in place of a device password.
 */
#include "components/devfinder/SearchReply.h"

#include "platform/Text.h"

#include <cstring>

using namespace qvdp;

bool ParseSearchReply(const std::string& payload, const std::string& defaultPassword, SearchReply& out)
{
    Reader r(payload.data(), payload.size());
    SearchRecord& rec = out.record;
    // Zeroed first, so any record field not copied below stays 0, even when the parse fails
    // halfway.
    std::memset(&rec, 0, sizeof rec);
    r.Raw(out.nonce, kNonceSize);
    // Texts of the protocol are UTF-8: bytes that are not become U+FFFD here, at the border.
    auto text = [&r](size_t maxLen) { return ToValidUtf8(r.StrView(maxLen)); };
    std::string serial = text(256), model = text(256), user = text(256), mac = text(256);
    uint32_t auth = r.U32(), video = r.U32(), cmd = r.U32(), web = r.U32(), dhcp = r.U32();
    std::string ip = text(256), mask = text(256), gw = text(256), dns1 = text(256), dns2 = text(256), status = text(1024);
    // A payload is refused when bytes are left after the last text, or when the MAC or address is
    // empty, because a found device is later named by its MAC and reached at its address.
    if (!r.AtEnd() || mac.empty() || ip.empty())
        return false;
    CopyText(rec.szSerialNo, serial);
    CopyText(rec.szModel, model);
    CopyText(rec.szUserName, user);
    CopyText(rec.szPassword, defaultPassword);
    CopyText(rec.szStatus, status);
    rec.nAuth = static_cast<int>(auth);
    rec.nVideoPort = static_cast<int>(video);
    rec.nCmdPort = static_cast<int>(cmd);
    rec.nWebPort = static_cast<int>(web);
    CopyText(rec.szMACAddr, mac);
    rec.nDHCP = static_cast<int>(dhcp);
    CopyText(rec.szIPAddr, ip);
    CopyText(rec.szNetMask, mask);
    CopyText(rec.szGateWay, gw);
    CopyText(rec.szDNS1, dns1);
    CopyText(rec.szDNS2, dns2);
    // The MAC and serial are also kept as whole strings outside the fixed-size record.
    out.mac = mac;
    out.serial = serial;
    return true;
}
