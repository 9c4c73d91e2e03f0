// make_media OUTDIR: writes the program's media (level.x, wall.bmp, ground.jpg, box.jpg).
#include "tools/MediaWriter.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_media OUTDIR\n");
        return 2;
    }
    std::string error;
    if (!media::writeMedia(argv[1], error)) {
        std::fprintf(stderr, "make_media: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
