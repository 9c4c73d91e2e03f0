#include "nx/NxPhysics.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(NxMath, ColumnMajorLayoutPutsRotationColumnsFirstAndTranslationLast)
{
    NxMat34 pose;
    pose.M = NxMat33::fromAxisAngle({0, 1, 0}, std::acos(-1.0f) / 2);
    pose.t = {1, 2, 3};
    float m[16];
    pose.getColumnMajor44(m);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_FLOAT_EQ(m[4 * c + r], pose.M(r, c));
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ(m[11], 0.0f);
    EXPECT_EQ(m[12], 1.0f);
    EXPECT_EQ(m[13], 2.0f);
    EXPECT_EQ(m[14], 3.0f);
    EXPECT_EQ(m[15], 1.0f);
    // +90 degrees about y turns x into -z.
    const NxVec3 x = pose.M * NxVec3(1, 0, 0);
    EXPECT_NEAR(x.z, -1.0f, 1e-6f);
}

TEST(NxMath, PosesComposeAndInvertAsRigidTransforms)
{
    NxMat34 a, b;
    a.M = NxMat33::fromAxisAngle({0, 1, 0}, 0.7f);
    a.t = {10, -2, 5};
    b.M = NxMat33::fromAxisAngle({0.6f, 0, 0.8f}, -1.3f);
    b.t = {-4, 3, 1};
    const NxVec3 points[] = {{0, 0, 0}, {1, 2, 3}, {-40, 7, 0.5f}};
    for (const NxVec3& p : points) {
        // (a b) p = a (b p), and the inverse carries a p back to p.
        const NxVec3 composed = (a * b) * p, stepwise = a * (b * p);
        EXPECT_NEAR(composed.x, stepwise.x, 1e-4f);
        EXPECT_NEAR(composed.y, stepwise.y, 1e-4f);
        EXPECT_NEAR(composed.z, stepwise.z, 1e-4f);
        const NxVec3 back = a.multiplyByInverseRT(a * p);
        EXPECT_NEAR(back.x, p.x, 1e-4f);
        EXPECT_NEAR(back.y, p.y, 1e-4f);
        EXPECT_NEAR(back.z, p.z, 1e-4f);
        const NxVec3 turned = a.M.multiplyByTranspose(a.M * p);
        EXPECT_NEAR(turned.x, p.x, 1e-4f);
        EXPECT_NEAR(turned.z, p.z, 1e-4f);
    }
}
