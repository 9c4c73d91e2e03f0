#include "nx/NxPhysics.h"

#include <cmath>

bool NxVec3::isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

NxVec3 NxMat33::operator*(const NxVec3& v) const
{
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
            m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

NxVec3 NxMat33::multiplyByTranspose(const NxVec3& v) const
{
    return {m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z,
            m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z,
            m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z};
}

NxMat33 NxMat33::operator*(const NxMat33& o) const
{
    NxMat33 product;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            product.m[r][c] = m[r][0] * o.m[0][c] + m[r][1] * o.m[1][c] + m[r][2] * o.m[2][c];
    return product;
}

// The axis must have unit length, since nothing here normalises it. A quarter turn about (0, 0, 1)
// has c near 0 and s = 1, so m[1][0] = 1 and m[0][1] = -1: x turns to y.
NxMat33 NxMat33::fromAxisAngle(const NxVec3& axis, NxReal radians)
{
    // Rodrigues' formula: R = cI + s[a]x + (1 - c) a a^T.
    const NxReal c = std::cos(radians), s = std::sin(radians), k = 1 - c;
    const NxReal x = axis.x, y = axis.y, z = axis.z;
    NxMat33 r;
    r.m[0][0] = c + k * x * x;     r.m[0][1] = k * x * y - s * z; r.m[0][2] = k * x * z + s * y;
    r.m[1][0] = k * y * x + s * z; r.m[1][1] = c + k * y * y;     r.m[1][2] = k * y * z - s * x;
    r.m[2][0] = k * z * x - s * y; r.m[2][1] = k * z * y + s * x; r.m[2][2] = c + k * z * z;
    return r;
}

bool NxMat33::isFinite() const
{
    for (const auto& row : m)
        for (NxReal v : row)
            if (!std::isfinite(v))
                return false;
    return true;
}

// Fills 16 floats, so out must have room for them; m[0][1] lands in out[4].
void NxMat34::getColumnMajor44(NxF32* out) const
{
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r)
            out[4 * c + r] = M.m[r][c];
        out[4 * c + 3] = 0;
    }
    out[12] = t.x;
    out[13] = t.y;
    out[14] = t.z;
    out[15] = 1;
}

bool NxMat34::isFinite() const { return M.isFinite() && t.isFinite(); }
