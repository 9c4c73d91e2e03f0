// Writes a crafted media file: craft_media KIND FILE [MAX_BYTES]   (kinds: CraftedMedia.h)
#include "support/CraftedMedia.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Exit status 2 means the arguments were wrong, 1 that the file could not be written.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: craft_media KIND FILE [MAX_BYTES]; kinds:");
        for (const std::string& kind : craftedMediaKinds())
            std::fprintf(stderr, " %s", kind.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    // The default cap is 4u << 20 = 4194304 bytes; a third argument with no leading digits reads
    // as 0.
    const std::size_t maxBytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4u << 20;
    const auto bytes = craftedMedia(argv[1], maxBytes);
    if (bytes.empty()) {
        std::fprintf(stderr, "craft_media: no kind %s\n", argv[1]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    // Order matters: fwrite needs an open file, and fclose is checked because buffered bytes may
    // fail to reach the disk only then.
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "craft_media: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
