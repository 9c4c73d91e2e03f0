#include "tools/Textures.h"

#include <algorithm>
#include <cmath>

namespace media {

namespace {

// Brightness factor of wood at a point, `along` and `across` the grain in pixels: growth
// bands bent by slow noise, thin dark late-wood lines, and fine fibres.
float woodGrain(float along, float across, std::uint32_t seed)
{
    const float warp = fractalNoise(along / 60.0f, across / 14.0f, 0, 3, seed) * 9.0f;
    const float bands = 0.5f + 0.5f * std::sin((across + warp) * 0.9f);
    const float lines = smoothStep(0.82f, 0.98f, bands);
    const float fibre = valueNoise(along / 5.0f, across / 0.7f, 0, seed + 11u);
    const float blotch = fractalNoise(along / 90.0f, across / 30.0f, 0, 2, seed + 23u);
    return 0.86f + 0.08f * bands - 0.20f * lines + 0.08f * fibre + 0.10f * (blotch - 0.5f);
}

// Darkens wood around a knot at (kx, ky) with radii (rx, ry); 1 outside the knot.
float knotFactor(float x, float y, float kx, float ky, float rx, float ry)
{
    const float dx = (x - kx) / rx;
    const float dy = (y - ky) / ry;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (d > 1.6f)
        return 1.0f;
    const float core = 1.0f - 0.55f * (1.0f - smoothStep(0.25f, 0.55f, d));
    const float rings = 1.0f - 0.12f * (0.5f + 0.5f * std::cos(d * 14.0f)) *
                                   (1.0f - smoothStep(0.9f, 1.6f, d));
    return core * rings;
}

// A round nail head with a rust halo; pixels outside its halo stay as they are.
void drawNail(RgbImage& image, float cx, float cy)
{
    const float kHead = 3.2f;
    const float kHalo = 5.5f;
    const int x0 = static_cast<int>(std::floor(cx - kHalo));
    const int y0 = static_cast<int>(std::floor(cy - kHalo));
    for (int y = y0; y <= y0 + 2 * static_cast<int>(kHalo) + 1; ++y) {
        for (int x = x0; x <= x0 + 2 * static_cast<int>(kHalo) + 1; ++x) {
            if (x < 0 || y < 0 || x >= image.width || y >= image.height)
                continue;
            const float dx = static_cast<float>(x) + 0.5f - cx;
            const float dy = static_cast<float>(y) + 0.5f - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            Color c = image.get(x, y);
            if (d < kHead) {
                // Lit from the top left, like the rest of the crate.
                const float light = std::clamp(0.55f - 0.12f * (dx + dy), 0.15f, 0.9f);
                c = mix(Color{0.20f, 0.20f, 0.22f}, Color{0.75f, 0.75f, 0.78f}, light * 0.6f);
            } else if (d < kHalo) {
                const float t = 1.0f - (d - kHead) / (kHalo - kHead);
                c = mix(c, Color{0.30f, 0.16f, 0.08f}, 0.45f * t);
            }
            image.set(x, y, c);
        }
    }
}

} // namespace

RgbImage makeCrateTexture()
{
    const int kSize = 256;
    const int kFrame = 30;
    const int kPlanks = 4;
    const float kBraceHalfWidth = 17.0f;
    const float kGapHalfWidth = 1.2f;
    const float kRecessShadow = 7.0f;
    const Color kPlankWood{0.74f, 0.53f, 0.31f};
    const Color kFrameWood{0.58f, 0.39f, 0.21f};
    const Color kBraceWood{0.69f, 0.48f, 0.27f};
    const Color kGap{0.16f, 0.10f, 0.05f};
    const std::uint32_t kSeed = 0xC4A7Eu;

    RgbImage image(kSize, kSize);
    const float inner0 = static_cast<float>(kFrame);
    const float inner1 = static_cast<float>(kSize - kFrame);
    const float plankHeight = (inner1 - inner0) / kPlanks;
    const float diagonal = 1.0f / std::sqrt(2.0f);

    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            const float x = static_cast<float>(px) + 0.5f;
            const float y = static_cast<float>(py) + 0.5f;
            const bool inFrame = x < inner0 || x > inner1 || y < inner0 || y > inner1;
            Color c;
            if (inFrame) {
                // Top and bottom boards run the full width; the side boards sit between them.
                const bool horizontal = y < inner0 || y > inner1;
                const int board = horizontal ? (y < inner0 ? 0 : 1) : (x < inner0 ? 2 : 3);
                const float along = horizontal ? x : y;
                const float across = horizontal ? y : x;
                const float tone = 0.92f + 0.12f * hash01(board, 0, 0, kSeed);
                c = scale(kFrameWood, tone * woodGrain(along, across * 1.3f, kSeed + board));
                // Edges of each board: a bright bevel on its top and left, a dark one opposite.
                float lo0 = 0, lo1 = 0, hi0 = 0, hi1 = 0;
                if (board == 0) { lo0 = 0; hi0 = inner0; lo1 = 0; hi1 = kSize; }
                if (board == 1) { lo0 = inner1; hi0 = kSize; lo1 = 0; hi1 = kSize; }
                if (board == 2) { lo0 = inner0; hi0 = inner1; lo1 = 0; hi1 = inner0; }
                if (board == 3) { lo0 = inner0; hi0 = inner1; lo1 = inner1; hi1 = kSize; }
                const float top = y - lo0, bottom = hi0 - y, left = x - lo1, right = hi1 - x;
                if (std::min(top, left) < 2.0f)
                    c = mix(c, Color{0.85f, 0.68f, 0.46f}, 0.35f);
                if (std::min(bottom, right) < 2.5f)
                    c = scale(c, 0.55f);
            } else {
                const int plank = std::min(kPlanks - 1,
                                           static_cast<int>((y - inner0) / plankHeight));
                const float plankTop = inner0 + plank * plankHeight;
                const float local = y - plankTop;
                const float tone = 0.88f + 0.16f * hash01(plank, 1, 0, kSeed);
                const float shift = (plank % 2 == 0 ? 0.0f : 37.0f);
                c = scale(kPlankWood, tone * woodGrain(x + shift, y, kSeed + 7u + plank));
                const float kx = inner0 + 20.0f + 140.0f * hash01(plank, 2, 0, kSeed);
                const float ky =
                    plankTop + plankHeight * (0.3f + 0.4f * hash01(plank, 3, 0, kSeed));
                if (hash01(plank, 4, 0, kSeed) < 0.75f)
                    c = scale(c, knotFactor(x, y, kx, ky, 7.0f, 3.5f));
                // Joints between planks: a dark gap, the upper plank's lower edge in shade.
                const float toTop = local;
                const float toBottom = plankHeight - local;
                if ((plank > 0 && toTop < kGapHalfWidth) ||
                    (plank < kPlanks - 1 && toBottom < kGapHalfWidth))
                    c = kGap;
                else if (plank < kPlanks - 1 && toBottom < kGapHalfWidth + 2.0f)
                    c = scale(c, 0.75f);
                else if (plank > 0 && toTop < kGapHalfWidth + 1.5f)
                    c = mix(c, Color{0.90f, 0.72f, 0.50f}, 0.25f);

                // The diagonal brace, from the lower left inner corner to the upper right one.
                const float rx = x - inner0;
                const float ry = y - inner1;
                const float along = (rx - ry) * diagonal;
                const float across = (rx + ry) * diagonal;
                if (std::fabs(across) < kBraceHalfWidth) {
                    c = scale(kBraceWood, woodGrain(along, across * 1.2f, kSeed + 31u));
                    if (across < -kBraceHalfWidth + 2.0f)
                        c = mix(c, Color{0.88f, 0.70f, 0.48f}, 0.35f);
                    if (across > kBraceHalfWidth - 2.5f)
                        c = scale(c, 0.55f);
                } else if (across > 0.0f && across < kBraceHalfWidth + 6.0f) {
                    // The brace stands proud of the planks: it shades them below and right.
                    c = scale(c, 0.62f + 0.38f * (across - kBraceHalfWidth) / 6.0f);
                }

                // The planks lie behind the frame: its top and left boards shade them.
                const float fromTop = y - inner0;
                const float fromLeft = x - inner0;
                const float shade = std::min(fromTop, fromLeft);
                if (shade < kRecessShadow)
                    c = scale(c, 0.55f + 0.45f * shade / kRecessShadow);
                if (std::min(inner1 - x, inner1 - y) < 1.5f)
                    c = scale(c, 0.8f);
            }
            // Wear and dirt: slow blotches, and darker toward the crate's outer edges.
            const float dirt = fractalNoise(x / 48.0f, y / 48.0f, 0, 3, kSeed + 97u);
            const float edge = std::min(std::min(x, kSize - x), std::min(y, kSize - y));
            c = scale(c, (0.90f + 0.16f * dirt) * (0.82f + 0.18f * smoothStep(0.0f, 6.0f, edge)));
            image.set(px, py, c);
        }
    }

    // Nails: four in each corner of the frame, two where each plank meets a side board, and
    // two at each end of the brace.
    const float mid = kFrame / 2.0f;
    for (float cx : {mid, kSize - mid})
        for (float cy : {mid, kSize - mid})
            drawNail(image, cx, cy);
    for (int plank = 0; plank < kPlanks; ++plank) {
        const float cy = inner0 + (plank + 0.5f) * plankHeight;
        for (float cx : {mid, kSize - mid}) {
            drawNail(image, cx, cy - 10.0f);
            drawNail(image, cx, cy + 10.0f);
        }
    }
    const float end = 28.0f;
    for (float offset : {-8.0f, 8.0f}) {
        const float ox = offset * diagonal;
        drawNail(image, inner0 + end * diagonal + ox, inner1 - end * diagonal + ox);
        drawNail(image, inner1 - end * diagonal + ox, inner0 + end * diagonal + ox);
    }
    return image;
}

