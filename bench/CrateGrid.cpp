/*
 * Computes crate start positions from a count alone, with the layout's numbers held here. Columns
 * are kept as integer grid cells, so the test for a taken cell is exact, and become scene units
 * only when positions are written. Whole rings are added first; the output loop then cuts the list
 * at the count.
 */
#include "CrateGrid.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct Column {
    int cellX, cellZ;
    int firstY, boundY;
};

} // namespace

std::vector<irr::core::vector3df> cratePositions(int count)
{
    const float kColumnSpacing = 70;
    const int kBoxSpacing = 50;
    const int kBoxesPerColumn = 50;
    const int kExtraFirstY = 790;
    // The program's columns, in its order, as cells of the 70-unit grid.
    std::vector<Column> columns = {
        {0, 0, 790, 3290}, {1, 0, 790, 3290}, {1, 1, 790, 3290},
        {0, 1, 790, 3290}, {2, 1, 690, 3190}, {2, 2, 690, 3190},
    };
    // Further columns fill square rings around the cell (1, 1) so the pile stays compact.
    const int kCentreCell = 1;
    const auto used = [&](int x, int z) {
        return std::any_of(columns.begin(), columns.end(),
                           [&](const Column& c) { return c.cellX == x && c.cellZ == z; });
    };
    // Relies on every column holding 50 crates, as 790 to 3290 and 690 to 3190 both do. For 451
    // crates, ring 1 brings the columns to 9 (450 crates), so ring 2 adds its 16 cells.
    for (int ring = 1; static_cast<long>(columns.size()) * kBoxesPerColumn < count; ++ring)
        for (int z = kCentreCell - ring; z <= kCentreCell + ring; ++z)
            for (int x = kCentreCell - ring; x <= kCentreCell + ring; ++x)
                if (std::max(std::abs(x - kCentreCell), std::abs(z - kCentreCell)) == ring &&
                    !used(x, z))
                    columns.push_back(
                        {x, z, kExtraFirstY, kExtraFirstY + kBoxesPerColumn * kBoxSpacing});

    std::vector<irr::core::vector3df> positions;
    positions.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (const Column& column : columns)
        for (int y = column.firstY; y < column.boundY; y += kBoxSpacing) {
            // Stops mid-column when the count is met; zero or a negative count returns an empty
            // list.
            if (static_cast<int>(positions.size()) >= count)
                return positions;
            positions.emplace_back(column.cellX * kColumnSpacing, static_cast<float>(y),
                                   column.cellZ * kColumnSpacing);
        }
    return positions;
}
