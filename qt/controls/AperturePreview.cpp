/*
 * Paints the aperture preview on a dark square, choosing the method by the shape's type code. A
 * generated aperture is drawn in two passes over the same blade circles: a pixel test fills the
 * opening, then a painter adds the arcs of the edges. Both passes work in unit coordinates with y
 * upwards and scale to pixels at the end.
 */
#include "qt/controls/AperturePreview.h"

#include "api/scene/ApertureShape.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/controls/ThumbnailImage.h"
#include "renderer/camera/Aperture.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QRgb>

#include <cmath>
#include <string>
#include <vector>

namespace
{

const int kSize = 100;
const QRgb kBackground = qRgb(30, 30, 30);
const QRgb kLight = qRgb(240, 240, 240);
const QColor kRim(120, 120, 120);
const double kTwoPi = 6.283185307179586;

QImage background()
{
    QImage image(kSize, kSize, QImage::Format_RGB32);
    image.fill(kBackground);
    return image;
}

void preparePainter(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(QColor(kLight));
    painter.setPen(QPen(kRim, 1.8));
}

void drawGenerated(QImage& image, const Vestra::ApertureGenerated& g)
{
    const int n = g.num_blades;
    const float o = float(g.blade_offset);
    const float r = float(g.blade_curvature_radius);
    const float s = float(g.start_angle);
    // Each blade is an arc of radius R whose circle passes at the offset from the centre.
    const float R = o <= r ? r : o;
    // d is zero or negative, so each centre lies on the far side from its blade. With offset 0.3
    // and radius 0.6, R is 0.6 and d is -0.3: blade 0 at angle 0 has its centre at (0.2, 0.5), and
    // its circle reaches x = 0.8, 0.3 from the middle.
    const float d = o - R;
    const float R2 = R * R;

    // The blades' circle centres, in unit coordinates with y upwards.
    std::vector<float> cx(size_t(n > 0 ? n : 0)), cy(cx.size());
    for (int k = 0; k < n; ++k)
    {
        const float theta = float(k * kTwoPi / n + double(s));
        cx[size_t(k)] = 0.5f + d * std::cos(theta);
        cy[size_t(k)] = 0.5f + d * std::sin(theta);
    }

    // Light where the pixel lies inside every blade's circle.
    for (int i = 0; i < kSize; ++i)
    {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(i));
        // Image rows run downwards, so row 0 is y = 1 and row 50 is y = 0.5.
        const float y = 1.0f - 0.01f * float(i);
        for (int j = 0; j < kSize; ++j)
        {
            const float x = 0.01f * float(j);
            bool inside = true;
            for (int k = 0; k < n && inside; ++k)
            {
                const float dx = x - cx[size_t(k)], dy = y - cy[size_t(k)];
                inside = dx * dx + dy * dy < R2;
            }
            if (inside)
                line[j] = kLight;
        }
    }
    if (n < 1)
        return;

    QPainter painter(&image);
    preparePainter(painter);
    // The angle the arc spans. Small circles get nearly a half turn; from R = 1 on the angle
    // shrinks with R, which holds the arc near 2 units long, enough to cross the image.
    const float step = R < 1.0f ? 3.1f : 2.0f / R;
    for (int j = 0; j < n; ++j)
    {
        const float mu = float((j + 0.5) * kTwoPi / n + double(s));
        const float c_x = cx[size_t(j)], c_y = cy[size_t(j)];
        const float cos_mu = std::cos(mu), sin_mu = std::sin(mu);
        // The ray from the centre towards the corner between blade j and blade j + 1 meets blade
        // j's circle at distance t.
        const float B = 2.0f * cos_mu * (0.5f - c_x) + 2.0f * sin_mu * (0.5f - c_y);
        // The distance solves t * t + B * t + C = 0, the direction having length 1. In the example
        // above with 6 blades, C is -0.27 and B about 0.52, so t is about 0.32, just beyond the
        // offset of 0.3.
        const float C = (0.5f - c_x) * (0.5f - c_x) + (0.5f - c_y) * (0.5f - c_y) - R2;
        const float discriminant = B * B - 4.0f * C;
        if (!(discriminant >= 0.0f))
            continue; // the ray misses the circle: no corner, no edge
        // The larger root is the crossing ahead of the middle when the middle lies inside the
        // circle.
        const float t = (std::sqrt(discriminant) - B) / 2.0f;
        const float phi0 = std::atan2(0.5f + t * sin_mu - c_y, 0.5f + t * cos_mu - c_x);
        QPointF points[32];
        for (int k = 0; k < 32; ++k)
        {
            // A falling angle runs clockwise; the y flip below keeps that sense on screen.
            const float phi = phi0 - float(k) * step / 32.0f;
            points[k] = QPointF(double(100.0f * (c_x + R * std::cos(phi))),
                                double(100.0f * (1.0f - (c_y + R * std::sin(phi)))));
        }
        painter.drawPolyline(points, 32);
    }
}

} // namespace

QImage drawAperturePreview(const Vestra::ApertureShape& shape)
{
    QImage image = background();
    switch (shape.getType())
    {
    case 0:
    {
        // The enclosing block ends the painter before the image is returned.
        QPainter painter(&image);
        preparePainter(painter);
        painter.drawEllipse(QRectF(0, 0, kSize, kSize));
        break;
    }
    case 1:
    {
        const auto& generated = static_cast<const Vestra::ApertureGenerated&>(shape);
        if (generated.num_blades <= GeneratedAperture::kMaxBlades)
            drawGenerated(image, generated);
        break;
    }
    case 2:
    {
        ThumbnailCache* cache = ThumbnailCache::getInstance();
        const std::string path = static_cast<const Vestra::ApertureImage&>(shape).path.toStdString();
        const Thumbnail* entry = cache ? cache->getThumbnailOfSize(path, kSize) : nullptr;
        const QImage picture = imageFromThumbnail(entry);
        if (!picture.isNull())
            return picture.convertToFormat(QImage::Format_Grayscale8);
        break;
    }
    default:
        break;
    }
    return image;
}
