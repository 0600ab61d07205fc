#include "ui/SkinImage.h"

#include "platform/AppFolder.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <atomic>
#include <mutex>

static void InitImageResources() { Q_INIT_RESOURCE(qv_images); }

namespace {

bool IsSvg(const QString& resolved) { return resolved.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive); }

void EnsureResources()
{
    static const bool once = (InitImageResources(), true);
    (void)once;
}

// One lock covers what is kept of the pictures (and every use of a kept renderer). Kept to the end
// of the process (never destroyed after the application object).
std::mutex g_mtx;

// What was last learnt of a file, and when (program clock).
struct FileStamp {
    bool known = false;
    bool isFile = false;
    qint64 mtimeMs = 0;
    qint64 size = 0;
    uint64_t checkedMs = 0;
};
QHash<QString, FileStamp>& g_stamps = *new QHash<QString, FileStamp>;
std::atomic<uint64_t> g_fileChecks{0};

// The file's stamp, looked up again when older than maxAgeMs (0: always). Under g_mtx.
const FileStamp& StampLocked(const QString& path, int maxAgeMs)
{
    FileStamp& st = g_stamps[path];
    const uint64_t now = Clock::NowMs();
    if (!st.known || maxAgeMs <= 0 || now < st.checkedMs || now - st.checkedMs >= uint64_t(maxAgeMs)) {
        const QFileInfo fi(path);
        ++g_fileChecks;
        st.isFile = fi.isFile();
        st.mtimeMs = st.isFile ? fi.lastModified().toMSecsSinceEpoch() : 0;
        st.size = st.isFile ? fi.size() : 0;
        st.checkedMs = now;
        st.known = true;
    }
    return st;
}

// What identifies the content of a resolved picture: a built-in one never changes; a file counts
// as changed when its time or size does. Under g_mtx.
QString ContentKeyLocked(const QString& resolved, int maxAgeMs)
{
    if (resolved.startsWith(QLatin1Char(':')))
        return resolved;
    const FileStamp& st = StampLocked(resolved, maxAgeMs);
    return resolved + QLatin1Char('|') + QString::number(st.mtimeMs) + QLatin1Char('|') + QString::number(st.size);
}

// A parsed SVG is kept per picture: buttons load their pictures again on every state change and
// backgrounds are drawn on every paint, and parsing the file each time costs the user-interface
// thread milliseconds. A changed file replaces the kept renderer.
struct SvgEntry {
    QString key;
    QSvgRenderer* renderer = nullptr;
};
QHash<QString, SvgEntry>& g_svgs = *new QHash<QString, SvgEntry>;

// Runs use with the picture's renderer under the lock; false when the file is not a valid SVG.
template <typename Use>
bool WithSvg(const QString& resolved, int maxAgeMs, Use use)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    const QString key = ContentKeyLocked(resolved, maxAgeMs);
    SvgEntry& e = g_svgs[resolved];
    if (!e.renderer || e.key != key) {
        delete e.renderer;
        e.renderer = new QSvgRenderer(resolved);
        e.key = key;
    }
    if (!e.renderer->isValid())
        return false;
    use(*e.renderer);
    return true;
}

// Raster pictures drawn by paints, decoded once per content (a null picture when the file cannot
// be decoded). At most kRasterKeptBytes are kept; beyond that the kept ones are dropped.
struct RasterEntry {
    QString key;
    QImage image;
};
QHash<QString, RasterEntry>& g_rasters = *new QHash<QString, RasterEntry>;
qint64 g_rasterBytes = 0;
constexpr qint64 kRasterKeptBytes = 64 << 20;