RgbImage makeGroundTexture()
{
    const int kSize = 1024;
    const int kSlabs = 16;
    const float kGroutHalfWidth = 1.6f;
    const float kEdgeWear = 5.0f;
    const Color kConcrete{0.60f, 0.59f, 0.56f};
    const Color kGrout{0.27f, 0.26f, 0.25f};
    const std::uint32_t kSeed = 0x6A0D9u;

    RgbImage image(kSize, kSize);
    const float slab = static_cast<float>(kSize) / kSlabs;
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            const float x = static_cast<float>(px) + 0.5f;
            const float y = static_cast<float>(py) + 0.5f;
            const int sx = static_cast<int>(x / slab);
            const int sy = static_cast<int>(y / slab);
            const float lx = x - sx * slab;
            const float ly = y - sy * slab;
            const float edge = std::min(std::min(lx, slab - lx), std::min(ly, slab - ly));

            // Every slab was poured on its own: its own tone and a slight warm or cool cast.
            const float tone = 0.86f + 0.22f * hash01(sx, sy, 0, kSeed);
            const float warmth = (hash01(sx, sy, 1, kSeed) - 0.5f) * 0.035f;
            Color c{kConcrete.r * tone + warmth, kConcrete.g * tone, kConcrete.b * tone - warmth};

            const float mottle = fractalNoise(x / 40.0f, y / 40.0f, 0, 4, kSeed + 3u);
            const float stains = fractalNoise(x / 220.0f, y / 220.0f, 0, 3, kSeed + 5u);
            const float grit = hash01(px, py, 2, kSeed);
            c = scale(c, 0.84f + 0.24f * mottle + 0.05f * (grit - 0.5f));
            c = scale(c, 1.0f - 0.22f * smoothStep(0.55f, 0.8f, stains));
            // Aggregate: scattered small dark and light pebbles in the surface.
            const float pebble = hash01(px / 2, py / 2, 3, kSeed);
            if (pebble < 0.008f)
                c = scale(c, 0.88f);
            else if (pebble > 0.994f)
                c = scale(c, 1.07f);
            // Worn, darker edges, then the grout line itself.
            c = scale(c, 0.86f + 0.14f * smoothStep(kGroutHalfWidth, kEdgeWear, edge));
            if (edge < kGroutHalfWidth)
                c = scale(kGrout, 0.9f + 0.2f * grit);
            image.set(px, py, c);
        }
    }
    return image;
}

