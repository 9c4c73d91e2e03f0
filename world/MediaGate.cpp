/*
 * Decides from the bytes alone whether an image or a mesh file may go on to the engine's loaders,
 * and says why when it may not. checkImageBytes picks the BMP, JPEG or PNG check by the leading
 * bytes; each check walks headers and segments and bounds the declared size before pixels are
 * decoded. checkMeshBytes runs an XChecker once over a text ".x" file, a recursive walk with one
 * shared cursor that counts vertices and triangles. A mesh that passes has the objects inside its
 * materials overwritten with spaces, so the caller must load the same byte vector that was
 * checked.
 */
#include "world/MediaGate.h"

// The engine's own number readers: the mesh check must read every number exactly as the
// engine's ".x" loader will.
#include <fast_atof.h>

#include <cmath>
#include <cstring>

namespace {

// Stores the reason and returns false, so that a check can refuse in one return statement. The
// reason is a clause without a subject, such as "is too short to be an image".
bool refuse(std::string& reason, std::string why)
{
    reason = std::move(why);
    return false;
}

// Putting numbers together byte by byte needs no alignment and gives the same value on any host:
// 0x36 0x00 reads as 54.
std::uint32_t le16(const unsigned char* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const unsigned char* p)
{
    // The top byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or
    // more would be shifted into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t be16(const unsigned char* p) { return p[0] << 8 | p[1]; }
std::uint32_t be32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

std::string hex(unsigned byte)
{
    // Takes the high half of the byte first: 195 gives "0xC3".
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[byte >> 4 & 15] + digits[byte & 15];
}

std::string dimensions(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// Shared by the three image checks. The parameters are 64 bits wide, so the product of two 32-bit
// sides cannot wrap round and slip under the pixel bound.
bool withinTextureBounds(std::uint64_t width, std::uint64_t height, std::string& reason)
{
    if (width == 0 || height == 0)
        return refuse(reason, "declares an image of " + dimensions(width, height) + " pixels");
    // Both limits are needed: an image may keep each side within its bound and still have too many
    // pixels in all. Values equal to a bound pass.
    if (width > kMaxTextureSide || height > kMaxTextureSide ||
        width * height > kMaxTexturePixels)
        return refuse(reason, "declares " + dimensions(width, height) +
                                  " pixels, more than the bound of " +
                                  std::to_string(kMaxTextureSide) + " a side and " +
                                  std::to_string(kMaxTexturePixels) + " in all");
    return true;
}

// --- BMP, as the engine's loader reads it: a 54-byte header, the palette up to the data
// offset, then `height` bottom-up rows padded to 4 bytes, read into a buffer of the declared
// data size (or of the rest of the file when that is 0). It converts rows without checking
// any of this, and its run-length decoders write past their buffers, so only uncompressed
// images pass.
bool checkBmp(const std::vector<unsigned char>& bytes, std::string& reason)
{
    const std::size_t kHeaderBytes = 54;
    const std::size_t size = bytes.size();
    if (size < kHeaderBytes)
        return refuse(reason, "ends inside its BMP header");
    const unsigned char* b = bytes.data();
    const std::uint32_t dataOffset = le32(b + 10);
    const std::uint32_t infoSize = le32(b + 14);
    // Read as signed so that the test below sees a negative size as such: 0xFFFFFFFF becomes -1.
    const std::int32_t width = static_cast<std::int32_t>(le32(b + 18));
    const std::int32_t height = static_cast<std::int32_t>(le32(b + 22));
    const std::uint32_t bitsPerPixel = le16(b + 28);
    const std::uint32_t compression = le32(b + 30);
    const std::uint32_t declaredDataSize = le32(b + 34);

    if (infoSize < 40)
        return refuse(reason, "has a BMP header of " + std::to_string(infoSize) +
                                  " bytes; only Windows bitmap headers (40 bytes or more) "
                                  "are read");
    if (compression != 0)
        return refuse(reason, "is a compressed BMP (method " + std::to_string(compression) +
                                  "); only uncompressed ones are read");
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 &&
        bitsPerPixel != 24 && bitsPerPixel != 32)
        return refuse(reason, "declares " + std::to_string(bitsPerPixel) + " bits per pixel");
    // A negative height (rows top-down) reads as an enormous one in the loader.
    if (width <= 0 || height <= 0)
        return refuse(reason, "declares " + std::to_string(width) + " x " +
                                  std::to_string(height) + " pixels");
    // Comes before the palette scan below, which visits each pixel and so is bounded by this test.
    if (!withinTextureBounds(width, height, reason))
        return false;
    // Keeps the subtraction for `available` from wrapping. An offset equal to the file size passes
    // here but leaves 0 bytes, which the comparison with `needed` then refuses.
    if (dataOffset < kHeaderBytes || dataOffset > size)
        return refuse(reason, "puts its pixel data at byte " + std::to_string(dataOffset) +
                                  " of " + std::to_string(size));

    // Rounds a row up to whole 32-bit words: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 =
    // 8 words, so 32 bytes.
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * bitsPerPixel + 31) / 32 * 4;
    const std::uint64_t needed = rowBytes * static_cast<std::uint64_t>(height);
    const std::uint64_t available = size - dataOffset;
    // The loader rounds the declared size up to 4 in 32 bits, then takes 0 for "the rest".
    const std::uint32_t roundedDataSize = declaredDataSize + (4 - declaredDataSize % 4) % 4;
    // For example, 30 is compared as 32, while 0xFFFFFFFD wraps to 0 and so means the rest of the
    // file, just as a declared 0 does.
    if (roundedDataSize != 0 && roundedDataSize > available)
        return refuse(reason, "declares " + std::to_string(declaredDataSize) +
                                  " bytes of pixel data; the file holds " +
                                  std::to_string(available));
    const std::uint64_t buffer = roundedDataSize != 0 ? roundedDataSize : available;
    // Also what keeps the palette scan inside the bytes, since it reads `height` rows of
    // `rowBytes` from the data offset.
    if (buffer < needed)
        return refuse(reason, "holds " + std::to_string(buffer) + " bytes of pixel data; " +
                                  dimensions(width, height) + " at " +
                                  std::to_string(bitsPerPixel) + " bits need " +
                                  std::to_string(needed));

    // Palette images: the loader looks every pixel up without checking the palette's size.
    if (bitsPerPixel == 4 || bitsPerPixel == 8) {
        // Four bytes an entry, counted from the end of the 54-byte header to the pixel data: an
        // offset of 1078 gives 256 entries.
        const std::uint32_t paletteEntries = (dataOffset - kHeaderBytes) / 4;
        std::uint32_t largest = 0;
        for (std::int32_t y = 0; y < height; ++y) {
            const unsigned char* row = b + dataOffset + rowBytes * y;
            for (std::int32_t x = 0; x < width; ++x) {
                // At 4 bits two pixels share a byte, the even one in the high half: 0x3A holds
                // colours 3 and 10.
                const std::uint32_t index =
                    bitsPerPixel == 8 ? row[x] : (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
                largest = index > largest ? index : largest;
            }
        }
        // Indices start at 0, so 16 entries allow colours up to 15.
        if (largest >= paletteEntries)
            return refuse(reason, "uses colour " + std::to_string(largest) + " of a palette of " +
                                      std::to_string(paletteEntries));
    }
    return true;
}

// --- JPEG, as the JPEG library reads it through the engine. The engine's source manager
// skips a segment without looking at its length and supplies nothing more at the end of the
// bytes, so the decoder reads past them unless every segment lies inside the file and the
// image ends with its end marker. The decoder stops reading compressed data at the first
// marker and fills a short image in, so a small file may still declare a large image: the
// bounds on the pixels and the scans bound that work.

const unsigned kSOF0 = 0xC0, kSOF1 = 0xC1, kSOF2 = 0xC2, kDHT = 0xC4, kDAC = 0xCC;
// The restart and application markers are ranges, so only the two ends of each are named.
const unsigned kRST0 = 0xD0, kRST7 = 0xD7, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB, kDRI = 0xDD;
const unsigned kAPP0 = 0xE0, kAPP15 = 0xEF, kCOM = 0xFE;

// The next marker at or after `at`, as the library finds one: bytes up to a 0xFF are skipped,
// so are repeated 0xFF, and 0xFF 0x00 is data. With `restartsAreData`, restart markers inside
// compressed data are passed over too. False when the bytes end first.
bool nextMarker(const std::vector<unsigned char>& bytes, std::size_t& at, unsigned& marker,
                bool restartsAreData)
{
    const std::size_t size = bytes.size();
    // Each turn finds one candidate code; a stuffed zero or a passed-over restart starts the
    // search again behind it.
    for (;;) {
        while (at < size && bytes[at] != 0xFF)
            ++at;
        while (at < size && bytes[at] == 0xFF)
            ++at;
        if (at >= size)
            return false;
        // Leaves `at` just behind the marker code, where checkJpeg expects the segment's length.
        const unsigned code = bytes[at++];
        if (code == 0 || (restartsAreData && code >= kRST0 && code <= kRST7))
            continue;
        marker = code;
        return true;
    }
}

// Walks from marker to marker, starting behind the two bytes checkImageBytes has already matched.
// A segment is stepped over by its length, compressed data by searching for the next marker. A
// frame header must come before the first scan, and at least one scan before the end marker.
bool checkJpeg(const std::vector<unsigned char>& bytes, std::string& reason)
{
    const std::size_t size = bytes.size();
    std::size_t at = 2; // past the start-of-image marker
    bool frameSeen = false;
    int scans = 0;
    bool inScan = false;
    for (;;) {
        unsigned marker = 0;
        // Before the first scan header restart markers are not passed over, so one found there is
        // refused below as an unexpected marker.
        if (!nextMarker(bytes, at, marker, inScan))
            return refuse(reason, scans == 0 ? "ends before its JPEG image data"
                                             : "ends without the JPEG end marker (truncated)");
        if (marker == kEOI) {
            if (scans == 0)
                return refuse(reason, "holds no JPEG image data");
            return true;
        }
        // The markers whose segments carry a length, which is what lets the code below treat them
        // alike. The end marker has none and is dealt with above.
        const bool known = marker == kSOF0 || marker == kSOF1 || marker == kSOF2 ||
                           marker == kDHT || marker == kDAC || marker == kSOS ||
                           marker == kDQT || marker == kDRI || marker == kCOM ||
                           (marker >= kAPP0 && marker <= kAPP15);
        if (!known) {
            // The codes 0xC0 to 0xCF that are left get a message of their own: 0xC3, for one, is
            // reported as a coding process and not as a stray marker.
            if (marker >= 0xC0 && marker <= 0xCF && marker != kDHT && marker != kDAC)
                return refuse(reason, "uses JPEG coding process " + hex(marker) +
                                          "; only baseline, extended and progressive Huffman "
                                          "coding are read");
            // The search has already moved past the code, so `at - 1` is the byte that holds it.
            return refuse(reason, "holds JPEG marker " + hex(marker) + " at byte " +
                                      std::to_string(at - 1));
        }
        if (at + 2 > size)
            return refuse(reason, "ends inside a JPEG segment header");
        // The length counts its own two bytes but not the marker: with `at` at 4 and a length of
        // 16, the next search starts at byte 20. Less than 2 is therefore impossible, and would
        // stop the walk from moving past the length.
        const std::size_t length = be16(&bytes[at]);
        if (length < 2 || at + length > size)
            return refuse(reason, "has a JPEG segment of " + std::to_string(length) +
                                      " bytes at byte " + std::to_string(at) +
                                      ", past the end of the file");
        const unsigned char* segment = &bytes[at + 2];
        if (marker == kSOF0 || marker == kSOF1 || marker == kSOF2) {
            if (frameSeen)
                return refuse(reason, "has a second JPEG frame header");
            frameSeen = true;
            // Two bytes of length, one of precision, two each of height and width and one
            // component count make 8, so the fields read below lie inside the segment.
            if (length < 8)
                return refuse(reason, "has a short JPEG frame header");
            const unsigned precision = segment[0];
            // Height comes before width in a JPEG frame header. A height of 0, which the format
            // allows to be supplied later, is refused by the texture bounds.
            const std::uint32_t height = be16(segment + 1), width = be16(segment + 3);
            const unsigned components = segment[5];
            if (precision != 8)
                return refuse(reason, "has " + std::to_string(precision) +
                                          "-bit JPEG samples; only 8-bit ones are read");
            // Each component adds three bytes, so three components need a length of 17. The exact
            // match keeps the loop over them inside the segment.
            if (components < 1 || components > 4 || length != 8 + 3 * components)
                return refuse(reason, "declares " + std::to_string(components) +
                                          " JPEG colour components");
            for (unsigned c = 0; c < components; ++c) {
                // One byte holds both factors, the horizontal one in the high half: 0x21 means 2 x
                // 1.
                const unsigned h = segment[6 + 3 * c + 1] >> 4, v = segment[6 + 3 * c + 1] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return refuse(reason, "declares JPEG sampling factors " + std::to_string(h) +
                                              " x " + std::to_string(v));
            }
            if (!withinTextureBounds(width, height, reason))
                return false;
        } else if (marker == kSOS) {
            if (!frameSeen)
                return refuse(reason, "has JPEG image data before its frame header");
            // Counted before the comparison, so exactly kMaxJpegScans scans still pass.
            if (++scans > kMaxJpegScans)
                return refuse(reason, "has more than " + std::to_string(kMaxJpegScans) +
                                          " JPEG scans");
            // The component count belongs to the segment only from a length of 3; a shorter one
            // counts as 0 components and is refused. The rest is two bytes a component and three
            // closing bytes, so three components need a length of 12.
            const unsigned components = length >= 3 ? segment[0] : 0;
            if (components < 1 || components > 4 || length != 6 + 2 * components)
                return refuse(reason, "has a malformed JPEG scan header");
        }
        // Moves to the first byte behind the segment; after a scan header this is where the
        // compressed data starts.
        at += length;
        // Compressed data follows a scan header and ends at the next marker but a restart.
        inScan = inScan || marker == kSOS;
    }
}

// --- PNG: the signature, then chunks of length, type, data and checksum, IHDR first and
// IEND last. The PNG library checks the data itself and fails cleanly; what it does not
// bound is the image it is asked to fill, which the engine allocates from IHDR.
bool checkPng(const std::vector<unsigned char>& bytes, std::string& reason)
{
    const std::size_t size = bytes.size();
    // Behind the 8-byte signature, which checkImageBytes has already compared.
    std::size_t at = 8;
    bool first = true, dataSeen = false;
    for (;;) {
        // The smallest chunk is 12 bytes: four each for length, type and checksum, with no data.
        // Type and length can then be read without a further test.
        if (at + 12 > size)
            return refuse(reason, "ends inside its PNG chunk list (truncated)");
        const std::uint64_t length = be32(&bytes[at]);
        const unsigned char* type = &bytes[at + 4];
        // PNG limits a chunk's length to 31 bits. `length` is held in 64 bits, so the sum beside
        // it cannot wrap.
        if (length > 0x7FFFFFFFu || at + 12 + length > size)
            return refuse(reason, "has a PNG chunk of " + std::to_string(length) +
                                      " bytes at byte " + std::to_string(at) +
                                      ", past the end of the file");
        const unsigned char* data = &bytes[at + 8];
        if (first) {
            // The demand for 13 bytes is what allows `data` to be read up to index 12 below.
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13)
                return refuse(reason, "does not begin with a PNG image header");
            const std::uint32_t width = be32(data), height = be32(data + 4);
            const unsigned depth = data[8], colour = data[9];
            // The pairs PNG defines: grey (0) takes any depth, palette images (3) stop at 8 bits,
            // and the types with several channels (2, 4, 6) begin at 8.
            const bool valid = (colour == 0 && (depth == 1 || depth == 2 || depth == 4 ||
                                                depth == 8 || depth == 16)) ||
                               (colour == 3 && (depth == 1 || depth == 2 || depth == 4 ||
                                                depth == 8)) ||
                               ((colour == 2 || colour == 4 || colour == 6) &&
                                (depth == 8 || depth == 16));
            if (!valid)
                return refuse(reason, "declares PNG colour type " + std::to_string(colour) +
                                          " at " + std::to_string(depth) + " bits");
            // PNG defines only method 0 for compression and for filtering; interlace is 0 or 1.
            if (data[10] != 0 || data[11] != 0 || data[12] > 1)
                return refuse(reason, "declares an unknown PNG compression, filter or interlace");
            if (!withinTextureBounds(width, height, reason))
                return false;
            // The header chunk then goes through the shared steps below: its 13 bytes of data move
            // `at` from 8 to 33.
            first = false;
        } else if (std::memcmp(type, "IHDR", 4) == 0) {
            return refuse(reason, "has a second PNG image header");
        }
        // Remembered across chunks, because the end chunk is accepted only after some image data.
        dataSeen = dataSeen || std::memcmp(type, "IDAT", 4) == 0;
        if (std::memcmp(type, "IEND", 4) == 0) {
            if (!dataSeen)
                return refuse(reason, "holds no PNG image data");
            return true;
        }
        // The 12 bytes of framing and the data lead to the next chunk's length field.
        at += 12 + length;
    }
}

} // namespace

