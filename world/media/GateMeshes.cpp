#include "world/media/GateMeshes.h"

// The engine's own number readers: the mesh check must read every number exactly as the
// engine's ".x" loader will.
#include <fast_atof.h>

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

// --- ".x" text meshes. The checker walks the file the way the engine's loader does: tokens
// split at white space and at ; , { }, comments from // or # to the end of the line, and
// numbers found by skipping to the next digit, minus or point. Where the loader skips any
// character to reach a number, the checker allows only white space, comments, ; and , so
// that the numbers it reads are the ones the loader reads; where the loader expects two
// semicolons after a list, the checker requires them, since the loader would otherwise step
// back by one character and read the next number differently.

bool isSpace(char c)
{
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}
bool isDelimiter(char c) { return c == ';' || c == ',' || c == '{' || c == '}'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNumberChar(char c)
{
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

struct Token {
    const char* begin = nullptr;
    const char* end = nullptr;
    bool empty() const { return begin == end; }
    bool is(const char* text) const
    {
        const std::size_t n = std::strlen(text);
        return static_cast<std::size_t>(end - begin) == n && std::memcmp(begin, text, n) == 0;
    }
    bool isWord() const { return !empty() && !isDelimiter(*begin); }
    std::string text() const { return std::string(begin, end); }
};

class XChecker {
public:
    XChecker(std::vector<unsigned char>& bytes)
        : bytes_(bytes), begin_(reinterpret_cast<const char*>(bytes.data())),
          end_(begin_ + bytes.size()), p_(begin_)
    {
    }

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
        for (const auto& range : blanks_)
            for (std::size_t i = range.first; i < range.second; ++i)
                if (bytes_[i] != '\n' && bytes_[i] != '\r')
                    bytes_[i] = ' ';
        facts = facts_;
        return true;
    }

private:
    bool fail(const std::string& why)
    {
        if (error_.empty()) {
            int line = 1;
            for (const char* c = begin_; c < p_ && c < end_; ++c)
                line += *c == '\n';
            error_ = why + " (line " + std::to_string(line) + ")";
        }
        return false;
    }

    bool header()
    {
        if (end_ - begin_ < 16)
            return fail("is too short for a .x header");
        // The loader's strings end at a zero byte, so a word holding one compares as its
        // beginning; a text file has none.
        if (const void* zero = std::memchr(begin_, 0, end_ - begin_)) {
            p_ = static_cast<const char*>(zero);
            return fail("holds a zero byte, which a text .x file does not");
        }
        if (std::memcmp(begin_, "xof ", 4) != 0)
            return fail("is not a .x file");
        const char* format = begin_ + 8;
        if (std::memcmp(format, "bin ", 4) == 0)
            return fail("is a binary .x file; only the text form is read");
        if (std::memcmp(format, "tzip", 4) == 0 || std::memcmp(format, "bzip", 4) == 0)
            return fail("is a compressed .x file; only the text form is read");
        if (std::memcmp(format, "txt ", 4) != 0)
            return fail("has an unknown .x format");
        if (std::memcmp(begin_ + 12, "0032", 4) != 0 && std::memcmp(begin_ + 12, "0064", 4) != 0)
            return fail("has an unknown .x float size");
        // The loader ignores the rest of the header's line.
        p_ = begin_ + 16;
        while (p_ < end_ && *p_ != '\n' && *p_ != '\r')
            ++p_;
        if (p_ < end_)
            ++p_;
        return true;
    }

    // Skips white space and comments.
    bool skipSpace()
    {
        for (;;) {
            while (p_ < end_ && isSpace(*p_))
                ++p_;
            if (p_ == end_)
                return true;
            if (*p_ == '/' && p_ + 1 == end_)
                return fail("ends in '/'"); // the loader would look past the end for a second one
            if (*p_ == '#' || (*p_ == '/' && p_[1] == '/'))
                skipLine();
            else
                return true;
        }
    }

    void skipLine()
    {
        while (p_ < end_ && *p_ != '\n' && *p_ != '\r')
            ++p_;
        if (p_ < end_)
            ++p_;
    }

    // The next token, empty at the end of the bytes (or after a failure).
    Token next()
    {
        Token t;
        if (!skipSpace() || p_ == end_)
            return t;
        t.begin = p_;
        if (isDelimiter(*p_)) {
            ++p_;
        } else {
            while (p_ < end_ && !isSpace(*p_) && !isDelimiter(*p_))
                ++p_;
            if (static_cast<std::size_t>(p_ - t.begin) > kMaxMeshWordBytes) {
                p_ = t.begin;
                fail("holds a word of more than " + std::to_string(kMaxMeshWordBytes) +
                     " characters");
                return Token();
            }
        }
        t.end = p_;
        return t;
    }

    std::string found(const Token& t)
    {
        const std::size_t kShown = 40;
        if (t.empty())
            return "the end of the file";
        const std::string text = t.text();
        return "'" + (text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "'";
    }

    bool expect(const char* text, const char* where)
    {
        const Token t = next();
        if (!error_.empty())
            return false;
        if (!t.is(text))
            return fail(std::string("expected '") + text + "' " + where + ", found " + found(t));
        return true;
    }

    // The two semicolons that end a list.
    bool endOfList(const char* what)
    {
        const std::string where = std::string("at the end of ") + what;
        return expect(";", where.c_str()) && expect(";", where.c_str());
    }

    // Moves to the next number the way the loader does, allowing only separators on the way.
    bool toNumber(const char* what)
    {
        for (;;) {
            if (p_ == end_)
                return fail(std::string("ends where ") + what + " should follow");
            const char c = *p_;
            if (isDigit(c) || c == '-' || c == '.')
                return true;
            if (c == '/' && p_ + 1 == end_)
                return fail("ends in '/'");
            if (c == '#' || (c == '/' && p_[1] == '/'))
                skipLine();
            else if (isSpace(c) || c == ';' || c == ',')
                ++p_;
            else {
                const Token t = next();
                return fail(std::string("expected ") + what + ", found " + found(t));
            }
        }
    }

    // After a number the loader's reader must stop at a separator inside the bytes.
    bool endsNumber(const char* at)
    {
        return at < end_ && (isSpace(*at) || *at == ';' || *at == ',' || *at == '}' ||
                             *at == '#' || *at == '/');
    }

    // A count or index: digits only. Too many digits saturate, as in the loader.
    bool readCount(std::uint32_t& value, const char* what)
    {
        if (!toNumber(what))
            return false;
        if (!isDigit(*p_))
            return fail(std::string(what) + " is negative or not a whole number");
        const char* digitsEnd = p_;
        while (digitsEnd < end_ && isDigit(*digitsEnd))
            ++digitsEnd;
        if (digitsEnd == end_)
            return fail("ends inside a number");
        if (!endsNumber(digitsEnd))
            return fail(std::string(what) + " is not a whole number");
        const char* after = nullptr;
        value = irr::core::strtoul10(p_, &after);
        p_ = digitsEnd;
        return true;
    }

    bool readNumber(const char* what)
    {
        if (!toNumber(what))
            return false;
        const char* last = p_;
        while (last < end_ && isNumberChar(*last))
            ++last;
        if (last == end_)
            return fail("ends inside a number");
        bool digits = false;
        for (const char* c = p_; c < last; ++c)
            digits = digits || isDigit(*c);
        float value = 0;
        const char* after = irr::core::fast_atof_move(p_, value);
        if (!digits || !endsNumber(after))
            return fail(std::string(what) + " is not a number");
        if (!std::isfinite(value) || std::fabs(value) > kMaxMeshNumber)
            return fail(std::string(what) + " '" + std::string(p_, after) +
                        "' is beyond the bound of 1e6");
        p_ = after;
        return true;
    }

    bool readNumbers(std::uint32_t n, const char* what)
    {
        for (std::uint32_t i = 0; i < n; ++i)
            if (!readNumber(what))
                return false;
        return true;
    }

    // An object's optional name and its opening brace, as the loader reads them.
    bool open(const char* what)
    {
        Token t = next();
        if (!error_.empty())
            return false;
        if (t.isWord()) {
            if (!named())
                return false;
            t = next();
        }
        if (!t.is("{"))
            return fail(std::string("expected '{' to open ") + what + ", found " + found(t));
        return deeper();
    }

    bool deeper()
    {
        if (++depth_ > kMaxMeshNesting)
            return fail("nests blocks deeper than " + std::to_string(kMaxMeshNesting));
        return true;
    }

    bool close(const char* what)
    {
        if (!expect("}", (std::string("to close ") + what).c_str()))
            return false;
        --depth_;
        return true;
    }

    // An object the loader skips: any tokens up to its brace, then balanced braces.
    bool skipObject(const char* what, const char** closedAt = nullptr)
    {
        for (;;) {
            const Token t = next();
            if (t.empty())
                return error_.empty() ? fail(std::string(what) + " is not closed") : false;
            if (t.is("{"))
                break;
            if (t.is("}"))
                return fail(std::string("'}' before the block of ") + what);
        }
        const int outer = depth_;
        if (!deeper())
            return false;
        while (depth_ > outer) {
            const Token t = next();
            if (t.empty())
                return error_.empty() ? fail(std::string(what) + " is not closed") : false;
            if (t.is("{") && !deeper())
                return false;
            if (t.is("}"))
                --depth_;
        }
        if (closedAt)
            *closedAt = p_;
        return true;
    }

    // A template, as the loader skips one: its name, a brace, its identifier, then tokens up
    // to the first closing brace, so a brace inside would end it early.
    bool skipTemplate()
    {
        const Token name = next();
        if (!name.isWord())
            return fail("expected the name of a template, found " + found(name));
        if (!expect("{", "to open a template") || !deeper())
            return false;
        const Token identifier = next();
        if (!identifier.isWord())
            return fail("expected the identifier of a template, found " + found(identifier));
        for (;;) {
            const Token t = next();
            if (t.empty())
                return error_.empty() ? fail("a template is not closed") : false;
            if (t.is("{"))
                return fail("a template holds a block");
            if (t.is("}")) {
                --depth_;
                return true;
            }
        }
    }

    // The objects of a block, up to its closing brace, each handed to `child` by its first
    // token; `block` names the block in messages. The file's top level (`block` null) ends
    // at the end of the bytes instead.
    template <typename Child>
    bool eachChild(const char* block, Child&& child)
    {
        for (;;) {
            const Token t = next();
            if (!error_.empty())
                return false;
            if (t.empty())
                return block ? fail(std::string(block) + " is not closed") : true;
            if (block && t.is("}")) {
                --depth_;
                return true;
            }
            if (!child(t))
                return false;
        }
    }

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
                if (!name.isWord())
                    return fail("expected the name of a material, found " + found(name));
                if (!named() || !expect("{", "to open a material") || !deeper() ||
                    !material())
                    return false;
                ++namedMaterials_[name.text()];
                return true;
            }
            return fail("holds " + found(t) + ", which is not read here (animations, "
                        "skinning and other objects are not)");
        });
    }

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
        if (vertices > kMaxMeshVertices - facts_.vertices)
            return fail("declares " + std::to_string(vertices) + " vertices, more than the " +
                        std::to_string(kMaxMeshVertices) + " a file may have");
        if (!readNumbers(3 * vertices, "a vertex coordinate") || !endOfList("the vertex list"))
            return false;
        if (!readCount(faces, "the face count"))
            return false;
        if (faces > kMaxMeshTriangles - facts_.triangles)
            return fail("declares " + std::to_string(faces) + " faces, more than the " +
                        std::to_string(kMaxMeshTriangles) + " triangles a file may have");
        std::vector<std::uint32_t> corners;
        for (std::uint32_t f = 0; f < faces; ++f) {
            std::uint32_t n = 0;
            if (!readCount(n, "a face's corner count"))
                return false;
            if (n < 3 || n > kMaxFaceCorners)
                return fail("face " + std::to_string(f) + " has " + std::to_string(n) +
                            " corners; from 3 to " + std::to_string(kMaxFaceCorners) + " are read");
            for (std::uint32_t c = 0; c < n; ++c) {
                std::uint32_t index = 0;
                if (!readCount(index, "a vertex index"))
                    return false;
                if (index >= vertices)
                    return fail("face " + std::to_string(f) + " names vertex " +
                                std::to_string(index) + " of " + std::to_string(vertices));
            }
            facts_.triangles += n - 2;
            if (facts_.triangles > kMaxMeshTriangles)
                return fail("holds more than " + std::to_string(kMaxMeshTriangles) + " triangles");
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
        if (buffers_ > kMaxMeshBuffers)
            return fail("makes more than " + std::to_string(kMaxMeshBuffers) +
                        " mesh buffers (one for each material of each mesh)");
        return true;
    }

    bool normals(const std::vector<std::uint32_t>& corners)
    {
        std::uint32_t count = 0, faces = 0;
        if (!open("mesh normals") || !readCount(count, "the normal count"))
            return false;
        if (count > kMaxMeshVertices)
            return fail("declares " + std::to_string(count) + " normals, more than the " +
                        std::to_string(kMaxMeshVertices) + " a mesh may have");
        if (!readNumbers(3 * count, "a normal coordinate") || !endOfList("the normal list") ||
            !readCount(faces, "the normal face count"))
            return false;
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
            for (std::uint32_t c = 0; c < n; ++c) {
                std::uint32_t index = 0;
                if (!readCount(index, "a normal index"))
                    return false;
                if (index >= count)
                    return fail("face " + std::to_string(f) + " names normal " +
                                std::to_string(index) + " of " + std::to_string(count));
            }
        }
        return endOfList("the normal faces") && close("mesh normals");
    }

    bool textureCoordinates(std::uint32_t vertices)
    {
        std::uint32_t count = 0;
        if (!open("texture coordinates") || !readCount(count, "the texture coordinate count"))
            return false;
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
        if (indexed > corners.size())
            return fail("gives materials for " + std::to_string(indexed) + " faces of " +
                        std::to_string(corners.size()));
        // Faces past the indexed ones take the last index given (0 when none is).
        std::uint32_t largest = 0;
        for (std::uint32_t f = 0; f < indexed; ++f) {
            std::uint32_t index = 0;
            if (!readCount(index, "a face material index"))
                return false;
            largest = index > largest ? index : largest;
        }
        available = 0;
        const bool closed = eachChild("a material list", [&](const Token& t) {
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
            blanks_.emplace_back(t.begin - begin_, closedAt - begin_);
            return true;
        });
    }

    std::vector<unsigned char>& bytes_;
    const char* begin_;
    const char* end_;
    const char* p_;
    int depth_ = 0;
    std::string error_;
    MeshFileFacts facts_;
    // Named materials by name, with how many carry each name: a reference adds them all.
    std::unordered_map<std::string, std::uint32_t> namedMaterials_;
    std::uint32_t frames_ = 0, namedObjects_ = 0, references_ = 0;
    std::uint64_t buffers_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> blanks_;
};

} // namespace

bool checkMeshBytes(std::vector<unsigned char>& bytes, std::string& reason, MeshFileFacts* facts)
{
    MeshFileFacts local;
    XChecker checker(bytes);
    if (!checker.check(reason, local))
        return false;
    if (facts)
        *facts = local;
    return true;
}
