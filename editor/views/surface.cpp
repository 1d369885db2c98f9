/*
 * Paints round surfaces in three layers: a shade bitmap with the bevel and glow, a flat disc or
 * ring in the panel colour over it, and a bitmap of small crosses on top. Both bitmaps are
 * computed pixel by pixel at device resolution and kept in the caller's SurfaceCache. drawSurface
 * rebuilds one when it is null or when scale, radius or hole differ from the values stored with
 * it. The flat layer hides the shade inside the ring, so the shade shows outside the radius and
 * within the hole.
 */
#include "editor/views/surface.h"

#include "editor/views/palette.h"
#include "editor/views/pixel_bitmap.h"

#include "vstgui/lib/cgraphicspath.h"

#include <algorithm>
#include <cmath>

namespace rvl::plugin {

using namespace VSTGUI;

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kLightShadeWeight = 1.0 / 6.0;
constexpr double kDarkShadeWeight = 1.0 / 3.0;
constexpr CColor kLightShade{225, 225, 225, 255};
constexpr CColor kDarkShade{20, 22, 26, 255};

constexpr double kCrossRowPitch = 3.4641016151377544; // 2 * sqrt(3) points
constexpr double kCrossColumnPitch = 4.0;             // points
constexpr double kCrossArmLength = 1.3;               // points, half the cross
constexpr double kCrossArmHalfWidth = 0.36;           // points
constexpr double kCrossStrength = 0.4;
constexpr double kPerforationAlpha = 85.0;
constexpr int kSubSamples = 4; // per pixel side
constexpr double kSubSampleWeight = 1.0 / (kSubSamples * kSubSamples);

// Expects t from 0 to 1; the callers limit it first.
double smoothstep(double t) { return t * t * (3.0 - 2.0 * t); }

double bump(double t, double width) { return smoothstep(std::clamp(1.0 - std::fabs(t) / width, 0.0, 1.0)); }

uint8_t channel(double value) { return static_cast<uint8_t>(std::round(value)); }

// px and py are points from the centre. The distance to the nearer edge sets the fade, and the
// position along the diagonal sets the tone: light to the upper left, dark to the lower right, and
// the reverse at the hole's edge.
CColor shadePixel(double px, double py, double radius, double hole)
{
    const double d = std::hypot(px, py);
    const bool holeEdge = hole > 0.0 && std::fabs(d - radius) > std::fabs(d - hole);
    const double edge = holeEdge ? hole : radius;
    const double t = std::min(std::fabs(d - edge) / kSurfaceGlowWidth, 1.0);
    const double f = 1.0 - smoothstep(t);
    const double diagonal = std::clamp((px + py) / (edge * kSqrt2), -1.0, 1.0);
    const double y = holeEdge ? -diagonal : diagonal;
    const bool light = y < 0.0;
    const CColor& shade = light ? kLightShade : kDarkShade;
    const double g = std::fabs(diagonal) * (light ? kLightShadeWeight : kDarkShadeWeight) * f;
    // The shade is laid over the panel colour. At the darkest point of the outer edge f is 1, so g
    // is 1/3, panelWeight 2/3 and the alpha share a is 1.
    const double panelWeight = (1.0 - g) * f;
    const double a = g + panelWeight;
    // At the end of the glow f is 0 and so is a; leaving here keeps mix from dividing by zero.
    if (a <= 0.0)
        return CColor(0, 0, 0, 0);
    auto mix = [&](uint8_t s, uint8_t p) { return channel((s * g + p * panelWeight) / a); };
    return CColor(mix(shade.red, kPanelColor.red), mix(shade.green, kPanelColor.green),
                  mix(shade.blue, kPanelColor.blue), channel(255.0 * a));
}

double crossCoverage(double u, double v)
{
    const long row = std::lround(v / kCrossRowPitch);
    const double dy = v - static_cast<double>(row) * kCrossRowPitch;
    // Odd rows move by half a column. Above the centre row % 2 can be -1, but shifts of -2 and 2
    // differ by one whole pitch, so the remainder places the crosses alike.
    const double shift = 2.0 * static_cast<double>(row % 2);
    const double dx = std::remainder(u - shift, kCrossColumnPitch);
    // Taking the larger arm instead of the sum keeps the middle, where both arms overlap, at
    // kCrossStrength or less.
    return kCrossStrength * std::max(bump(dx, kCrossArmLength) * bump(dy, kCrossArmHalfWidth),
                                     bump(dx, kCrossArmHalfWidth) * bump(dy, kCrossArmLength));
}

// Averages 16 samples per pixel, which softens the crosses and the cut at both radii. The alpha
// can reach at most 0.4 * 85 = 34.
CColor perforationPixel(uint32_t x, uint32_t y, uint32_t size, double scale, double radius, double hole)
{
    const double half = static_cast<double>(size) / (2.0 * scale);
    double sum = 0.0;
    for (int j = 0; j < kSubSamples; ++j) {
        const double v = (y + (j + 0.5) / kSubSamples) / scale - half;
        for (int i = 0; i < kSubSamples; ++i) {
            const double u = (x + (i + 0.5) / kSubSamples) / scale - half;
            const double d = std::hypot(u, v);
            if (d >= hole && d < radius)
                sum += crossCoverage(u, v);
        }
    }
    return CColor(0, 0, 0, channel(sum * kPerforationAlpha * kSubSampleWeight));
}

void drawCentred(CDrawContext& context, CBitmap* bitmap, const CPoint& centre)
{
    const double side = bitmap->getWidth();
    context.drawBitmap(bitmap, CRect(centre.x - side / 2, centre.y - side / 2, centre.x + side / 2,
                                     centre.y + side / 2),
                       CPoint(0, 0), 1.0f);
}

} // namespace

