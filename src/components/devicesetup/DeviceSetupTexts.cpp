/*
 * Maps a language name to a row of a text table and looks up the screens' texts by row and text
 * id. DeviceSetupLanguageOf turns a name into a row number, and DeviceSetupTextOf takes that
 * number as its first argument to pick the row.
 */
#include "components/devicesetup/DeviceSetupTexts.h"

#include <cstring>

namespace {

// One row per language, in the order of the numbers DeviceSetupLanguageOf returns, and one column
// per DeviceSetupText value in enum order. A text added to the enum needs an entry at the same
// place in every row. Entries holding %s or %d are format strings that the caller fills in.
const char* const kTexts[4][DST_COUNT] = {
    {"NVR configuration", "Device configuration", "Main stream", "Sub stream", "Resolution", "Frame rate (fps)",
     "Bit rate (kbit/s)", "Picture title", "Time zone", "Command port", "Video port", "Web port", "Refresh", "Save",
     "Connecting to the device...", "Reading the settings...", "Settings read from the device.", "Saving...",
     "Settings saved on the device.", "The device refused the settings (%s).", "The device refused the login.",
     "The device cannot be reached.", "The device is not logged in: log it in from the device list first.",
     "A cloud device (p2p://) cannot be reached from this workstation.",
     "The picture title is too long (at most %d bytes).", "The device's answer could not be read.",
     "The device did not answer."},
    {"NVR配置", "设备配置", "主码流", "子码流", "分辨率", "帧率(帧/秒)", "码率(kbit/s)", "画面标题", "时区", "命令端口",
     "视频端口", "网页端口", "刷新", "保存", "正在连接设备...", "正在读取参数...", "已从设备读取参数。", "正在保存...",
     "参数已保存到设备。", "设备拒绝了参数(%s)。", "设备拒绝登录。", "无法连接设备。", "设备未登录:请先在设备列表中登录。",
     "云设备(p2p://)无法从本机连接。", "画面标题太长(最多%d字节)。", "无法读取设备的应答。", "设备没有应答。"},
    {"NVR配置", "設備配置", "主碼流", "子碼流", "解析度", "幀率(幀/秒)", "碼率(kbit/s)", "畫面標題", "時區", "命令埠",
     "視訊埠", "網頁埠", "重新整理", "儲存", "正在連線設備...", "正在讀取參數...", "已從設備讀取參數。", "正在儲存...",
     "參數已儲存到設備。", "設備拒絕了參數(%s)。", "設備拒絕登入。", "無法連線設備。", "設備未登入:請先在設備清單中登入。",
     "雲端設備(p2p://)無法從本機連線。", "畫面標題太長(最多%d位元組)。", "無法讀取設備的回應。", "設備沒有回應。"},
    {"Настройка NVR", "Настройка устройства", "Основной поток", "Дополнительный поток", "Разрешение",
     "Частота кадров (к/с)", "Битрейт (кбит/с)", "Заголовок изображения", "Часовой пояс", "Порт команд", "Порт видео",
     "Веб-порт", "Обновить", "Сохранить", "Подключение к устройству...", "Чтение параметров...",
     "Параметры прочитаны с устройства.", "Сохранение...", "Параметры сохранены на устройстве.",
     "Устройство отклонило параметры (%s).", "Устройство отклонило вход.", "Устройство недоступно.",
     "Устройство не подключено: сначала подключите его в списке устройств.",
     "Облачное устройство (p2p://) недоступно с этого компьютера.",
     "Заголовок изображения слишком длинный (не более %d байт).", "Ответ устройства не удалось прочитать.",
     "Устройство не ответило."},
};

} // namespace

int DeviceSetupLanguageOf(const char* szLanguage)
{
    // A null name gives row 0, the same as any name not matched below. Matching is exact and
    // case-sensitive, so "ZH-CN" also gives 0.
    if (!szLanguage)
        return 0;
    if (std::strcmp(szLanguage, "zh-cn") == 0)
        return 1;
    if (std::strcmp(szLanguage, "zh-tw") == 0)
        return 2;
    if (std::strcmp(szLanguage, "rs") == 0)
        return 3;
    return 0;
}

const char* DeviceSetupTextOf(int nLanguage, DeviceSetupText id)
{
    // Out-of-range numbers fall back to row 0 instead of failing, so 7 or -1 gives the first row's
    // text.
    if (nLanguage < 0 || nLanguage > 3)
        nLanguage = 0;
    // An id outside the enum gives an empty string, never null, so callers can pass the result
    // straight on.
    if (id < 0 || id >= DST_COUNT)
        return "";
    return kTexts[nLanguage][id];
}
