// The contact solver's inner loops, written once over a lane type: four constraints at a time
// in SSE2 registers, or one lane of the same four in plain floats. Both run the same
// operations in the same order on each lane, so they give the same bits; the plain one is
// what tests hold the SSE2 one to. Only ContactSolver.cpp includes this.
#pragma once

#include <emmintrin.h>

#include <cmath>

namespace nx {
namespace lanes {

/// Constraints a block holds side by side.
constexpr int kWidth = 4;

/// A body's motion as the passes read and write it; the fourth float of each is padding.
struct alignas(16) BodyState {
    float linear[4] = {0, 0, 0, 0}, angular[4] = {0, 0, 0, 0};
    float deltaPosition[4] = {0, 0, 0, 0}, deltaTurn[4] = {0, 0, 0, 0};
};

/// One contact point of each of a block's constraints, lane by lane. Directions are the
/// normal and the two tangents; a lever is anchor x direction, a turn the inverse inertia
/// times the lever, a mass the direction's effective mass (0 in an empty lane or slot).
struct alignas(16) PointSlot {
    float direction[3][3][kWidth];
    float leverA[3][3][kWidth], leverB[3][3][kWidth];
    float turnA[3][3][kWidth], turnB[3][3][kWidth];
    float mass[3][kWidth];
    float separation[kWidth], friction[kWidth], restitution[kWidth];
    float relativeVelocity[kWidth]; ///< normal velocity before the step, for restitution
    float normalImpulse[kWidth], tangentImpulse[2][kWidth];
    float maxNormalImpulse[kWidth], startImpulse[kWidth];
};

/// Up to kWidth constraints (manifolds) of one colour, each between two bodies, and their
/// softness; their points are slotCount slots from firstSlot.
struct alignas(16) Block {
    int a[kWidth], b[kWidth]; ///< body states; the fixed index for a still body
    float invMassA[kWidth], invMassB[kWidth];
    float biasRate[kWidth], massScale[kWidth], impulseScale[kWidth];
    float pushOut[kWidth]; ///< the fastest push-out, negated
    int firstSlot = 0, slotCount = 0;
    bool bounces = false; ///< a point of it may bounce: restitution looks at no other block
};

// ---- One lane in plain floats.
struct F1 {
    float v;
};
struct M1 {
    bool v;
};
inline F1 operator+(F1 x, F1 y) { return {x.v + y.v}; }
inline F1 operator-(F1 x, F1 y) { return {x.v - y.v}; }
inline F1 operator*(F1 x, F1 y) { return {x.v * y.v}; }
inline F1 operator/(F1 x, F1 y) { return {x.v / y.v}; }
inline F1 operator-(F1 x) { return {-x.v}; }
// As maxps and minps: the second operand unless the first is strictly larger (smaller).
inline F1 vmax(F1 x, F1 y) { return {x.v > y.v ? x.v : y.v}; }
inline F1 vmin(F1 x, F1 y) { return {x.v < y.v ? x.v : y.v}; }
inline F1 vsqrt(F1 x) { return {std::sqrt(x.v)}; }
inline M1 operator>(F1 x, F1 y) { return {x.v > y.v}; }
inline M1 operator<=(F1 x, F1 y) { return {x.v <= y.v}; }
inline M1 notEqual(F1 x, F1 y) { return {x.v != y.v}; }
inline M1 operator&(M1 x, M1 y) { return {x.v && y.v}; }
inline F1 select(M1 m, F1 x, F1 y) { return {m.v ? x.v : y.v}; }

// ---- Four lanes in SSE2.
struct F4 {
    __m128 v;
};
struct M4 {
    __m128 v;
};
inline F4 operator+(F4 x, F4 y) { return {_mm_add_ps(x.v, y.v)}; }
inline F4 operator-(F4 x, F4 y) { return {_mm_sub_ps(x.v, y.v)}; }
inline F4 operator*(F4 x, F4 y) { return {_mm_mul_ps(x.v, y.v)}; }
inline F4 operator/(F4 x, F4 y) { return {_mm_div_ps(x.v, y.v)}; }
inline F4 operator-(F4 x) { return {_mm_xor_ps(x.v, _mm_set1_ps(-0.0f))}; }
inline F4 vmax(F4 x, F4 y) { return {_mm_max_ps(x.v, y.v)}; }
inline F4 vmin(F4 x, F4 y) { return {_mm_min_ps(x.v, y.v)}; }
inline F4 vsqrt(F4 x) { return {_mm_sqrt_ps(x.v)}; }
inline M4 operator>(F4 x, F4 y) { return {_mm_cmpgt_ps(x.v, y.v)}; }
inline M4 operator<=(F4 x, F4 y) { return {_mm_cmple_ps(x.v, y.v)}; }
inline M4 notEqual(F4 x, F4 y) { return {_mm_cmpneq_ps(x.v, y.v)}; }
inline M4 operator&(M4 x, M4 y) { return {_mm_and_ps(x.v, y.v)}; }
inline F4 select(M4 m, F4 x, F4 y)
{
    return {_mm_or_ps(_mm_and_ps(m.v, x.v), _mm_andnot_ps(m.v, y.v))};
}

template <class V>
struct Vec3 {
    V x, y, z;
};
template <class V>
inline Vec3<V> operator+(const Vec3<V>& p, const Vec3<V>& q) { return {p.x + q.x, p.y + q.y, p.z + q.z}; }
template <class V>
inline Vec3<V> operator-(const Vec3<V>& p, const Vec3<V>& q) { return {p.x - q.x, p.y - q.y, p.z - q.z}; }
template <class V>
inline Vec3<V> operator*(V s, const Vec3<V>& p) { return {s * p.x, s * p.y, s * p.z}; }
template <class V>
inline V dot(const Vec3<V>& p, const Vec3<V>& q) { return p.x * q.x + p.y * q.y + p.z * q.z; }

/// One lane of a block, in plain floats.
struct ScalarLane {
    using V = F1;
    int lane;
    V load(const float* p) const { return {p[lane]}; }
    void store(float* p, V x) const { p[lane] = x.v; }
    static V splat(float x) { return {x}; }
    static bool any(M1 m) { return m.v; }
    // A body's velocities (or its moves this step) as the lane's.
    void gather(const BodyState* states, const int* index, bool moves, Vec3<V>& first,
                Vec3<V>& second) const
    {
        const BodyState& s = states[index[lane]];
        const float* f = moves ? s.deltaPosition : s.linear;
        const float* g = moves ? s.deltaTurn : s.angular;
        first = {{f[0]}, {f[1]}, {f[2]}};
        second = {{g[0]}, {g[1]}, {g[2]}};
    }
    void scatter(BodyState* states, const int* index, int fixed, const Vec3<V>& linear,
                 const Vec3<V>& angular) const
    {
        if (index[lane] == fixed)
            return;
        BodyState& s = states[index[lane]];
        s.linear[0] = linear.x.v;
        s.linear[1] = linear.y.v;
        s.linear[2] = linear.z.v;
        s.angular[0] = angular.x.v;
        s.angular[1] = angular.y.v;
        s.angular[2] = angular.z.v;
    }
};

/// All four lanes of a block in SSE2.
struct SseLanes {
    using V = F4;
    static V load(const float* p) { return {_mm_load_ps(p)}; }
    static void store(float* p, V x) { _mm_store_ps(p, x.v); }
    static V splat(float x) { return {_mm_set1_ps(x)}; }
    static bool any(M4 m) { return _mm_movemask_ps(m.v) != 0; }
    static void gather(const BodyState* states, const int* index, bool moves, Vec3<V>& first,
                       Vec3<V>& second)
    {
        const auto row = [&](int lane, bool turn) {
            const BodyState& s = states[index[lane]];
            return _mm_load_ps(moves ? (turn ? s.deltaTurn : s.deltaPosition)
                                     : (turn ? s.angular : s.linear));
        };
        __m128 r0 = row(0, false), r1 = row(1, false), r2 = row(2, false), r3 = row(3, false);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        first = {{r0}, {r1}, {r2}};
        __m128 s0 = row(0, true), s1 = row(1, true), s2 = row(2, true), s3 = row(3, true);
        _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
        second = {{s0}, {s1}, {s2}};
    }
    static void scatter(BodyState* states, const int* index, int fixed, const Vec3<V>& linear,
                        const Vec3<V>& angular)
    {
        __m128 r0 = linear.x.v, r1 = linear.y.v, r2 = linear.z.v, r3 = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        __m128 s0 = angular.x.v, s1 = angular.y.v, s2 = angular.z.v, s3 = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
        const __m128 rows[4] = {r0, r1, r2, r3}, turns[4] = {s0, s1, s2, s3};
        for (int lane = 0; lane < kWidth; ++lane) {
            if (index[lane] == fixed)
                continue;
            BodyState& s = states[index[lane]];
            _mm_store_ps(s.linear, rows[lane]);
            _mm_store_ps(s.angular, turns[lane]);
        }
    }
};

/// The passes over one block, for either lane type.
template <class L>
struct Passes {
    using V = typename L::V;