// The keys may keep their old values, because a null bitmap alone makes drawSurface rebuild.
void SurfaceCache::release()
{
    perforationBitmap = nullptr;
    shadeBitmap = nullptr;
}

double deviceScale(CDrawContext& context)
{
    const CGraphicsTransform& t = context.getCurrentTransform();
    // With a uniform zoom, hypot gives the zoom at any rotation. Zoom 1.5 on a backing scale of 2
    // gives 3.
    return std::hypot(t.m11, t.m12) * context.getScaleFactor();
}

void drawSurface(SurfaceCache& cache, CDrawContext& context, double holeRadius, const CRect& rect)
{
    const double s = deviceScale(context);
    const double r = (rect.right - rect.left) / 2.0;
    const double h = holeRadius;
    const CPoint c = rect.getCenter();

    if (!cache.shadeBitmap || cache.shadeScale != s || cache.shadeRadius != r || cache.shadeHole != h) {
        // The glow needs room on both sides: radius 112 at scale 2 gives (9 + 112) * 2 * 2 = 484
        // pixels. half comes from the rounded-up n, so the centre stays in the middle of the
        // bitmap.
        const auto n = static_cast<uint32_t>(std::ceil((kSurfaceGlowWidth + r) * 2.0 * s));
        const double half = static_cast<double>(n) / (2.0 * s);
        auto bitmap = buildPixelBitmap(n, n, s, [&](uint32_t x, uint32_t y) {
            return shadePixel((x + 0.5) / s - half, (y + 0.5) / s - half, r, h);
        });
        // The keys change only together with the bitmap, so after a failed build the next draw
        // tries again.
        if (bitmap) {
            cache.shadeBitmap = bitmap;
            cache.shadeScale = s;
            cache.shadeRadius = r;
            cache.shadeHole = h;
        }
    }
    if (cache.shadeBitmap)
        drawCentred(context, cache.shadeBitmap, c);

    auto path = owned(context.createGraphicsPath());
    if (!path)
        return;
    path->addEllipse(rect);
    if (h > 0.0)
        path->addEllipse(CRect(c.x - h, c.y - h, c.x + h, c.y + h));
    context.setFillColor(kPanelColor);
    // Even-odd filling leaves the inner ellipse open, since its area lies inside both outlines.
    context.drawGraphicsPath(path, h > 0.0 ? CDrawContext::kPathFilledEvenOdd : CDrawContext::kPathFilled);

    if (!cache.perforationBitmap || cache.perforationScale != s || cache.perforationRadius != r ||
        cache.perforationHole != h) {
        // No glow margin here, as the crosses end at the radius.
        const auto m = static_cast<uint32_t>(std::ceil(r * 2.0 * s));
        auto bitmap = buildPixelBitmap(m, m, s, [&](uint32_t x, uint32_t y) {
            return perforationPixel(x, y, m, s, r, h);
        });
        if (bitmap) {
            cache.perforationBitmap = bitmap;
            cache.perforationScale = s;
            cache.perforationRadius = r;
            cache.perforationHole = h;
        }
    }
    if (cache.perforationBitmap)
        drawCentred(context, cache.perforationBitmap, c);
}

} // namespace rvl::plugin
