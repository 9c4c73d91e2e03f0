/*
 * Walks the text of a mesh file once, token by token, and refuses it at the first thing that
 * breaks a bound or a rule. The walk descends from the top level through frames to meshes and
 * their normals, texture coordinates and material lists, while totals for the whole file build up
 * in the checker's fields. Every index is compared with the size of the list it points into. The
 * file's bytes change only at the end: objects found inside materials are noted during the walk
 * and overwritten with spaces once everything has passed.
 */
#include "world/media/GateMeshes.h"

#include "world/media/XText.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

using xtext::Token;

// The checker walks the file the way the engine's loader does (see XText.h); where the loader
// expects two semicolons after a list, the checker requires them, since the loader would
// otherwise step back by one character and read the next number differently.
class XChecker : public xtext::Reader {
public:
    explicit XChecker(std::vector<unsigned char>& bytes) : Reader(bytes) {}

    // Runs the whole walk before it changes anything, so a refused file keeps its bytes and
    // `facts` keeps its value. A checker is good for one call, since its totals are not reset.
    bool check(std::string& reason, MeshFileFacts& facts)
    {
        if (!header() || !topLevel()) {
            reason = error_;
            return false;
        }
        if (facts_.triangles == 0) {
            reason = "holds no triangles";
            return false;
        }
        // Each range is half-open and is overwritten in place, so the length of the file and every
        // other offset stay the same. Line breaks are kept, which leaves the line structure as it
        // was.
        for (const auto& range : blanks_)
            for (std::size_t i = range.first; i < range.second; ++i)
                if (bytes_[i] != '\n' && bytes_[i] != '\r')
                    bytes_[i] = ' ';
        facts = facts_;
        return true;
    }

private:
    // An object's optional name and its opening brace, as the loader reads them.
    bool open(const char* what)
    {
        Token t = next();
        if (!error_.empty())
            return false;
        // The name is optional and is only counted, not handed back; a caller that needs the name
        // has to read it itself, as topLevel() does for materials.
        if (t.isWord()) {
            if (!named())
                return false;
            t = next();
        }
        if (!t.is("{"))
            return fail(std::string("expected '{' to open ") + what + ", found " + found(t));
        return deeper();
    }

    // Counts one more name against a total shared by the whole file. Any block opened with a name
    // through open() counts, as do the top-level materials.
    bool named()
    {
        if (++namedObjects_ > kMaxMeshNamedObjects)
            return fail("names more than " + std::to_string(kMaxMeshNamedObjects) + " objects");
        return true;
    }

    bool topLevel()
    {
        return eachChild(nullptr, [this](const Token& t) {
            if (t.is("template"))
                return skipTemplate();
            if (t.is("Header"))
                return skipObject("the header");
            if (t.is("Frame"))
                return frame();
            if (t.is("Mesh"))
                return mesh();
            if (t.is("Material")) {
                // A named material that mesh material lists may refer to.
                const Token name = next();
                // At the top level a material must have a name, unlike one written directly in a
                // mesh's material list, where open() accepts it without.
                if (!name.isWord())
                    return fail("expected the name of a material, found " + found(name));
                if (!named() || !expect("{", "to open a material") || !deeper() ||
                    !material())
                    return false;
                // Counted only after the body has passed, so a material list sees just the
                // materials that come before it in the file. Two materials both named "Red" give a
                // count of 2, and one reference to "Red" then adds two materials.
                ++namedMaterials_[name.text()];
                return true;
            }
            return fail("holds " + found(t) + ", which is not read here (animations, "
                        "skinning and other objects are not)");
        });
    }

    // Frames may hold frames, so this calls itself through eachChild(). The frame count covers the
    // whole file, not one branch of the tree.
    bool frame()
    {
        if (++frames_ > kMaxMeshFrames)
            return fail("holds more than " + std::to_string(kMaxMeshFrames) + " frames");
        if (!open("a frame"))
            return false;
        return eachChild("a frame", [this](const Token& t) {
            if (t.is("Frame"))
                return frame();
            if (t.is("FrameTransformMatrix"))
                return open("a frame matrix") && readNumbers(16, "a matrix entry") &&
                       endOfList("a frame matrix") && close("a frame matrix");
            if (t.is("Mesh"))
                return mesh();
            return fail("holds " + found(t) + " in a frame, which is not read here");
        });
    }

