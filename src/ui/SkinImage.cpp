#include "ui/SkinImage.h"

#include "platform/AppFolder.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <mutex>

static void InitImageResources() { Q_INIT_RESOURCE(qv_images); }

namespace {

bool IsSvg(const QString& resolved) { return resolved.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive); }

void EnsureResources()
{
    static const bool once = (InitImageResources(), true);
    (void)once;
}

// A parsed SVG is kept: buttons load and paint their pictures again on every state change, and
// parsing the file each time costs the user-interface thread milliseconds. A file of the skin
// folder counts as changed when its time or size does. Kept to the end of the process (never
// destroyed after the application object); one lock covers the map and every use of a renderer.
std::mutex g_svgMtx;
QHash<QString, QSvgRenderer*>& g_svgRenderers = *new QHash<QString, QSvgRenderer*>;

// Runs use with the file's renderer under the lock; false when the file is not a valid SVG.
template <typename Use>
bool WithSvg(const QString& resolved, Use use)
{
    QString key = resolved;
    if (!resolved.startsWith(QLatin1Char(':'))) {
        QFileInfo fi(resolved);
        key += QLatin1Char('|') + QString::number(fi.lastModified().toMSecsSinceEpoch()) + QLatin1Char('|') +
               QString::number(fi.size());
    }
    std::lock_guard<std::mutex> lock(g_svgMtx);
    QSvgRenderer*& svg = g_svgRenderers[key];
    if (!svg)
        svg = new QSvgRenderer(resolved);
    if (!svg->isValid())
        return false;
    use(*svg);
    return true;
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
        bool ok = false;
        WithSvg(resolved, [&](QSvgRenderer& svg) {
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
        return WithSvg(resolved, [&](QSvgRenderer& svg) { svg.render(painter, target); });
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
        QSize size;
        WithSvg(resolved, [&](QSvgRenderer& svg) { size = svg.defaultSize(); });
        return size;
    }
    QImageReader reader(resolved);
    return reader.size();
}
