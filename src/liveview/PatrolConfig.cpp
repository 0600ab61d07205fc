/*
 * Reads and writes the patrol list in PatrolInfo.xml and handles the point names and checks the
 * patrol editor needs. LoadPatrolInfoFile measures every field before it fills the list, and
 * appends a decoder pane's stream to its name as ":MainStream" or ":SubStream". SavePatrolTarget
 * replaces one target in both the list and the file, splitting that suffix back into a StreamType
 * attribute. CheckPatrolPoint vets one editor row, and DecoderRowCells turns a decoder row into
 * the cells SavePatrolTarget takes.
 */
#include "liveview/PatrolConfig.h"

#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "app/XmlFieldTable.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/FileIo.h"
#include "platform/XmlFile.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// The default document: the declaration and an empty list, six tabs and three blanks before each
// tag, written as 2048 bytes padded with zero bytes.
const char kDefaultPatrolInfo[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n"
                                  "\t\t\t\t\t\t   <PatrolList>\n"
                                  "\t\t\t\t\t\t   </PatrolList>";
constexpr size_t kDefaultPatrolInfoSize = 2048;

// These are the file limits of a pane name and of StayTime or DispMode, derived from the struct
// fields; a rejected text reports size - 1 as its limit.
constexpr size_t kNameFileSize = FileSizeOfRoom(sizeof(PatrolConfigPoint::szDevName[0]));
constexpr size_t kShortFileSize = FileSizeOfRoom(sizeof(PatrolConfigPoint::szStayTime));

std::string Field(const char* p, size_t n) { return std::string(FieldText(p, n)); }

// Maps a zero-based pane to its element name: 0 gives "DevName1", 3 gives "DevName4".
std::string PaneElement(int k) { return "DevName" + std::to_string(k + 1); }

// A point of the file: its texts before the stream suffix, for the length check.
bool PointFits(const TiXmlElement* point, const std::string& where, TextOverLimit& over)
{
    // Only StayTime, DispMode and DevName elements are measured, and any other child passes. The
    // first over-long one fills over, e.g. "Patrol 2, Point 1, DevName3".
    for (const TiXmlElement* c = point->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string& name = c->ValueStr();
        size_t size = 0;
        if (name == "StayTime" || name == "DispMode")
            size = kShortFileSize;
        else if (name.rfind("DevName", 0) == 0)
            size = kNameFileSize;
        if (size && !FitsFileField(GetElementText(c), size)) {
            over.element = where + ", " + name;
            over.limit = size - 1;
            return false;
        }
    }
    return true;
}

} // namespace

// Monitor 0 or below with window 3 gives "Player-3", and monitor 2 with window 3 gives
// "PlayerEx2-3". Both contain "Player", which LoadPatrolInfoFile takes as a window target.
std::string PatrolTargetName(int nMonitor, int n)
{
    if (nMonitor <= 0)
        return "Player-" + std::to_string(n);
    return "PlayerEx" + std::to_string(nMonitor) + "-" + std::to_string(n);
}

int ParseStreamType(const char* szText, std::string* pName, int* pType)
{
    if (!szText || !pName || !pType)
        return -1;
    const char* colon = std::strrchr(szText, ':');
    if (!colon || colon == szText) {
        *pName = szText;
        *pType = 1;
        return -2;
    }
    const std::string after(colon + 1);
    if (after == "MainStream") {
        pName->assign(szText, static_cast<size_t>(colon - szText));
        *pType = 0;
    } else if (after == "SubStream") {
        pName->assign(szText, static_cast<size_t>(colon - szText));
        *pType = 1;
    } else {
        *pName = szText;
        *pType = 0;
    }
    return 0;
}

// A DevType 4 name is prefixed with the record's IP address, as "IP:name".
std::string PatrolPointName(const DevInfoRecord& dev)
{
    if (dev.DevType == 4)
        return Field(dev.IPAddr, sizeof dev.IPAddr) + ":" + Field(dev.DevName, sizeof dev.DevName);
    return Field(dev.DevName, sizeof dev.DevName);
}

// Relay names take the form "MAC:name", or "MAC:IP:name" for DevType 4, which ParsePatrolPoint
// splits back.
std::string PatrolPointName(const XrDeviceItem& item)
{
    const std::string mac = Field(item.szOwnerMac, sizeof item.szOwnerMac);
    const std::string name = Field(item.szDevName, sizeof item.szDevName);
    if (item.nDevType == 4)
        return mac + ":" + Field(item.szIPAddr, sizeof item.szIPAddr) + ":" + name;
    return mac + ":" + name;
}