RgbImage makeWallTexture()
{
    // Irregular cut stones in mortar: the level's planar mapping turns the texture by 90
    // degrees on faces that look along x, so the pattern must read the same either way.
    const int kSize = 256;
    const int kCells = 16;
    const float kMortarHalfWidth = 1.4f;
    const float kBevel = 5.0f;
    const Color kStone{0.62f, 0.57f, 0.50f};
    const Color kMortar{0.36f, 0.34f, 0.31f};
    const std::uint32_t kSeed = 0x5703Eu;

    const float cell = static_cast<float>(kSize) / kCells;
    // One jittered seed point per cell; the cells wrap, so the texture repeats seamlessly.
    auto seedPoint = [&](int cx, int cy, float& sx, float& sy) {
        const int wx = ((cx % kCells) + kCells) % kCells;
        const int wy = ((cy % kCells) + kCells) % kCells;
        sx = (cx + 0.15f + 0.7f * hash01(wx, wy, 0, kSeed)) * cell;
        sy = (cy + 0.15f + 0.7f * hash01(wx, wy, 1, kSeed)) * cell;
    };

    RgbImage image(kSize, kSize);
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            const float x = static_cast<float>(px) + 0.5f;
            const float y = static_cast<float>(py) + 0.5f;
            const int cx = static_cast<int>(x / cell);
            const int cy = static_cast<int>(y / cell);
            float best = 1e30f, nx = 0, ny = 0;
            int bestX = 0, bestY = 0;
            for (int j = cy - 2; j <= cy + 2; ++j) {
                for (int i = cx - 2; i <= cx + 2; ++i) {
                    float sx, sy;
                    seedPoint(i, j, sx, sy);
                    const float d = (x - sx) * (x - sx) + (y - sy) * (y - sy);
                    if (d < best) {
                        best = d;
                        nx = sx;
                        ny = sy;
                        bestX = i;
                        bestY = j;
                    }
                }
            }
            // Distance to the stone's outline: the nearest bisector with a neighbour.
            float edge = 1e30f;
            for (int j = cy - 2; j <= cy + 2; ++j) {
                for (int i = cx - 2; i <= cx + 2; ++i) {
                    if (i == bestX && j == bestY)
                        continue;
                    float sx, sy;
                    seedPoint(i, j, sx, sy);
                    const float dx = sx - nx, dy = sy - ny;
                    const float length = std::sqrt(dx * dx + dy * dy);
                    const float midX = (sx + nx) / 2.0f, midY = (sy + ny) / 2.0f;
                    edge = std::min(edge, ((midX - x) * dx + (midY - y) * dy) / length);
                }
            }
            const int wx = ((bestX % kCells) + kCells) % kCells;
            const int wy = ((bestY % kCells) + kCells) % kCells;
            const float tone = 0.82f + 0.28f * hash01(wx, wy, 2, kSeed);
            const float warmth = (hash01(wx, wy, 3, kSeed) - 0.5f) * 0.06f;
            Color c{kStone.r * tone + warmth, kStone.g * tone, kStone.b * tone - warmth};
            const float texture = fractalNoise(x / 16.0f, y / 16.0f, kSize / 16, 4, kSeed + 5u);
            const float grit = hash01(px, py, 4, kSeed);
            c = scale(c, 0.80f + 0.30f * texture + 0.06f * (grit - 0.5f));
            // Rounded stone edges: darker toward the mortar, lit from the top left.
            const float bevel = smoothStep(kMortarHalfWidth, kBevel, edge);
            const float facing = ((x - nx) + (y - ny)) / (cell * 0.7f);
            c = scale(c, 0.70f + 0.30f * bevel - 0.10f * (1.0f - bevel) * facing);
            if (edge < kMortarHalfWidth) {
                const float sand = fractalNoise(x / 4.0f, y / 4.0f, kSize / 4, 2, kSeed + 9u);
                c = scale(kMortar, 0.85f + 0.3f * sand);
            }
            image.set(px, py, c);
        }
    }
    return image;
}

} // namespace media
