/*
 * Turns shape geometry into the mass, frame and principal moments of a body. ofBox and ofMesh each
 * yield one part already placed in the actor frame, with its tensor about its own centre.
 * bodyMassOf sums such parts with combined, rescales the sum when the descriptor gives a mass, and
 * hands it to principalOf, which rotates the tensor onto its own axes. A descriptor with both a
 * mass and an inertia bypasses the parts entirely.
 */
#include "nx/src/MassProperties.h"

#include "nx/src/Actor.h"

#include <cmath>

namespace nx {
namespace {

btMatrix3x3 rotateTensor(const btMatrix3x3& rotation, const btMatrix3x3& tensor)
{
    return rotation * tensor * rotation.transpose();
}

btMatrix3x3 outer(const btVector3& a, const btVector3& b)
{
    return btMatrix3x3(a.x() * b.x(), a.x() * b.y(), a.x() * b.z(), a.y() * b.x(),
                       a.y() * b.y(), a.y() * b.z(), a.z() * b.x(), a.z() * b.y(),
                       a.z() * b.z());
}

btMatrix3x3 scaled(const btMatrix3x3& m, btScalar s)
{
    return btMatrix3x3(m[0] * s, m[1] * s, m[2] * s);
}

} // namespace

MassProperties MassProperties::ofBox(const NxVec3& h, btScalar density, const btTransform& local)
{
    MassProperties part;
    part.mass = density * 8 * h.x * h.y * h.z;
    // With half extents the usual m/12 of the squared edges becomes m/3. Half extents (1, 2, 3) at
    // density 1 give mass 48, k 16 and moments 208, 160 and 80.
    const btScalar k = part.mass / 3;
    const btMatrix3x3 diag(k * (h.y * h.y + h.z * h.z), 0, 0, 0, k * (h.x * h.x + h.z * h.z), 0,
                           0, 0, k * (h.x * h.x + h.y * h.y));
    part.centre = local.getOrigin();
    part.inertia = rotateTensor(local.getBasis(), diag);
    return part;
}

// Volume, centroid and inertia by the divergence theorem: the sum of the signed tetrahedra
// that each triangle spans with the origin.
MassProperties MassProperties::ofMesh(const std::vector<float>& v,
                                      const std::vector<std::uint32_t>& idx, btScalar density,
                                      const btTransform& local)
{
    // Integrals of 1, x_i and x_i x_j over the solid, without density. Doubles limit the
    // cancellation between large signed terms when the mesh lies far from the origin.
    double volume = 0, first[3] = {0, 0, 0}, second[3][3] = {};
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
        const float* p[3] = {&v[3 * idx[t]], &v[3 * idx[t + 1]], &v[3 * idx[t + 2]]};
        double a[3], b[3], c[3], s[3];
        for (int i = 0; i < 3; ++i) {
            a[i] = p[0][i];
            b[i] = p[1][i];
            c[i] = p[2][i];
            s[i] = a[i] + b[i] + c[i];
        }
        // Six times the tetrahedron's signed volume; parts outside the solid cancel between
        // triangles facing opposite ways.
        const double det = a[0] * (b[1] * c[2] - b[2] * c[1]) -
                           a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
        volume += det / 6;
        for (int i = 0; i < 3; ++i) {
            // The tetrahedron's centroid is s / 4, its fourth corner being the origin, and its
            // volume det / 6, hence 24.
            first[i] += det * s[i] / 24;
            for (int j = 0; j < 3; ++j)
                second[i][j] +=
                    det * (a[i] * a[j] + b[i] * b[j] + c[i] * c[j] + s[i] * s[j]) / 120;
        }
    }
    MassProperties part;
    // Inward-wound meshes give a negative volume: the sign of every integral flips with it.
    const double sign = volume < 0 ? -1 : 1;
    volume *= sign;
    // Written as a negation so that a NaN volume also returns the zero-mass part, before the
    // division below.
    if (!(volume > 0))
        return part;
    double centre[3], covariance[3][3];
    for (int i = 0; i < 3; ++i)
        centre[i] = sign * first[i] / volume;
    // Shifts the second moments from the origin to the centroid, since the tensor must be about
    // the part's own centre.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            covariance[i][j] = density * (sign * second[i][j] - volume * centre[i] * centre[j]);
    // Trace minus covariance gives the inertia: the xx entry, for one, becomes the yy plus zz
    // covariance.
    const double trace = covariance[0][0] + covariance[1][1] + covariance[2][2];
    btMatrix3x3 inertia;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inertia[i][j] = static_cast<btScalar>((i == j ? trace : 0) - covariance[i][j]);
    part.mass = static_cast<btScalar>(density * volume);
    part.centre = local * btVector3(static_cast<btScalar>(centre[0]),
                                    static_cast<btScalar>(centre[1]),
                                    static_cast<btScalar>(centre[2]));
    // The tensor only turns with `local`; its translation is already in the centre.
    part.inertia = rotateTensor(local.getBasis(), inertia);
    return part;
}