// Accepts only the 17-character dashed form "00-1A-2B-3C-4D-5E": a dash at every third position
// and hex digits of either case elsewhere.
bool IsMacText(const std::string& text)
{
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2) {
            if (text[i] != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

PatrolPointParts ParsePatrolPoint(const char* szName)
{
    PatrolPointParts p;
    const std::string name = szName ? szName : "";
    const size_t last = name.rfind(':');
    if (last == std::string::npos) {
        p.strRight = name;
        return p;
    }
    const std::string left = name.substr(0, last);
    p.strRight = name.substr(last + 1);
    // Relay names begin with the owner MAC of their node, so a local channel whose name holds a
    // colon or a dash ("192.168.1.5:Channel-1", an NVR channel renamed without a dash) is never
    // taken for one.
    const size_t first = name.find(':');
    if (!IsMacText(name.substr(0, first))) {
        p.strRight = name;
        return p;
    }
    p.bRelay = true;
    const size_t inner = left.rfind(':');
    if (inner != std::string::npos && inner > 0) {
        p.strMac = left.substr(0, inner);
        p.strAddr = left.substr(inner + 1);
    } else {
        p.strMac = left;
    }
    const size_t dash = p.strRight.rfind('-');
    // The channel is the number after the last dash of the right part; with no dash, nChannel
    // keeps its default.
    if (dash != std::string::npos)
        p.nChannel = std::atoi(p.strRight.c_str() + dash + 1);
    return p;
}

// ---- the file ----

std::string PatrolInfoPath() { return ConfigFilePath("PatrolInfo.xml"); }

int LoadPatrolInfoFile(std::list<PatrolConfig>& lst)
{
    lst.clear();
    const std::string path = PatrolInfoPath();
    TiXmlDocument doc;
    if (LoadConfigFile(path, doc, kDefaultPatrolInfo, kDefaultPatrolInfoSize, kPlainFileMode) != ConfigLoad::Loaded)
        return -1;
    const TiXmlElement* root = doc.RootElement();
    if (!root)
        return 0;
    // A text longer than its field is never cut: the whole file is then left unused and as it is.
    int nPatrol = 0;
    // The first pass measures every patrol before any is read, so a refused file never leaves a
    // part-filled list; RefuseConfigFile gets the place, e.g. "Patrol 1, DecodeName", and the
    // limit.
    for (const TiXmlElement* e = root->FirstChildElement("Patrol"); e; e = e->NextSiblingElement("Patrol")) {
        ++nPatrol;
        const std::string where = "Patrol " + std::to_string(nPatrol);
        TextOverLimit over;
        const TiXmlElement* decode = e->FirstChildElement("DecodeName");
        if (decode && !FitsFileField(GetElementText(decode), kNameFileSize)) {
            RefuseConfigFile(path, {where + ", DecodeName", kNameFileSize - 1});
            return -1;
        }
        int nPoint = 0;
        for (const TiXmlElement* pt = e->FirstChildElement("Point"); pt; pt = pt->NextSiblingElement("Point")) {
            if (!PointFits(pt, where + ", Point " + std::to_string(++nPoint), over)) {
                RefuseConfigFile(path, over);
                return -1;
            }
        }
    }
    // In the second pass, unknown child elements are ignored, and a Patrol without DecodeName
    // still adds an entry.
    for (const TiXmlElement* e = root->FirstChildElement("Patrol"); e; e = e->NextSiblingElement("Patrol")) {
        PatrolConfig& cfg = lst.emplace_back();
        bool bWindow = false;
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (c->ValueStr() == "DecodeName") {
                CopyText(cfg.szDecodeName, GetElementText(c));
                // bWindow holds only for Point elements that come after the DecodeName, since it
                // is set when that element is met.
                bWindow = std::strstr(cfg.szDecodeName, "Player") != nullptr;
            } else if (c->ValueStr() == "Point") {
                PatrolConfigPoint& point = cfg.lstPoints.emplace_back();
                for (const TiXmlElement* f = c->FirstChildElement(); f; f = f->NextSiblingElement()) {
                    const std::string& n = f->ValueStr();
                    if (n == "DispMode") {
                        CopyText(point.szDispMode, GetElementText(f));
                    } else if (n == "StayTime") {
                        CopyText(point.szStayTime, GetElementText(f));
                    } else if (n.rfind("DevName", 0) == 0 && n.size() > 7) {
                        const int k = std::atoi(n.c_str() + 7);
                        // Only the exact names DevName1 to DevName<kPatrolPanes> are read;
                        // "DevName01" and "DevName0" are skipped.
                        if (k < 1 || k > kPatrolPanes || n != PaneElement(k - 1))
                            continue;
                        std::string text = GetElementText(f);
                        int stream = 0;
                        // A decoder pane carries its stream in the attribute; a window pane as it stands.
                        if (!bWindow && !text.empty() && f->QueryIntAttribute("StreamType", &stream) == TIXML_SUCCESS)
                            text += stream ? ":SubStream" : ":MainStream";
                        CopyText(point.szDevName[k - 1], text);
                    }
                }
            }
        }
    }
    return 0;
}

// Replaces the target strName in both lst and the file, and empty rows remove it. A row is [name,
// stay time] when nTab is 0, otherwise [layout code, stay time, pane 1, ...]; missing cells become
// empty.
int SavePatrolTarget(std::list<PatrolConfig>& lst, const std::string& strName, int nTab,
                     const std::vector<std::vector<std::string>>& rows)
{
    // Only the first entry of that name is removed, here and in the file.
    for (auto it = lst.begin(); it != lst.end(); ++it) {
        if (FieldText(it->szDecodeName) == strName) {
            lst.erase(it);
            break;
        }
    }
    const PatrolConfig* added = nullptr;
    if (!rows.empty()) {
        PatrolConfig& cfg = lst.emplace_back();
        CopyText(cfg.szDecodeName, strName);
        for (const auto& row : rows) {
            auto cell = [&row](size_t c) { return c < row.size() ? row[c] : std::string(); };
            PatrolConfigPoint& point = cfg.lstPoints.emplace_back();
            if (nTab == 0) {
                CopyText(point.szDevName[0], cell(0));
                CopyText(point.szStayTime, cell(1));
            } else {
                CopyText(point.szDispMode, cell(0));
                CopyText(point.szStayTime, cell(1));
                for (int k = 0; k < kPatrolPanes; ++k)
                    CopyText(point.szDevName[k], cell(static_cast<size_t>(k) + 2));
            }
        }
        added = &cfg;
    }
    // lst has already changed at this point, so a -1 from the file step leaves the list updated
    // but the file as it was.
    ConfigSave save(PatrolInfoPath());
    TiXmlDocument doc;
    TiXmlElement* root = save.Begin(doc);
    if (!root)
        return -1;
    bool bRemoved = false;
    for (TiXmlElement* e = root->FirstChildElement("Patrol"); e; e = e->NextSiblingElement("Patrol")) {
        if (GetElementText(e->FirstChildElement("DecodeName")) == strName) {
            root->RemoveChild(e);
            bRemoved = true;
            break;
        }
    }
    // An empty list for a target the file does not hold leaves the file as it is.
    if (!added && !bRemoved)
        return 0;
    if (added) {
        auto* patrol = new TiXmlElement("Patrol");
        AddTextElement(patrol, "DecodeName", save.Text("DecodeName", FieldText(added->szDecodeName), kNameFileSize));
        for (const PatrolConfigPoint& point : added->lstPoints) {
            auto* p = new TiXmlElement("Point");
            AddTextElement(p, "StayTime", save.Text("StayTime", FieldText(point.szStayTime), kShortFileSize));
            AddTextElement(p, "DispMode", save.Text("DispMode", FieldText(point.szDispMode), kShortFileSize));
            // Every pane element is written, empty ones too, and only a non-empty name gets
            // StreamType: "Cam:SubStream" is stored as "Cam" with 1, and a name without a known
            // suffix is stored whole with 0.
            for (int k = 0; k < kPatrolPanes; ++k) {
                std::string name;
                int type = 0;
                ParseStreamType(point.szDevName[k], &name, &type);
                TiXmlElement* pane = AddTextElement(p, PaneElement(k).c_str(),
                                                    save.Text(PaneElement(k).c_str(), name, kNameFileSize));
                if (!name.empty())
                    pane->SetAttribute("StreamType", type);
            }
            patrol->LinkEndChild(p);
        }
        root->LinkEndChild(patrol);
    }
    return save.Finish(doc, kPlainFileMode) ? 0 : -1;
}

// ---- the point editor's checks ----

const char* PatrolLayoutCode(int nPanes)
{
    // Gives the layout code for a pane count: 4 maps to "1", 9 and 16 to themselves, and anything
    // else to "0".
    switch (nPanes) {
    case 4: return "1";
    case 9: return "9";
    case 16: return "16";
    default: return "0";
    }
}

int PatrolPanesOfCode(const std::string& strCode)
{
    // Reverses PatrolLayoutCode, reading at most the first nine characters: "1" gives 4 and "16"
    // gives 16, while "0", other text or any other number gives one pane.
    switch (std::atoi(strCode.substr(0, 9).c_str())) {
    case 1: return 4;
    case 9: return 9;
    case 16: return 16;
    default: return 1;
    }
}

PatrolPointCheck CheckPatrolPoint(const PatrolPointInput& in, const std::list<PatrolConfig>& saved)
{
    PatrolPointCheck out;
    // The checks run in a fixed order and the first failure returns its message number; out comes
    // back as made when every check passes.
    if (in.strStayTime.empty()) {
        out.nMsg = 907;
        return out;
    }
    // atoi reads the leading digits, so "12s" passes while "abc" reads as 0 and fails the minimum
    // of 10.
    if (std::atoi(in.strStayTime.c_str()) < 10) {
        out.nMsg = 912;
        return out;
    }
    auto tooLong = [&out](UINT label, size_t fileSize) {
        out.nMsg = IDS_PATROL_TEXT_TOO_LONG;
        out.nFieldLabel = label;
        out.nLimit = fileSize - 1;
        return out;
    };
    if (!FitsFileField(in.strStayTime, kShortFileSize))
        return tooLong(903, kShortFileSize);
    // Device types 2 and 5 are checked pane by pane over the first 4, 9 or 16 panes, and any other
    // count means one pane.
    const bool bDecoder = in.nDevType == 2 || in.nDevType == 5;
    if (bDecoder) {
        const int count = in.nPanes == 4 || in.nPanes == 9 || in.nPanes == 16 ? in.nPanes : 1;
        bool any = false;
        for (int k = 0; k < count; ++k)
            any = any || !in.strPane[static_cast<size_t>(k)].empty();
        if (!any) {
            out.nMsg = 908;
            return out;
        }
        // The first repeated non-empty name is returned in strDuplicate; empty panes may repeat.
        for (int a = 0; a < count; ++a) {
            const std::string& x = in.strPane[static_cast<size_t>(a)];
            if (x.empty())
                continue;
            for (int b = a + 1; b < count; ++b) {
                if (x == in.strPane[static_cast<size_t>(b)]) {
                    out.nMsg = 1467;
                    out.strDuplicate = x;
                    return out;
                }
            }
        }
        for (int k = 0; k < count; ++k)
            if (!FitsFileField(in.strPane[static_cast<size_t>(k)], kNameFileSize))
                return tooLong(1448 + static_cast<UINT>(k), kNameFileSize);
        return out;
    }
    const std::string& name = in.strPane[0];
    if (name.empty()) {
        out.nMsg = 908;
        return out;
    }
    if (!FitsFileField(name, kNameFileSize))
        return tooLong(1448, kNameFileSize);
    // A single-pane name already used by a saved point with an empty DispMode, in any target, is
    // refused, unless a modified row keeps its own name.
    if (!in.bModify || name != in.strRowName) {
        for (const PatrolConfig& cfg : saved)
            for (const PatrolConfigPoint& point : cfg.lstPoints)
                if (point.szDispMode[0] == 0 && FieldText(point.szDevName[0]) == name) {
                    out.nMsg = 893;
                    return out;
                }
    }
    return out;
}

std::vector<std::string> DecoderRowCells(const PatrolPointInput& in)
{
    // The cells follow SavePatrolTarget's row layout: layout code, stay time, then one cell per
    // pane, left empty beyond the layout or when the pane is empty.
    std::vector<std::string> cells(2 + kPatrolPanes);
    const int count = in.nPanes == 4 || in.nPanes == 9 || in.nPanes == 16 ? in.nPanes : 1;
    cells[0] = PatrolLayoutCode(count);
    for (int k = 0; k < count; ++k) {
        const std::string& name = in.strPane[static_cast<size_t>(k)];
        if (name.empty())
            continue;
        // Sixteen panes are always sub streams, as are a plain decoder's four.
        const bool sub = count == 16 || (count == 4 && in.nDevType == 2) || (k < 9 && in.nStream[static_cast<size_t>(k)] == 1);
        // Panes below the tenth otherwise follow nStream: nine panes with nStream[3] set to 1 make
        // pane 4 "Cam:SubStream" and the others main streams.
        cells[static_cast<size_t>(k) + 2] = name + (sub ? ":SubStream" : ":MainStream");
    }
    cells[1] = in.strStayTime;
    return cells;
}