    struct Bodies {
        Vec3<V> linearA, angularA, linearB, angularB;
        V invMassA, invMassB;
    };

    static Vec3<V> vec(const L& l, const float (*p)[kWidth])
    {
        return {l.load(p[0]), l.load(p[1]), l.load(p[2])};
    }

    static Bodies gather(const L& l, const Block& block, const BodyState* states)
    {
        Bodies b;
        l.gather(states, block.a, false, b.linearA, b.angularA);
        l.gather(states, block.b, false, b.linearB, b.angularB);
        b.invMassA = l.load(block.invMassA);
        b.invMassB = l.load(block.invMassB);
        return b;
    }
    static void scatter(const L& l, const Block& block, BodyState* states, int fixed,
                        const Bodies& b)
    {
        l.scatter(states, block.a, fixed, b.linearA, b.angularA);
        l.scatter(states, block.b, fixed, b.linearB, b.angularB);
    }

    // The velocity of a's anchor relative to b's along direction d of the slot.
    static V relativeSpeed(const L& l, const PointSlot& s, int d, const Vec3<V>& direction,
                           const Bodies& b)
    {
        return dot(direction, b.linearA - b.linearB) + dot(b.angularA, vec(l, s.leverA[d])) -
               dot(b.angularB, vec(l, s.leverB[d]));
    }
    static void apply(const L& l, const PointSlot& s, int d, const Vec3<V>& direction, V impulse,
                      Bodies& b)
    {
        b.linearA = b.linearA + (b.invMassA * impulse) * direction;
        b.angularA = b.angularA + impulse * vec(l, s.turnA[d]);
        b.linearB = b.linearB - (b.invMassB * impulse) * direction;
        b.angularB = b.angularB - impulse * vec(l, s.turnB[d]);
    }

