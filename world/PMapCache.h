// The pmap cache file: the raw pmap bytes of a mesh, written by the first run and read by
// every later one. No header; the pmap's own data says whether it belongs to the mesh.
#pragma once

#include "nx/NxPhysics.h"

/// Gives `mesh` its pmap: from the file `cacheFileName` when there is one, else computed at
/// `density` samples per axis and written there as a new file, whole or not at all. A file
/// that is refused (no regular file, empty, too large, not a pmap of this mesh) is left as it
/// is: the mesh gets a pmap computed for this run, and one line on stderr names the file,
/// says why and says to delete it. A file that cannot be written is reported the same way.
void attachPMap(const char* cacheFileName, unsigned int density, NxTriangleMesh& mesh);