    bool mesh()
    {
        if (!open("a mesh"))
            return false;
        std::uint32_t vertices = 0, faces = 0;
        if (!readCount(vertices, "the vertex count"))
            return false;
        // The room left is compared, not the sum, because a huge declared count could wrap a
        // 32-bit addition. With 65000 vertices already counted, 535 more pass and 536 are refused.
        // The subtraction cannot go below zero, as the total never exceeds the maximum. The check
        // also keeps `3 * vertices` below from overflowing.
        if (vertices > kMaxMeshVertices - facts_.vertices)
            return fail("declares " + std::to_string(vertices) + " vertices, more than the " +
                        std::to_string(kMaxMeshVertices) + " a file may have");
        if (!readNumbers(3 * vertices, "a vertex coordinate") || !endOfList("the vertex list"))
            return false;
        if (!readCount(faces, "the face count"))
            return false;
        // Each face yields at least one triangle, so a face count above the triangles still
        // allowed can be refused before any face is read.
        if (faces > kMaxMeshTriangles - facts_.triangles)
            return fail("declares " + std::to_string(faces) + " faces, more than the " +
                        std::to_string(kMaxMeshTriangles) + " triangles a file may have");
        std::vector<std::uint32_t> corners;
        for (std::uint32_t f = 0; f < faces; ++f) {
            std::uint32_t n = 0;
            if (!readCount(n, "a face's corner count"))
                return false;
            // The lower limit also protects `n - 2` below, which would wrap round for an unsigned
            // count under 2.
            if (n < 3 || n > kMaxFaceCorners)
                return fail("face " + std::to_string(f) + " has " + std::to_string(n) +
                            " corners; from 3 to " + std::to_string(kMaxFaceCorners) + " are read");
            if (!faceIndices(f, n, vertices, "a vertex index", " names vertex "))
                return false;
            // A polygon of n corners splits into n - 2 triangles: 1 for a triangle, 2 for a quad,
            // 254 for 256 corners. Testing the total after each face stops the loop early and
            // keeps the sum far from overflow.
            facts_.triangles += n - 2;
            if (facts_.triangles > kMaxMeshTriangles)
                return fail("holds more than " + std::to_string(kMaxMeshTriangles) + " triangles");
            // The corner counts are kept because the normals must repeat them face by face and the
            // material list needs the number of faces.
            corners.push_back(n);
        }
        if (!endOfList("the face list"))
            return false;
        facts_.vertices += vertices;

        bool materialList = false;
        std::uint64_t meshMaterials = 0;
        const bool closed = eachChild("a mesh", [&](const Token& t) {
            if (t.is("MeshNormals"))
                return normals(corners);
            if (t.is("MeshTextureCoords"))
                return textureCoordinates(vertices);
            if (t.is("MeshMaterialList")) {
                // materials() starts its count from zero, so a second list would replace the first
                // one's count and the buffer total would miss those materials.
                if (materialList)
                    return fail("a mesh has a second material list");
                materialList = true;
                return materials(corners, meshMaterials);
            }
            if (t.is("VertexDuplicationIndices")) // the loader skips these
                return skipObject("the vertex duplication indices");
            return fail("holds " + found(t) + " in a mesh, which is not read here");
        });
        if (!closed)
            return false;
        // The engine makes a buffer for each material, and one for a mesh without any.
        buffers_ += meshMaterials > 0 ? meshMaterials : 1;
        // A mesh with three materials adds 3 and one without materials adds 1; the total runs over
        // all meshes of the file.
        if (buffers_ > kMaxMeshBuffers)
            return fail("makes more than " + std::to_string(kMaxMeshBuffers) +
                        " mesh buffers (one for each material of each mesh)");
        return true;
    }

    // Face `face`'s `n` indices, each into a list of `bound` entries.
    bool faceIndices(std::uint32_t face, std::uint32_t n, std::uint32_t bound, const char* what,
                     const char* names)
    {
        for (std::uint32_t c = 0; c < n; ++c) {
            std::uint32_t index = 0;
            if (!readCount(index, what))
                return false;
            // Indices start at 0, so a list of 4 entries takes 0 to 3. With an empty list every
            // index is refused.
            if (index >= bound)
                return fail("face " + std::to_string(face) + names + std::to_string(index) +
                            " of " + std::to_string(bound));
        }
        return true;
    }

    bool normals(const std::vector<std::uint32_t>& corners)
    {
        std::uint32_t count = 0, faces = 0;
        if (!open("mesh normals") || !readCount(count, "the normal count"))
            return false;
        // The number of normals need not equal the number of vertices, as normals have their own
        // indices. The bound keeps `3 * count` from overflowing.
        if (count > kMaxMeshVertices)
            return fail("declares " + std::to_string(count) + " normals, more than the " +
                        std::to_string(kMaxMeshVertices) + " a mesh may have");
        if (!readNumbers(3 * count, "a normal coordinate") || !endOfList("the normal list") ||
            !readCount(faces, "the normal face count"))
            return false;
        // Normals must cover exactly the faces of the mesh, and each face must have as many normal
        // indices as it has corners.
        if (faces != corners.size())
            return fail("gives normals for " + std::to_string(faces) + " faces of " +
                        std::to_string(corners.size()));
        for (std::uint32_t f = 0; f < faces; ++f) {
            std::uint32_t n = 0;
            if (!readCount(n, "a normal face's corner count"))
                return false;
            if (n != corners[f])
                return fail("gives face " + std::to_string(f) + " " + std::to_string(n) +
                            " normals for " + std::to_string(corners[f]) + " corners");
            if (!faceIndices(f, n, count, "a normal index", " names normal "))
                return false;
        }
        return endOfList("the normal faces") && close("mesh normals");
    }