QImage DecodedForPaint(const QString& resolved)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    const QString key = ContentKeyLocked(resolved, CSkinImage::kPaintCheckMs);
    auto it = g_rasters.find(resolved);
    if (it != g_rasters.end() && it->key == key)
        return it->image;
    if (it != g_rasters.end()) {
        g_rasterBytes -= it->image.sizeInBytes();
        g_rasters.erase(it);
    }
    QImageReader reader(resolved);
    QImage img = reader.read();
    if (g_rasterBytes + img.sizeInBytes() > kRasterKeptBytes) {
        g_rasters.clear();
        g_rasterBytes = 0;
    }
    if (img.sizeInBytes() <= kRasterKeptBytes) {
        g_rasters.insert(resolved, RasterEntry{key, img});
        g_rasterBytes += img.sizeInBytes();
    }
    return img;
}

} // namespace

std::string CSkinImage::ImagesFolder() { return GetAppFolder() + "Images/"; }

QString CSkinImage::BuiltIn(const QString& fileName)
{
    EnsureResources();
    if (fileName.isEmpty() || fileName.contains('/'))
        return QString();
    QString exact = QStringLiteral(":/qv/images/") + fileName;
    if (QFile::exists(exact))
        return exact;
    QString svg = QStringLiteral(":/qv/images/") + QFileInfo(fileName).completeBaseName() + QStringLiteral(".svg");
    if (QFile::exists(svg))
        return svg;
    return QString();
}

QString CSkinImage::Resolve(const std::string& path, int maxAgeMs)
{
    if (path.empty())
        return QString();
    QString qpath = QString::fromUtf8(path.c_str());
    bool isFile = false;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        isFile = StampLocked(qpath, maxAgeMs).isFile;
    }
    if (isFile)
        return qpath;
    const std::string folder = ImagesFolder();
    if (path.compare(0, folder.size(), folder) == 0)
        return BuiltIn(QString::fromUtf8(path.c_str() + folder.size()));
    return QString();
}

QString CSkinImage::ForResource(UINT id, const char* type)
{
    QString ext = QString::fromUtf8(type ? type : "").toLower();
    if (ext.isEmpty() || ext.contains('/') || ext.contains('.'))
        return QString();
    return Resolve(ImagesFolder() + std::to_string(id) + "." + ext.toStdString());
}

bool CSkinImage::Load(const QString& resolved, QImage& out)
{
    if (resolved.isEmpty())
        return false;
    if (IsSvg(resolved)) {
        bool ok = false;
        WithSvg(resolved, 0, [&](QSvgRenderer& svg) {
            if (svg.defaultSize().isEmpty())
                return;
            QImage img(svg.defaultSize(), QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            svg.render(&p);
            p.end();
            out = img;
            ok = true;
        });
        return ok;
    }
    QImageReader reader(resolved);
    QImage img = reader.read();
    if (img.isNull())
        return false;
    out = img;
    return true;
}

bool CSkinImage::Draw(QPainter* painter, const QString& resolved, const QRectF& target)
{
    if (!painter || resolved.isEmpty())
        return false;
    if (IsSvg(resolved))
        return WithSvg(resolved, kPaintCheckMs, [&](QSvgRenderer& svg) { svg.render(painter, target); });
    const QImage img = DecodedForPaint(resolved);
    if (img.isNull())
        return false;
    painter->drawImage(target, img);
    return true;
}

QSize CSkinImage::NaturalSize(const QString& resolved)
{
    if (resolved.isEmpty())
        return QSize();
    if (IsSvg(resolved)) {
        QSize size;
        WithSvg(resolved, kPaintCheckMs, [&](QSvgRenderer& svg) { size = svg.defaultSize(); });
        return size;
    }
    const QImage img = DecodedForPaint(resolved);
    return img.isNull() ? QSize() : img.size();
}

QString CSkinImage::PaintContentKey(const QString& resolved)
{
    if (resolved.isEmpty())
        return QString();
    std::lock_guard<std::mutex> lock(g_mtx);
    return ContentKeyLocked(resolved, kPaintCheckMs);
}

uint64_t CSkinImage::FileChecks() { return g_fileChecks; }
