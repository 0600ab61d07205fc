/*
 * Holds the process's one alarm sound. AlarmSound returns the sink given to SetAlarmSoundSink, or
 * else a static Qt sound-effect sink that creates its player on the first Play. That player loops
 * whatever source it was last given. AlarmSoundSource builds the path a caller passes to Play: the
 * program folder's WAV file when one exists, else a built-in resource URL. It registers the
 * compiled-in resources once, on its first call.
 */
#include "alarms/AlarmSound.h"

#include "app/Log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>
#include <cstdio>

namespace {

class CSoundEffectSink : public IAlarmSoundSink {
public:
    void Play(const std::string& path) override
    {
        if (!m_pEffect) {
            // The application owns the effect, so that it goes before the application does.
            m_pEffect = new QSoundEffect(QCoreApplication::instance());
            m_pEffect->setLoopCount(QSoundEffect::Infinite);
        }
        const QString text = QString::fromUtf8(path.c_str());
        const QUrl url = text.startsWith(QLatin1String("qrc:")) ? QUrl(text) : QUrl::fromLocalFile(text);
        // The source changes only when the URL differs, so repeating the same file keeps the
        // loaded sound.
        if (m_pEffect->source() != url) {
            m_pEffect->stop();
            m_pEffect->setSource(url);
        }
        // Each play starts the sound from its beginning, as a new PlaySound does.
        m_pEffect->stop();
        m_pEffect->play();
    }
    void Stop() override
    {
        if (m_pEffect)
            m_pEffect->stop();
    }

private:
    // QPointer turns null if the application deletes the effect first; Play then creates a new
    // one.
    QPointer<QSoundEffect> m_pEffect;
};

IAlarmSoundSink* g_pSink = nullptr;

} // namespace

static void InitSoundResources() { Q_INIT_RESOURCE(alarm_sounds); }

IAlarmSoundSink& AlarmSound()
{
    if (g_pSink)
        return *g_pSink;
    static CSoundEffectSink real;
    return real;
}

void SetAlarmSoundSink(IAlarmSoundSink* pSink) { g_pSink = pSink; }

std::string AlarmSoundSource(const char* szAppPath, int nFileNo)
{
    // A function-local static is initialised only once, so the resources are registered on the
    // first lookup, before any qrc URL is built.
    static const bool once = (InitSoundResources(), true);
    (void)once;
    char name[32];
    std::snprintf(name, sizeof name, "Alarm%d.wav", nFileNo);
    const std::string file = std::string(szAppPath ? szAppPath : "") + name;
    // For example, with szAppPath "/opt/app/" and nFileNo 2, this looks for "/opt/app/Alarm2.wav"
    // and otherwise returns "qrc:/qv/sounds/Alarm2.wav".
    if (QFileInfo(QString::fromUtf8(file.c_str())).isFile())
        return file;
    return std::string("qrc:/qv/sounds/") + name;
}
