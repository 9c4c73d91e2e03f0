#include "world/PMapCache.h"

#include "world/media/LoadChecked.h"
#include "world/media/ReadFiles.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A pmap holds at most 256^3 bits plus a small header; anything far larger is not one, and
// is not read into memory.
const std::size_t kMaxPMapFileBytes = 4u << 20;

// Computes the pmap and loads it into the mesh; when `cacheFileName` is given, also writes it
// there as a new file.
void computePMap(unsigned int density, NxTriangleMesh& mesh, const char* cacheFileName)
{
    NxPMap pmap;
    if (!NxCreatePMap(pmap, mesh, density, nullptr))
        return;
    mesh.loadPMap(pmap);
    std::string reason;
    bool existed = false;
    // A file there already is another first run's, which won the race to put its cache in
    // place: later runs read that one, so there is nothing to say. Anything else holding the
    // name (a link to nowhere) keeps every run from writing the cache: that is said.
    if (cacheFileName && !writeNewFile(cacheFileName, pmap.data, pmap.dataSize, reason, &existed)) {
        struct stat held;
        if (existed && (::stat(cacheFileName, &held) != 0 || !S_ISREG(held.st_mode)))
            reason = "cannot be written: the name is taken by a link to nowhere or by something "
                     "that is not a file";
        else if (existed)
            reason.clear();
        if (!reason.empty())
            reportFileProblem(cacheFileName, reason + "; the pmap is used for this run and "
                                                      "computed again on the next");
    }
    NxReleasePMap(pmap);
}

} // namespace

void attachPMap(const char* cacheFileName, unsigned int density, NxTriangleMesh& mesh)
{
    MediaFile file(cacheFileName, kMaxPMapFileBytes);
    if (file.state() == FileState::Absent) {
        computePMap(density, mesh, cacheFileName);
        return;
    }
    std::string why = file.reason();
    std::vector<unsigned char> bytes;
    if (file.state() == FileState::Open) {
        if (file.readAll(bytes)) {
            NxPMap pmap;
            pmap.dataSize = static_cast<NxU32>(bytes.size());
            pmap.data = bytes.data();
            const NxU32 made = NxGetPMapDensity(pmap);
            // A genuine pmap of another density (an older build's, say) is refused too: the
            // push-out's precision is the density's, and a huge one costs at every load.
            if (made != 0 && made != density) {
                why = "is a pmap of density " + std::to_string(made) + ", not the " +
                      std::to_string(density) + " asked for";
            } else if (mesh.loadPMap(pmap)) {
                return;
            } else {
                why = "is not a pmap of this level (damaged, cut short or made for another "
                      "mesh)";
            }
        } else {
            why = file.reason();
        }
    }
    reportFileProblem(cacheFileName, "refused: " + why +
                                         "; the pmap is computed for this run only; delete "
                                         "the file to have it written again");
    computePMap(density, mesh, nullptr);
}
