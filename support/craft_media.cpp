// Writes a crafted media file:  craft_media KIND FILE [MAX_BYTES]   (kinds: CraftedMedia.h)
// or rewrites a real pmap with every cell solid (or all but those a fixed spread checks),
// its checksum made to match:   craft_media pmap-all-solid|pmap-spread-forged FILE
#include "support/CraftedMedia.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Far above any pmap the SDK makes (256 cells a side take 2 MiB): a larger file is not one.
constexpr std::size_t kMaxPMapBytes = 4u << 20;

bool readWhole(const char* path, Bytes& bytes)
{
    std::FILE* in = std::fopen(path, "rb");
    if (!in)
        return false;
    bytes.resize(kMaxPMapBytes + 1);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
    const bool sound = !std::ferror(in) && bytes.size() <= kMaxPMapBytes;
    std::fclose(in);
    return sound;
}

bool writeWhole(const char* path, const Bytes& bytes)
{
    std::FILE* out = std::fopen(path, "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: craft_media KIND FILE [MAX_BYTES]; kinds:");
        for (const std::string& kind : craftedMediaKinds())
            std::fprintf(stderr, " %s", kind.c_str());
        std::fprintf(stderr, "\n   or: craft_media pmap-all-solid|pmap-spread-forged FILE "
                             "(rewrites FILE)\n");
        return 2;
    }
    Bytes bytes;
    const std::string kind = argv[1];
    if (kind == "pmap-all-solid" || kind == "pmap-spread-forged") {
        if (!readWhole(argv[2], bytes)) {
            std::fprintf(stderr, "craft_media: cannot read %s (at most %zu bytes)\n", argv[2],
                         kMaxPMapBytes);
            return 1;
        }
        bytes = kind == "pmap-all-solid" ? allSolidPMap(bytes) : spreadForgedPMap(bytes);
        if (bytes.empty()) {
            std::fprintf(stderr, "craft_media: %s is not a whole pmap\n", argv[2]);
            return 1;
        }
    } else {
        const std::size_t maxBytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4u << 20;
        bytes = craftedMedia(argv[1], maxBytes);
        if (bytes.empty()) {
            std::fprintf(stderr, "craft_media: no kind %s\n", argv[1]);
            return 2;
        }
    }
    if (!writeWhole(argv[2], bytes)) {
        std::fprintf(stderr, "craft_media: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