    bool textureCoordinates(std::uint32_t vertices)
    {
        std::uint32_t count = 0;
        if (!open("texture coordinates") || !readCount(count, "the texture coordinate count"))
            return false;
        // One pair of coordinates belongs to each vertex, so the counts must be equal. As the
        // vertex count is already bounded, `2 * count` cannot overflow.
        if (count != vertices)
            return fail("gives " + std::to_string(count) + " texture coordinates for " +
                        std::to_string(vertices) + " vertices");
        return readNumbers(2 * count, "a texture coordinate") &&
               endOfList("the texture coordinates") && close("texture coordinates");
    }

    // A mesh's material list; `available` becomes the number of materials the engine adds.
    bool materials(const std::vector<std::uint32_t>& corners, std::uint64_t& available)
    {
        std::uint32_t declared = 0, indexed = 0;
        if (!open("a material list") || !readCount(declared, "the material count") ||
            !readCount(indexed, "the face material count"))
            return false;
        if (declared > kMaxMeshMaterials)
            return fail("declares " + std::to_string(declared) + " materials, more than " +
                        std::to_string(kMaxMeshMaterials));
        // Fewer indices than faces are allowed, more are not.
        if (indexed > corners.size())
            return fail("gives materials for " + std::to_string(indexed) + " faces of " +
                        std::to_string(corners.size()));
        // Faces past the indexed ones take the last index given (0 when none is).
        std::uint32_t largest = 0;
        for (std::uint32_t f = 0; f < indexed; ++f) {
            std::uint32_t index = 0;
            if (!readCount(index, "a face material index"))
                return false;
            // The materials follow the indices in the file, so their number is not known yet.
            // Keeping the largest index is enough to test them all once the list has been read.
            largest = index > largest ? index : largest;
        }
        available = 0;
        const bool closed = eachChild("a material list", [&](const Token& t) {
            // Loose semicolons between the entries are passed over.
            if (t.is(";"))
                return true;
            if (t.is("{")) {
                // A reference to named materials: the loader adds every one of that name.
                if (++references_ > kMaxMaterialReferences)
                    return fail("refers to named materials more than " +
                                std::to_string(kMaxMaterialReferences) + " times");
                const Token name = next();
                if (!name.isWord())
                    return fail("expected a material name, found " + found(name));
                // An unknown name adds no material and is not an error by itself; a face index
                // that relied on it fails the test after the list.
                const auto known = namedMaterials_.find(name.text());
                available += known == namedMaterials_.end() ? 0 : known->second;
                if (!expect("}", "after a material name"))
                    return false;
            } else if (t.is("Material")) {
                if (!open("a material") || !material())
                    return false;
                ++available;
            } else {
                return fail("holds " + found(t) + " in a material list, which is not read here");
            }
            if (available > kMaxMeshMaterials)
                return fail("holds more than " + std::to_string(kMaxMeshMaterials) + " materials");
            return true;
        });
        if (!closed)
            return false;
        // With two materials, index 1 passes and index 2 is refused. A mesh that has faces and a
        // list without materials is refused too, since `largest` is at least 0. A mesh without
        // faces uses no material and is exempt.
        if (!corners.empty() && largest >= available)
            return fail("a face uses material " + std::to_string(largest) + " of " +
                        std::to_string(available));
        return true;
    }

    // The body of a material after its brace: colours, then objects, which are blanked.
    bool material()
    {
        if (!readNumbers(4, "a colour component") || !endOfList("a face colour") ||
            !readNumber("the specular power") || !readNumbers(3, "a colour component") ||
            !endOfList("a specular colour") || !readNumbers(3, "a colour component") ||
            !endOfList("an emissive colour"))
            return false;
        return eachChild("a material", [this](const Token& t) {
            if (!t.isWord())
                return fail("expected an object in a material, found " + found(t));
            const char* closedAt = nullptr;
            if (!skipObject("an object in a material", &closedAt))
                return false;
            // Stored as offsets from the start of the file, beginning at the object's keyword. The
            // bytes are left alone here and blanked by check() after the walk.
            blanks_.emplace_back(t.begin - begin_, closedAt - begin_);
            return true;
        });
    }

    // Totals of the meshes read so far; they also give the room left for the next mesh, and reach
    // the caller only on success.
    MeshFileFacts facts_;
    // Named materials by name, with how many carry each name: a reference adds them all.
    std::unordered_map<std::string, std::uint32_t> namedMaterials_;
    // These run over the whole file and are not reset for each mesh or frame.
    std::uint32_t frames_ = 0, namedObjects_ = 0, references_ = 0;
    std::uint64_t buffers_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> blanks_;
};

} // namespace

bool checkMeshBytes(std::vector<unsigned char>& bytes, std::string& reason, MeshFileFacts* facts)
{
    // The checker needs somewhere to put its result even when the caller passes no `facts`.
    MeshFileFacts local;
    XChecker checker(bytes);
    if (!checker.check(reason, local))
        return false;
    if (facts)
        *facts = local;
    return true;
}