    /// The last sub-step's impulses applied again; with `cap`, first limited to `growth`
    /// times the step's first normal impulse, friction scaled with its normal.
    static void warmStart(const L& l, const Block& block, PointSlot* slots, BodyState* states,
                          int fixed, bool cap, float growth)
    {
        Bodies b = gather(l, block, states);
        for (int k = 0; k < block.slotCount; ++k) {
            PointSlot& s = slots[block.firstSlot + k];
            V normal = l.load(s.normalImpulse);
            V t0 = l.load(s.tangentImpulse[0]), t1 = l.load(s.tangentImpulse[1]);
            if (cap) {
                const V limit = L::splat(growth) * l.load(s.startImpulse);
                const auto over = normal > limit;
                const V scale = limit / select(over, normal, L::splat(1));
                normal = select(over, limit, normal);
                t0 = select(over, t0 * scale, t0);
                t1 = select(over, t1 * scale, t1);
                l.store(s.normalImpulse, normal);
                l.store(s.tangentImpulse[0], t0);
                l.store(s.tangentImpulse[1], t1);
            }
            apply(l, s, 0, vec(l, s.direction[0]), normal, b);
            apply(l, s, 1, vec(l, s.direction[1]), t0, b);
            apply(l, s, 2, vec(l, s.direction[2]), t1, b);
        }
        scatter(l, block, states, fixed, b);
    }

