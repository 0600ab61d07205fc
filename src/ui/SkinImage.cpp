#include "ui/SkinImage.h"

#include "platform/AppFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

static void InitImageResources() { Q_INIT_RESOURCE(qv_images); }

namespace {

bool IsSvg(const QString& resolved) { return resolved.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive); }

void EnsureResources()
{
    static const bool once = (InitImageResources(), true);
    (void)once;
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
        QSvgRenderer svg(resolved);
        if (!svg.isValid() || svg.defaultSize().isEmpty())
            return false;
        QImage img(svg.defaultSize(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        svg.render(&p);
        p.end();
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
        QSvgRenderer svg(resolved);
        if (!svg.isValid())
            return false;
        svg.render(painter, target);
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
