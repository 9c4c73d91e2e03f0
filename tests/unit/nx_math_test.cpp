/*
 * Writes a pose, a quarter turn about y with a translation, into sixteen floats and checks that
 * element 4 * c + r holds row r of column c, with the translation in elements 12 to 14.
 */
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