    /// Normal impulses; soft (with the push-out) when `useBias`, rigid in the relax pass. A
    /// point still apart may close its gap within the sub-step, no more.
    static void solveNormal(const L& l, const Block& block, PointSlot* slots,
                            BodyState* states, int fixed, float inverseH, bool useBias,
                            bool reverse)
    {
        Bodies b = gather(l, block, states);
        Vec3<V> movedA, turnedA, movedB, turnedB;
        l.gather(states, block.a, true, movedA, turnedA);
        l.gather(states, block.b, true, movedB, turnedB);
        const V zero = L::splat(0), one = L::splat(1), rate = L::splat(inverseH);
        const V biasRate = useBias ? l.load(block.biasRate) : zero;
        const V massScale = useBias ? l.load(block.massScale) : one;
        const V impulseScale = useBias ? l.load(block.impulseScale) : zero;
        const V pushOut = useBias ? l.load(block.pushOut) : zero;
        for (int n = 0; n < block.slotCount; ++n) {
            PointSlot& s = slots[block.firstSlot + (reverse ? block.slotCount - 1 - n : n)];
            const Vec3<V> normal = vec(l, s.direction[0]);
            // The separation now, from how far the anchors have moved with their bodies.
            const V separation = l.load(s.separation) + dot(normal, movedA - movedB) +
                                 dot(turnedA, vec(l, s.leverA[0])) -
                                 dot(turnedB, vec(l, s.leverB[0]));
            const auto open = separation > zero;
            const V bias = select(open, separation * rate, vmax(biasRate * separation, pushOut));
            const V scaleMass = select(open, one, massScale);
            const V scaleImpulse = select(open, zero, impulseScale);
            const V vn = relativeSpeed(l, s, 0, normal, b);
            const V old = l.load(s.normalImpulse);
            const V change = -(l.load(s.mass[0]) * scaleMass * (vn + bias)) - scaleImpulse * old;
            const V total = vmax(old + change, zero);
            const V applied = total - old;
            l.store(s.normalImpulse, total);
            l.store(s.maxNormalImpulse, vmax(l.load(s.maxNormalImpulse), applied));
            apply(l, s, 0, normal, applied, b);
        }
        scatter(l, block, states, fixed, b);
    }

    /// Friction within each point's cone, after every normal impulse of the pass.
    static void solveFriction(const L& l, const Block& block, PointSlot* slots,
                              BodyState* states, int fixed, bool reverse)
    {
        Bodies b = gather(l, block, states);
        for (int n = 0; n < block.slotCount; ++n) {
            PointSlot& s = slots[block.firstSlot + (reverse ? block.slotCount - 1 - n : n)];
            const Vec3<V> t0 = vec(l, s.direction[1]), t1 = vec(l, s.direction[2]);
            const V old0 = l.load(s.tangentImpulse[0]), old1 = l.load(s.tangentImpulse[1]);
            V wanted0 = old0 - l.load(s.mass[1]) * relativeSpeed(l, s, 1, t0, b);
            V wanted1 = old1 - l.load(s.mass[2]) * relativeSpeed(l, s, 2, t1, b);
            const V limit = l.load(s.friction) * l.load(s.normalImpulse);
            const V squared = wanted0 * wanted0 + wanted1 * wanted1;
            const auto over = squared > limit * limit;
            const V scale = limit / vsqrt(select(over, squared, L::splat(1)));
            wanted0 = select(over, wanted0 * scale, wanted0);
            wanted1 = select(over, wanted1 * scale, wanted1);
            apply(l, s, 1, t0, wanted0 - old0, b);
            l.store(s.tangentImpulse[0], wanted0);
            apply(l, s, 2, t1, wanted1 - old1, b);
            l.store(s.tangentImpulse[1], wanted1);
        }
        scatter(l, block, states, fixed, b);
    }

