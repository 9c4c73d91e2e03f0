/*
 * Turns a scene's column table into crate centres. The table is copied, extended in whole rings
 * until its capacity covers the crate count, then walked in order until that count is reached. New
 * columns go to the end, so a larger count keeps the earlier positions.
 */
#include "base/SceneDescription.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

SceneDescription sceneWithCrates(int count)
{
    SceneDescription scene;
    scene.crateCount = count;
    return scene;
}

std::vector<irr::core::vector3df> cratePositions(const SceneDescription& scene)
{
    std::vector<CrateColumn> columns = scene.columns;
    const auto crateCapacity = [&] {
        // Rounds up as the loop over y below does: 790 to 3290 by 50 gives 2499 / 50 + 1 = 50
        // crates.
        long total = 0;
        for (const CrateColumn& c : columns)
            total += c.boundY > c.firstY ? (c.boundY - c.firstY - 1) / scene.crateSpacing + 1 : 0;
        return total;
    };

    // Rings of grid cells around the table's centre column (70, 70 for the program's table).
    const float grid = scene.columnGridSpacing;
    const float centreX = grid, centreZ = grid;
    const auto used = [&](float x, float z) {
        return std::any_of(columns.begin(), columns.end(),
                           [&](const CrateColumn& c) { return c.x == x && c.z == z; });
    };
    // Capacity is tested once per ring. For 301 crates the first ring adds its three free cells,
    // (140, 0), (0, 140) and (70, 140), making room for 450.
    for (int ring = 1; crateCapacity() < scene.crateCount; ++ring)
        for (int dz = -ring; dz <= ring; ++dz)
            for (int dx = -ring; dx <= ring; ++dx) {
                const float x = centreX + dx * grid, z = centreZ + dz * grid;
                if (std::max(std::abs(dx), std::abs(dz)) == ring && !used(x, z))
                    columns.push_back({x, z, scene.extraColumnFirstY,
                                       scene.extraColumnFirstY +
                                           scene.cratesPerExtraColumn * scene.crateSpacing});
            }

    std::vector<irr::core::vector3df> positions;
    positions.reserve(static_cast<std::size_t>(std::max(scene.crateCount, 0)));
    for (const CrateColumn& column : columns)
        for (int y = column.firstY; y < column.boundY; y += scene.crateSpacing) {
            // Also ends a count of zero or less with an empty list.
            if (static_cast<int>(positions.size()) >= scene.crateCount)
                return positions;
            positions.emplace_back(column.x, static_cast<float>(y), column.z);
        }
    return positions;
}
