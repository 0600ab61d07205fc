#include "ui/SkinImage.h"

#include "platform/AppFolder.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>
#include <mutex>

static void InitImageResources() { Q_INIT_RESOURCE(qv_images); }

namespace {

bool IsSvg(const QString& resolved) { return resolved.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive); }

void EnsureResources()
{
    static const bool once = (InitImageResources(), true);
    (void)once;
}

// A picture made from an SVG is kept: buttons load and paint theirs again on every state change,
// and parsing the file each time costs the user-interface thread milliseconds. A file of the skin
// folder counts as changed when its time or size does.
QString CacheKey(const QString& resolved)
{
    if (resolved.startsWith(QLatin1Char(':')))
        return resolved;
    QFileInfo fi(resolved);
    return resolved + QLatin1Char('|') + QString::number(fi.lastModified().toMSecsSinceEpoch()) + QLatin1Char('|') +
           QString::number(fi.size());
}

// Kept to the end of the process (never destroyed after the application object).
std::mutex g_svgMtx;
QHash<QString, QImage>& g_svgImages = *new QHash<QString, QImage>;
QHash<QString, std::shared_ptr<QSvgRenderer>>& g_svgRenderers = *new QHash<QString, std::shared_ptr<QSvgRenderer>>;

std::shared_ptr<QSvgRenderer> SvgRenderer(const QString& resolved)
{
    const QString key = CacheKey(resolved);
    std::lock_guard<std::mutex> lock(g_svgMtx);
    auto it = g_svgRenderers.find(key);
    if (it != g_svgRenderers.end())
        return it.value();
    auto svg = std::make_shared<QSvgRenderer>(resolved);
    if (!svg->isValid())
        return nullptr;
    g_svgRenderers.insert(key, svg);
    return svg;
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

QString CSkinImage::Resolve(const std::string& path)
{
    if (path.empty())
        return QString();
    QString qpath = QString::fromUtf8(path.c_str());
    if (QFileInfo(qpath).isFile())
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
        const QString key = CacheKey(resolved);
        {
            std::lock_guard<std::mutex> lock(g_svgMtx);
            auto it = g_svgImages.find(key);
            if (it != g_svgImages.end()) {
                out = it.value();
                return true;
            }
        }
        QSvgRenderer svg(resolved);
        if (!svg.isValid() || svg.defaultSize().isEmpty())
            return false;
        QImage img(svg.defaultSize(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        svg.render(&p);
        p.end();
        {
            std::lock_guard<std::mutex> lock(g_svgMtx);
            g_svgImages.insert(key, img);
        }
        out = img;
        return true;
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
    if (IsSvg(resolved)) {
        std::shared_ptr<QSvgRenderer> svg = SvgRenderer(resolved);
        if (!svg)
            return false;
        svg->render(painter, target);
        return true;
    }
    QImage img;
    if (!Load(resolved, img))
        return false;
    painter->drawImage(target, img);
    return true;
}

QSize CSkinImage::NaturalSize(const QString& resolved)
{
    if (resolved.isEmpty())
        return QSize();
    if (IsSvg(resolved)) {
        QSvgRenderer svg(resolved);
        return svg.isValid() ? svg.defaultSize() : QSize();
    }
    QImageReader reader(resolved);
    return reader.size();
}