// Goes by content and takes no file name. The order matters: first the length, then the TGA footer
// at the end, then the signatures at the start.
bool checkImageBytes(const std::vector<unsigned char>& bytes, std::string& reason)
{
    const std::size_t size = bytes.size();
    // Eight bytes is the length of the PNG signature, the longest one compared below.
    if (size < 8)
        return refuse(reason, "is too short to be an image");
    const unsigned char* b = bytes.data();
    // The engine also tries a TGA loader on any file that ends with this footer.
    const char kTgaFooter[] = "TRUEVISION-XFILE.";
    // The footer's 17 characters are followed by a zero byte, hence 18 from the end but 17
    // compared. It is tested first because a file that starts like a BMP may also end this way.
    if (size >= 18 && std::memcmp(b + size - 18, kTgaFooter, 17) == 0)
        return refuse(reason, "ends with a TGA footer; only BMP, JPEG and PNG images are read");
    if (b[0] == 'B' && b[1] == 'M')
        return checkBmp(bytes, reason);
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return checkJpeg(bytes, reason);
    if (std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return checkPng(bytes, reason);
    return refuse(reason, "is not a BMP, JPEG or PNG image");
}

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
    // A fixed list in place of the C library's isspace, whose answer depends on the locale.
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}
bool isDelimiter(char c) { return c == ';' || c == ',' || c == '{' || c == '}'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The characters a number may be made of, in any order; readNumber uses this to find how far a
// number could reach, not whether it is well formed.
bool isNumberChar(char c)
{
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A stretch of the checked bytes, not a copy: it stays valid only while those bytes stay in place.
// A default token has two null ends and so counts as empty.
struct Token {
    const char* begin = nullptr;
    const char* end = nullptr;
    bool empty() const { return begin == end; }
    bool is(const char* text) const
    {
        // The lengths are compared as well, so "Mesh" does not match the beginning of
        // "MeshNormals".
        const std::size_t n = std::strlen(text);
        return static_cast<std::size_t>(end - begin) == n && std::memcmp(begin, text, n) == 0;
    }
    bool isWord() const { return !empty() && !isDelimiter(*begin); }
    std::string text() const { return std::string(begin, end); }
};

// A recursive-descent reader with one method for each kind of object. Each method starts at the
// cursor `p_`, moves it past what it accepts and returns false after a failure, whose reason is in
// `error_`; callers pass the false straight up. frame, mesh, normals, textureCoordinates and
// materials start behind their keyword and open their own block, while material starts behind the
// brace. All of them consume the closing brace. An instance serves one check, since nothing resets
// its state.
class XChecker {
public:
    XChecker(std::vector<unsigned char>& bytes)
        : bytes_(bytes), begin_(reinterpret_cast<const char*>(bytes.data())),
          end_(begin_ + bytes.size()), p_(begin_)
    {
    }

    // Writes the bytes and `facts` only once the whole file has passed; a refused file keeps its
    // bytes and sets nothing but `reason`.
    bool check(std::string& reason, MeshFileFacts& facts)
    {
        if (!header() || !topLevel()) {
            reason = error_;
            return false;
        }
        // Asked only at the end, because the count is the sum over the file's meshes and a single
        // one may be empty.
        if (facts_.triangles == 0) {
            reason = "holds no triangles";
            return false;
        }
        // Overwriting instead of erasing keeps the size and all other offsets, and keeping line
        // breaks leaves the line numbers as they were. The engine's loader then finds only white
        // space where a material held, say, a texture file name.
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
        // Four fields of four characters each: the magic word, the version, the format and the
        // float size. Having all 16 allows the fixed offsets below.
        if (end_ - begin_ < 16)
            return fail("is too short for a .x header");
        // The loader's strings end at a zero byte, so a word holding one compares as its
        // beginning; a text file has none.
        if (const void* zero = std::memchr(begin_, 0, end_ - begin_)) {
            // Moves the cursor to the zero byte so that fail reports the line it is on.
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
        // Steps over one break character. Of a "\r\n" pair the '\n' stays behind and is skipped
        // later as white space.
        if (p_ < end_)
            ++p_;
        return true;
    }

    // Skips white space and comments.
    bool skipSpace()
    {
        // Goes round again after each comment, since more white space or another comment may
        // follow.
        for (;;) {
            while (p_ < end_ && isSpace(*p_))
                ++p_;
            // The end of the bytes is no failure here; next turns it into an empty token and the
            // caller decides whether the file may end there.
            if (p_ == end_)
                return true;
            if (*p_ == '/' && p_ + 1 == end_)
                return fail("ends in '/'"); // the loader would look past the end for a second one
            // `p_[1]` exists: a '/' as the very last byte has been refused just above.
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
        // A delimiter is a token by itself. A word runs to white space or a delimiter and not to a
        // comment sign, so "a//b" is one word, while "a //b" is a word and a comment.
        Token t;
        // Since an empty token can mean the end or a failure, callers look at `error_` to tell
        // them apart.
        if (!skipSpace() || p_ == end_)
            return t;
        t.begin = p_;
        if (isDelimiter(*p_)) {
            ++p_;
        } else {
            while (p_ < end_ && !isSpace(*p_) && !isDelimiter(*p_))
                ++p_;
        }
        t.end = p_;
        return t;
    }

    std::string found(const Token& t)
    {
        // Caps the text quoted in a message, as a word without delimiters may run on for the rest
        // of the file.
        const std::size_t kShown = 40;
        if (t.empty())
            return "the end of the file";
        const std::string text = t.text();
        return "'" + (text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "'";
    }

    bool expect(const char* text, const char* where)
    {
        // If next itself failed, its reason is already stored and the missing text is not worth a
        // second one.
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
        // Each semicolon is read as a token of its own, so white space or comments may stand
        // between the two.
        const std::string where = std::string("at the end of ") + what;
        return expect(";", where.c_str()) && expect(";", where.c_str());
    }

    // Moves to the next number the way the loader does, allowing only separators on the way.
    bool toNumber(const char* what)
    {
        // Stops on the number's first character without consuming it. A '+' does not start a
        // number here, so "+1" is refused, as is a brace or a word.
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
                // Read only so that the message can name what stands in the way.
                const Token t = next();
                return fail(std::string("expected ") + what + ", found " + found(t));
            }
        }
    }

    // After a number the loader's reader must stop at a separator inside the bytes.
    bool endsNumber(const char* at)
    {
        // Because `at` must lie before the end, a number cannot be the last thing in the bytes. An
        // opening brace is not in the list either.
        return at < end_ && (isSpace(*at) || *at == ';' || *at == ',' || *at == '}' ||
                             *at == '#' || *at == '/');
    }

    // A count or index: digits only. Too many digits saturate, as in the loader.
    bool readCount(std::uint32_t& value, const char* what)
    {
        if (!toNumber(what))
            return false;
        // toNumber also stops at '-' and '.', which begin no count.
        if (!isDigit(*p_))
            return fail(std::string(what) + " is negative or not a whole number");
        const char* digitsEnd = p_;
        while (digitsEnd < end_ && isDigit(*digitsEnd))
            ++digitsEnd;
        // Tested before the engine's reader is called, which knows no end of the bytes and needs a
        // character that is no digit to stop at.
        if (digitsEnd == end_)
            return fail("ends inside a number");
        // Refuses "12.5" and "1e3", where the digits run into a point or a letter.
        if (!endsNumber(digitsEnd))
            return fail(std::string(what) + " is not a whole number");
        const char* after = nullptr;
        // A saturated value is huge, so the callers' comparisons with their bounds and counts
        // refuse it like any other number that is too large.
        value = irr::core::strtoul10(p_, &after);
        p_ = digitsEnd;
        return true;
    }

    bool readNumber(const char* what)
    {
        if (!toNumber(what))
            return false;
        // Looks ahead over the longest run the reader could consume, to be sure that it ends
        // before the bytes do.
        const char* last = p_;
        while (last < end_ && isNumberChar(*last))
            ++last;
        if (last == end_)
            return fail("ends inside a number");
        // A run such as "-" or "." has no digit and is refused, whatever value the reader would
        // make of it.
        bool digits = false;
        for (const char* c = p_; c < last; ++c)
            digits = digits || isDigit(*c);
        float value = 0;
        // `after` is where the engine's reader stopped. In "1.2.3" that is the second point, which
        // is no separator, so the text is refused and not split into two numbers.
        const char* after = irr::core::fast_atof_move(p_, value);
        if (!digits || !endsNumber(after))
            return fail(std::string(what) + " is not a number");
        // Infinity and NaN need a test of their own: a NaN compares false with any bound and would
        // pass the second one.
        if (!std::isfinite(value) || std::fabs(value) > kMaxMeshNumber)
            return fail(std::string(what) + " '" + std::string(p_, after) +
                        "' is beyond the bound of 1e6");
        p_ = after;
        return true;
    }

    bool readNumbers(std::uint32_t n, const char* what)
    {
        // A count of 0 reads nothing and succeeds, which is how an empty list gets through.
        for (std::uint32_t i = 0; i < n; ++i)
            if (!readNumber(what))
                return false;
        return true;
    }

    // An object's optional name and its opening brace, as the loader reads them.
    bool open(const char* what)
    {
        // Accepts "Frame Root {" as well as "Frame {", but only one word before the brace. The
        // name is dropped here.
        Token t = next();
        if (!error_.empty())
            return false;
        if (t.isWord())
            t = next();
        if (!t.is("{"))
            return fail(std::string("expected '{' to open ") + what + ", found " + found(t));
        // The block counts as open from here on; whoever reads its closing brace must lower
        // `depth_` again.
        return deeper();
    }

    bool deeper()
    {
        // frame calls itself for each nested frame, so this bound also limits how deep the calls
        // go. A depth of exactly kMaxMeshNesting passes.
        if (++depth_ > kMaxMeshNesting)
            return fail("nests blocks deeper than " + std::to_string(kMaxMeshNesting));
        return true;
    }

    bool close(const char* what)
    {
        // The counterpart of open for blocks with a fixed end; methods that loop over tokens lower
        // `depth_` themselves at the brace.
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
        // Remembers the depth outside the object, so that the loop ends at the matching brace: "{
        // a { b } c }" goes to outer + 1, + 2, + 1 and back to outer.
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
        // The position just behind the closing brace, which material needs to know how far to
        // blank.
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
        // The brace is counted here and taken back at the template's closing brace below, so
        // `depth_` is the same before and after.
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

    // Reads objects until the bytes run out. This is the one place where the file may end; an end
    // inside an object is a failure.
    bool topLevel()
    {
        for (;;) {
            const Token t = next();
            if (!error_.empty())
                return false;
            if (t.empty())
                return true;
            if (t.is("template")) {
                if (!skipTemplate())
                    return false;
            } else if (t.is("Header")) {
                if (!skipObject("the header"))
                    return false;
            } else if (t.is("Frame")) {
                if (!frame())
                    return false;
            } else if (t.is("Mesh")) {
                if (!mesh())
                    return false;
            } else if (t.is("Material")) {
                // A named material that mesh material lists may refer to.
                const Token name = next();
                if (!name.isWord())
                    return fail("expected the name of a material, found " + found(name));
                // The name is compulsory and has to be kept, so the brace is read here and not
                // through open, which takes the name as optional and drops it.
                if (!expect("{", "to open a material") || !deeper() || !material())
                    return false;
                // Added once the body has passed, so a material list can refer only to materials
                // that stand earlier in the file.
                namedMaterials_.push_back(name.text());
            } else {
                return fail("holds " + found(t) + ", which is not read here (animations, "
                            "skinning and other objects are not)");
            }
        }
    }

    // Reads one frame up to its closing brace. Matrices, meshes and nested frames may come in any
    // order, and the limits in `facts_` go on counting through them.
    bool frame()
    {
        if (!open("a frame"))
            return false;
        for (;;) {
            const Token t = next();
            if (!error_.empty())
                return false;
            if (t.empty())
                return fail("a frame is not closed");
            if (t.is("}")) {
                --depth_;
                return true;
            }
            if (t.is("Frame")) {
                if (!frame())
                    return false;
            } else if (t.is("FrameTransformMatrix")) {
                // A 4 x 4 matrix, hence 16 numbers and then the two closing semicolons.
                if (!open("a frame matrix") || !readNumbers(16, "a matrix entry") ||
                    !endOfList("a frame matrix") || !close("a frame matrix"))
                    return false;
            } else if (t.is("Mesh")) {
                if (!mesh())
                    return false;
            } else {
                return fail("holds " + found(t) + " in a frame, which is not read here");
            }
        }
    }

    // Reads the vertices and faces, whose order is fixed, then optional objects in any order up to
    // the closing brace. The corner counts gathered from the faces are what normals and materials
    // are checked against.
    bool mesh()
    {
        if (!open("a mesh"))
            return false;
        std::uint32_t vertices = 0, faces = 0;
        if (!readCount(vertices, "the vertex count"))
            return false;
        // Compares with what is left of the file's allowance. Written as a subtraction because
        // `vertices` may be as large as 32 bits hold and a sum could wrap; `facts_.vertices` never
        // exceeds the maximum.
        if (vertices > kMaxMeshVertices - facts_.vertices)
            return fail("declares " + std::to_string(vertices) + " vertices, more than the " +
                        std::to_string(kMaxMeshVertices) + " a file may have");
        if (!readNumbers(3 * vertices, "a vertex coordinate") || !endOfList("the vertex list"))
            return false;
        if (!readCount(faces, "the face count"))
            return false;
        // A face gives at least one triangle, so more faces than triangles left can be refused
        // before any of them is read.
        if (faces > kMaxMeshTriangles - facts_.triangles)
            return fail("declares " + std::to_string(faces) + " faces, more than the " +
                        std::to_string(kMaxMeshTriangles) + " triangles a file may have");
        std::vector<std::uint32_t> corners;
        for (std::uint32_t f = 0; f < faces; ++f) {
            std::uint32_t n = 0;
            if (!readCount(n, "a face's corner count"))
                return false;
            // The lower limit also keeps `n - 2` below from wrapping round.
            if (n < 3 || n > kMaxFaceCorners)
                return fail("face " + std::to_string(f) + " has " + std::to_string(n) +
                            " corners; from 3 to " + std::to_string(kMaxFaceCorners) + " are read");
            for (std::uint32_t c = 0; c < n; ++c) {
                std::uint32_t index = 0;
                if (!readCount(index, "a vertex index"))
                    return false;
                // With 5 vertices the last valid index is 4; with none, any index is refused.
                if (index >= vertices)
                    return fail("face " + std::to_string(f) + " names vertex " +
                                std::to_string(index) + " of " + std::to_string(vertices));
            }
            // A face of n corners splits into n - 2 triangles: a quad into 2, five corners into 3.
            // The early test on the face count cannot see this, hence the second test behind it.
            facts_.triangles += n - 2;
            if (facts_.triangles > kMaxMeshTriangles)
                return fail("holds more than " + std::to_string(kMaxMeshTriangles) + " triangles");
            // One entry for each face, in file order.
            corners.push_back(n);
        }
        if (!endOfList("the face list"))
            return false;
        // Charged to the file's total, so that the next mesh has that much less left.
        facts_.vertices += vertices;

        bool materialList = false;
        for (;;) {
            const Token t = next();
            if (!error_.empty())
                return false;
            if (t.empty())
                return fail("a mesh is not closed");
            if (t.is("}")) {
                --depth_;
                return true;
            }
            if (t.is("MeshNormals")) {
                if (!normals(corners))
                    return false;
            } else if (t.is("MeshTextureCoords")) {
                if (!textureCoordinates(vertices))
                    return false;
            } else if (t.is("MeshMaterialList")) {
                if (materialList)
                    return fail("a mesh has a second material list");
                materialList = true;
                if (!materials(corners))
                    return false;
            } else if (t.is("VertexDuplicationIndices")) {
                // The loader skips these.
                if (!skipObject("the vertex duplication indices"))
                    return false;
            } else {
                return fail("holds " + found(t) + " in a mesh, which is not read here");
            }
        }
    }

    // Checks that the normals fit the faces already read: as many faces, each with as many
    // corners. The number of normals is free up to its bound, since faces name them by indices of
    // their own.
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
        // Must come before the loop, which looks up `corners[f]` for each face it reads.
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

    // Texture coordinates have no index list; the pair at place i belongs to vertex i, so the two
    // counts must be equal.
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

    // Reads the index of each listed face first and the materials after it, so the indices can be
    // judged only at the end, when the number of materials is known.
    bool materials(const std::vector<std::uint32_t>& corners)
    {
        std::uint32_t declared = 0, indexed = 0;
        if (!open("a material list") || !readCount(declared, "the material count") ||
            !readCount(indexed, "the face material count"))
            return false;
        // Only bounded here; the final test goes by the materials really found and not by this
        // number.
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
            // The largest index is enough: if it names a material, the smaller ones do too.
            largest = index > largest ? index : largest;
        }
        std::uint64_t available = 0;
        for (;;) {
            const Token t = next();
            if (!error_.empty())
                return false;
            if (t.empty())
                return fail("a material list is not closed");
            // Any number of semicolons is passed over, both after the index list and between
            // materials.
            if (t.is(";"))
                continue;
            if (t.is("}")) {
                --depth_;
                break;
            }
            if (t.is("{")) {
                // A reference to named materials: the loader adds every one of that name.
                const Token name = next();
                if (!name.isWord())
                    return fail("expected a material name, found " + found(name));
                // Adds 1 for each match, so a reference to "wall" counts 2 when two earlier
                // materials bear that name.
                for (const std::string& known : namedMaterials_)
                    available += known == name.text();
                if (!expect("}", "after a material name"))
                    return false;
            } else if (t.is("Material")) {
                if (!open("a material") || !material())
                    return false;
                ++available;
            } else {
                return fail("holds " + found(t) + " in a material list, which is not read here");
            }
            // Checked after each entry, because a single reference may add several.
            if (available > kMaxMeshMaterials)
                return fail("holds more than " + std::to_string(kMaxMeshMaterials) + " materials");
        }
        // Index 2 needs 3 materials. As `largest` starts at 0, a mesh with faces needs at least
        // one material in its list even when no index is given.
        if (!corners.empty() && largest >= available)
            return fail("a face uses material " + std::to_string(largest) + " of " +
                        std::to_string(available));
        return true;
    }

    // The body of a material after its brace: colours, then objects, which are blanked.
    bool material()
    {
        // Eleven numbers in a fixed order: four for the face colour, the power, three for the
        // specular and three for the emissive colour. The chain stops at the first part that
        // fails.
        if (!readNumbers(4, "a colour component") || !endOfList("a face colour") ||
            !readNumber("the specular power") || !readNumbers(3, "a colour component") ||
            !endOfList("a specular colour") || !readNumbers(3, "a colour component") ||
            !endOfList("an emissive colour"))
            return false;
        for (;;) {
            const Token t = next();
            if (!error_.empty())
                return false;
            if (t.empty())
                return fail("a material is not closed");
            if (t.is("}")) {
                --depth_;
                return true;
            }
            // A type name has to come first; a lone brace or separator is refused here.
            if (!t.isWord())
                return fail("expected an object in a material, found " + found(t));
            const char* closedAt = nullptr;
            if (!skipObject("an object in a material", &closedAt))
                return false;
            // Stored as offsets from the first letter of the object's type up to, but not
            // including, the byte behind its closing brace. Nothing is overwritten yet, as the
            // rest of the file may still fail.
            blanks_.emplace_back(t.begin - begin_, closedAt - begin_);
        }
    }

    // The caller's vector, held by reference. It must not change size during a check, because the
    // three pointers below lead into its storage.
    std::vector<unsigned char>& bytes_;
    const char* begin_;
    const char* end_;
    // The cursor all reading methods share; it moves only forward and stays between `begin_` and
    // `end_`.
    const char* p_;
    // Blocks now open; back to 0 whenever topLevel reads the next object.
    int depth_ = 0;
    // Empty as long as nothing has failed, so it serves as the failure flag too.
    std::string error_;
    // Running totals over the file's meshes, which the limits are tested against.
    MeshFileFacts facts_;
    // In file order with repeated names kept, since a reference counts each of them.
    std::vector<std::string> namedMaterials_;
    std::vector<std::pair<std::size_t, std::size_t>> blanks_;
};

} // namespace

// On success `bytes` may come back changed, with the same length; on failure they are as they were
// and `reason` says why. `facts` may be null and is filled only on success.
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
