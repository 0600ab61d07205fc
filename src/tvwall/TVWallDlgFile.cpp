// "Config/TVWall.xml": the grid counts and the monitors with the names of their camera and decoder.
#include "tvwall/TVWallDlg.h"

#include "app/DevInfoRecord.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "app/Log.h"
#include "app/XmlFieldTable.h"
#include "platform/StringTable.h"
#include "platform/XmlFile.h"
#include "ui/ResMsgDlg.h"

#include <cerrno>
#include <cstring>

// This is the text written when the file is missing or damaged. Its empty MonitorList means a wall
// loaded from it has no monitors.
const char kDefaultTVWallXml[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<TVWallInfo>\n\t<TVWallX>10</TVWallX>\n\t<TVWallY>10</TVWallY>\n"
    "\t<MonitorList>\n\t</MonitorList>\n</TVWallInfo>";

namespace {

// These are the permission bits given to the file when it is created or rewritten: owner read and
// write, everyone else read.
constexpr int kTVWallFileMode = 0644;

// A grid count of the file: decimal digits (blanks around them allowed) from 1 to 20; anything
// else is the default, so no count can divide by zero.
int ReadGridCount(const TiXmlElement* e, const char* name)
{
    const std::string text = GetElementText(e);
    const size_t b = text.find_first_not_of(" \t\r\n");
    const size_t end = text.find_last_not_of(" \t\r\n");
    // b is npos for an empty or all-blank text. The check end - b < 3 allows at most three
    // characters, so n cannot overflow. For example, " 12 " gives b = 1 and end = 2, which reads
    // 12.
    bool digits = b != std::string::npos && end - b < 3;
    int n = 0;
    // Any non-digit rejects the whole text, so "1a" and "-5" fall to the default rather than being
    // read in part.
    for (size_t i = b; digits && i <= end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            digits = false;
        else
            n = n * 10 + (text[i] - '0');
    }
    // A count of zero, such as "0" or "000", fails the minimum check here.
    if (!digits || n < kTVWallMinLines || n > kTVWallMaxLines) {
        WriteLog(3, "CTVWallDlg::LoadTVWallInfo(): %s \"%s\" is not a count from %d to %d; %d is used", name,
                 text.c_str(), kTVWallMinLines, kTVWallMaxLines, kTVWallDefaultLines);
        return kTVWallDefaultLines;
    }
    return n;
}

// The first record of the device list with that name; none for an empty text.
DevInfoRecord* FindByName(const char* szName)
{
    // A null or empty name matches nothing, even a record whose DevName is empty.
    if (!szName || !*szName)
        return nullptr;
    // The address of the record in the list is returned, not a copy of it.
    for (DevInfoRecord& r : g_lstDevInfo)
        if (std::strcmp(r.DevName, szName) == 0)
            return &r;
    return nullptr;
}

} // namespace

std::string TVWallFilePath() { return ConfigFilePath("TVWall.xml"); }

// The grid and the monitor list are reset before reading, so a failed or partial load leaves the
// default wall rather than the previous one.
void CTVWallDlg::LoadTVWallInfo()
{
    m_nTVWallX = kTVWallDefaultLines;
    m_nTVWallY = kTVWallDefaultLines;
    m_lstMonitor.clear();
    const std::string path = TVWallFilePath();
    TiXmlDocument doc;
    if (LoadConfigFile(path, doc, kDefaultTVWallXml, kDefaultTVWallSize, kTVWallFileMode) != ConfigLoad::Loaded)
        return;   // the default's values: 10 rows, 10 columns, no monitors
    const TiXmlElement* root = doc.RootElement();
    if (!root)
        return;
    // Unknown elements are skipped. If TVWallX or TVWallY appears twice, the last one wins.
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const std::string& name = e->ValueStr();
        if (name == "TVWallX") {
            m_nTVWallX = ReadGridCount(e, "TVWallX");
        } else if (name == "TVWallY") {
            m_nTVWallY = ReadGridCount(e, "TVWallY");
        } else if (name == "MonitorList") {
            // Only Monitor children are read. Each one becomes an entry in file order, even when
            // nIndex values repeat.
            for (const TiXmlElement* me = e->FirstChildElement("Monitor"); me; me = me->NextSiblingElement("Monitor")) {
                TVWallMonitor m;
                // Fields missing from a Monitor keep the struct's zero defaults. A device name
                // that no record has leaves pCamera or pDecoder null.
                for (const TiXmlElement* f = me->FirstChildElement(); f; f = f->NextSiblingElement()) {
                    const std::string& n = f->ValueStr();
                    const char* text = GetElementText(f);
                    if (n == "nIndex") m.nIndex = XmlAtoi(text);
                    else if (n == "nBegin") m.nBegin = XmlAtoi(text);
                    else if (n == "nEnd") m.nEnd = XmlAtoi(text);
                    else if (n == "ptBx") m.ptBx = XmlAtoi(text);
                    else if (n == "ptBy") m.ptBy = XmlAtoi(text);
                    else if (n == "ptEx") m.ptEx = XmlAtoi(text);
                    else if (n == "ptEy") m.ptEy = XmlAtoi(text);
                    else if (n == "Status") m.Status = XmlAtoi(text);
                    else if (n == "DevName") m.pCamera = FindByName(text);
                    else if (n == "DecName") m.pDecoder = FindByName(text);
                }
                m_lstMonitor.push_back(m);
            }
        }
    }
    WriteLog(6, "CTVWallDlg::LoadTVWallInfo(): %d rows, %d columns, %d monitors", m_nTVWallX, m_nTVWallY,
             static_cast<int>(m_lstMonitor.size()));
}