MassProperties MassProperties::combined(const std::vector<MassProperties>& parts)
{
    MassProperties total;
    for (const MassProperties& part : parts) {
        total.mass += part.mass;
        total.centre += part.centre * part.mass;
    }
    // Leaves before dividing by a zero or non-finite mass; callers must check `mass` before using
    // the rest.
    if (!(total.mass > 0) || !std::isfinite(total.mass))
        return total;
    total.centre /= total.mass;
    // Needs the finished common centre, hence a second pass. A part of mass 2 at d = (3, 0, 0)
    // adds 18 to the yy and zz moments and nothing to xx.
    for (const MassProperties& part : parts) {
        const btVector3 d = part.centre - total.centre;
        total.inertia = total.inertia + part.inertia +
                        scaled(btMatrix3x3::getIdentity(), part.mass * d.length2()) -
                        scaled(outer(d, d), part.mass);
    }
    return total;
}

void MassProperties::scaleToMass(btScalar newMass)
{
    // The ratio needs the old mass, so the tensor is scaled before `mass` is overwritten. The old
    // mass must not be zero; bodyMassOf checks that first.
    inertia = scaled(inertia, newMass / mass);
    mass = newMass;
}

BodyMass BodyMass::principalOf(const MassProperties& properties)
{
    btMatrix3x3 inertia = properties.inertia;
    btMatrix3x3 axes = btMatrix3x3::getIdentity();
    const btScalar offDiagonal =
        std::fabs(inertia[0][1]) + std::fabs(inertia[0][2]) + std::fabs(inertia[1][2]);
    const btScalar diagonal = inertia[0][0] + inertia[1][1] + inertia[2][2];
    constexpr btScalar kDiagonalTolerance = 1e-6f;
    // Relative to the diagonal, so the test does not depend on the body's size or mass. A tensor
    // that is already diagonal, or all zero, keeps the actor's axes.
    if (offDiagonal > kDiagonalTolerance * diagonal) {
        constexpr int kJacobiSweeps = 32;
        inertia.diagonalize(axes, kDiagonalTolerance, kJacobiSweeps);
    }
    BodyMass body;
    body.mass = properties.mass;
    body.frame = btTransform(axes, properties.centre);
    body.inertia = btVector3(inertia[0][0], inertia[1][1], inertia[2][2]);
    return body;
}

std::optional<BodyMass> bodyMassOf(const std::vector<MassProperties>& parts,
                                   const NxBodyDesc& desc)
{
    // One component at zero or below makes the whole inertia count as not given.
    const bool explicitInertia = desc.massSpaceInertia.x > 0 && desc.massSpaceInertia.y > 0 &&
                                 desc.massSpaceInertia.z > 0;
    BodyMass body;
    if (explicitInertia && desc.mass > 0) {
        body.mass = desc.mass;
        body.frame = toBullet(desc.massLocalPose);
        body.inertia = toBullet(desc.massSpaceInertia);
    } else {
        MassProperties total = MassProperties::combined(parts);
        // Tested before scaling: an explicit mass alone still needs parts with mass, whose
        // distribution it scales.
        if (!(total.mass > 0) || !std::isfinite(total.mass))
            return std::nullopt;
        if (desc.mass > 0)
            total.scaleToMass(desc.mass);
        body = BodyMass::principalOf(total);
    }
    const btVector3& moments = body.inertia;
    // Zero moments pass as a set, but a single zero, negative or NaN moment among others is
    // refused.
    if (!moments.fuzzyZero() && !(moments.x() > 0 && moments.y() > 0 && moments.z() > 0))
        return std::nullopt;
    return body;
}

} // namespace nx