    /// Restitution for points that approached faster than `threshold` and were pushed.
    static void restitute(const L& l, const Block& block, PointSlot* slots, BodyState* states,
                          int fixed, float threshold, bool reverse)
    {
        Bodies b = gather(l, block, states);
        const V zero = L::splat(0), least = L::splat(-threshold);
        for (int n = 0; n < block.slotCount; ++n) {
            PointSlot& s = slots[block.firstSlot + (reverse ? block.slotCount - 1 - n : n)];
            const V restitution = l.load(s.restitution);
            const V approach = l.load(s.relativeVelocity);
            const auto active = notEqual(restitution, zero) & (approach <= least) &
                                notEqual(l.load(s.maxNormalImpulse), zero);
            const Vec3<V> normal = vec(l, s.direction[0]);
            const V vn = relativeSpeed(l, s, 0, normal, b);
            const V old = l.load(s.normalImpulse);
            const V change = -(l.load(s.mass[0]) * (vn + restitution * approach));
            const V total = vmax(old + change, zero);
            l.store(s.normalImpulse, select(active, total, old));
            apply(l, s, 0, normal, select(active, total - old, zero), b);
        }
        scatter(l, block, states, fixed, b);
    }
};

/// A slot's floats, row by row: every field of PointSlot is rows of kWidth lanes.
constexpr int kSlotRows = static_cast<int>(sizeof(PointSlot) / (sizeof(float) * kWidth));
static_assert(sizeof(PointSlot) == sizeof(float) * kWidth * kSlotRows, "rows of lanes only");

/// Clears one lane of a slot: an empty point, which moves nothing.
inline void clearLane(PointSlot& s, int lane)
{
    float* rows = reinterpret_cast<float*>(&s);
    for (int r = 0; r < kSlotRows; ++r)
        rows[r * kWidth + lane] = 0;
}

/// A slot's levers, turns and effective masses, and its approach speed before the step, from
/// its directions and the anchors and inverse inertias (row by row) of each lane's bodies. In
/// the order of Bullet's vector and matrix products, one lane or four at a time.
template <class L>
void prepareSlot(const L& l, const Block& block, PointSlot& s, const float (*anchorA)[kWidth],
                 const float (*anchorB)[kWidth], const float (*inertiaA)[kWidth],
                 const float (*inertiaB)[kWidth], const BodyState* states)
{
    using P = Passes<L>;
    using V = typename L::V;
    const typename P::Bodies b = P::gather(l, block, states);
    const Vec3<V> ra = P::vec(l, anchorA), rb = P::vec(l, anchorB);
    const auto cross = [](const Vec3<V>& p, const Vec3<V>& q) {
        return Vec3<V>{p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x};
    };
    const auto times = [&](const float (*m)[kWidth], const Vec3<V>& v) {
        return Vec3<V>{l.load(m[0]) * v.x + l.load(m[1]) * v.y + l.load(m[2]) * v.z,
                       l.load(m[3]) * v.x + l.load(m[4]) * v.y + l.load(m[5]) * v.z,
                       l.load(m[6]) * v.x + l.load(m[7]) * v.y + l.load(m[8]) * v.z};
    };
    const auto store = [&](float (*to)[kWidth], const Vec3<V>& v) {
        l.store(to[0], v.x);
        l.store(to[1], v.y);
        l.store(to[2], v.z);
    };
    const V zero = L::splat(0), one = L::splat(1);
    Vec3<V> leverA0{zero, zero, zero}, leverB0{zero, zero, zero};
    for (int d = 0; d < 3; ++d) {
        const Vec3<V> direction = P::vec(l, s.direction[d]);
        const Vec3<V> leverA = cross(ra, direction), leverB = cross(rb, direction);
        const Vec3<V> turnA = times(inertiaA, leverA), turnB = times(inertiaB, leverB);
        const V k = b.invMassA + b.invMassB + dot(leverA, turnA) + dot(leverB, turnB);
        const auto positive = k > zero;
        store(s.leverA[d], leverA);
        store(s.leverB[d], leverB);
        store(s.turnA[d], turnA);
        store(s.turnB[d], turnB);
        l.store(s.mass[d], select(positive, one / select(positive, k, one), zero));
        if (d == 0) {
            leverA0 = leverA;
            leverB0 = leverB;
        }
    }
    const Vec3<V> normal = P::vec(l, s.direction[0]);
    l.store(s.relativeVelocity, dot(normal, b.linearA - b.linearB) + dot(b.angularA, leverA0) -
                                    dot(b.angularB, leverB0));
}

} // namespace lanes
} // namespace nx