// Rewrites the file from the wall in memory. The current document is read so that elements other
// than the counts and the list survive. Returns false and writes nothing if the file was refused
// at start or cannot be read.
bool CTVWallDlg::SaveTVWallInfo()
{
    const std::string path = TVWallFilePath();
    if (IsConfigFileRefused(path)) {
        WriteLog(3, "Failed to save file, %s: it could not be loaded at start and is left as it is", path.c_str());
        return false;
    }
    TiXmlDocument doc;
    int err = 0;
    XmlFileState state = ReadXmlFile(path, doc, &err);
    if (state == XmlFileState::Unreadable) {
        WriteLog(3, "Failed to save file, %s: %s. It is left as it is.", path.c_str(), strerror(err));
        return false;
    }
    if (state != XmlFileState::Loaded) {
        // Gone or damaged since the start: a damaged file is kept beside it, and the wall is
        // written into a new default document, so no change is lost without a word.
        std::string kept;
        if (!WriteDefaultXmlFile(path, kDefaultTVWallXml, kDefaultTVWallSize, kTVWallFileMode, &kept)) {
            WriteLog(3, "Failed to save file, %s: the default document could not be written: %s", path.c_str(),
                     strerror(errno));
            return false;
        }
        WriteLog(3, "CTVWallDlg::SaveTVWallInfo(): %s was %s%s; the wall is written anew", path.c_str(),
                 state == XmlFileState::Missing ? "missing" : "not well-formed XML",
                 kept.empty() ? "" : (", kept as " + kept).c_str());
        // The document is reset so nothing from the failed parse remains before the new default is
        // read back.
        doc = TiXmlDocument();
        if (ReadXmlFile(path, doc, &err) != XmlFileState::Loaded) {
            WriteLog(3, "Failed to load file, %s", path.c_str());
            return false;
        }
    }
    TiXmlElement* root = doc.RootElement();
    if (!root)
        return false;
    ConfigSave save(path);
    // The old list is dropped whole and rebuilt, so monitors deleted from the wall vanish from the
    // file.
    if (TiXmlElement* list = root->FirstChildElement("MonitorList"))
        root->RemoveChild(list);
    // Only TVWallX and TVWallY elements already present are updated; if the file lacks one, none
    // is added.
    for (TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const std::string& name = e->ValueStr();
        if (name != "TVWallX" && name != "TVWallY")
            continue;
        e->Clear();
        e->LinkEndChild(new TiXmlText(std::to_string(name == "TVWallX" ? m_nTVWallX : m_nTVWallY)));
    }
    // An empty wall writes no MonitorList element at all.
    if (!m_lstMonitor.empty()) {
        auto* list = new TiXmlElement("MonitorList");
        root->LinkEndChild(list);
        for (const TVWallMonitor& m : m_lstMonitor) {
            auto* me = new TiXmlElement("Monitor");
            list->LinkEndChild(me);
            AddIntElement(me, "nIndex", m.nIndex);
            AddIntElement(me, "nBegin", m.nBegin);
            AddIntElement(me, "nEnd", m.nEnd);
            AddIntElement(me, "ptBx", m.ptBx);
            AddIntElement(me, "ptBy", m.ptBy);
            AddIntElement(me, "ptEx", m.ptEx);
            AddIntElement(me, "ptEy", m.ptEy);
            AddIntElement(me, "Status", m.Status);
            // A missing camera or decoder is written as an empty name, which FindByName turns back
            // into null on the next load.
            AddTextElement(me, "DevName", save.Text("DevName", m.pCamera ? m.pCamera->DevName : ""));
            AddTextElement(me, "DecName", save.Text("DecName", m.pDecoder ? m.pDecoder->DevName : ""));
        }
    }
    return save.Finish(doc, kTVWallFileMode);
}

void CTVWallDlg::SaveTVWallInfoOrTell()
{
    // On failure nothing in memory is rolled back; the message box is the only report, and it is
    // shown only when one exists.
    if (SaveTVWallInfo())
        return;
    // The change stays on the wall; the operator learns that it is not in the file.
    if (m_pMsgDlg)
        m_pMsgDlg->ShowMsg(LoadStringW(IDS_CONFIG_SAVE_FAILED).arg(QString::fromStdString(TVWallFilePath())), RESMSG_NOTICE);
}
