// The media gate on image bytes: whatever it decodes keeps within its bounds and its pixels
// fill the image it declares; the decoders' own faults (reads past the bytes, leaks) show
// under the sanitizers. scripts/fuzz.sh runs it with a time and a memory limit per input,
// so an input that makes the decoders slow or hungry is a finding too.
#include "world/media/GateImages.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxImageFileBytes)
        return 0;
    const std::vector<unsigned char> bytes(data, data + size);
    std::string reason;
    DecodedImage image;
    if (!decodeImageBytes(bytes, image, reason))
        return 0;
    const std::size_t pixelBytes = image.layout == PixelLayout::A8R8G8B8   ? 4
                                   : image.layout == PixelLayout::A1R5G5B5 ? 2
                                                                           : 3;
    if (image.width == 0 || image.height == 0 || image.width > kMaxTextureSide ||
        image.height > kMaxTextureSide ||
        static_cast<std::uint64_t>(image.width) * image.height > kMaxTexturePixels ||
        image.pixels.size() != std::size_t(image.width) * image.height * pixelBytes)
        std::abort();
    return 0;
}
