// The media gate on image bytes: whatever it passes, the engine's image loaders take under
// either name the program uses (they try by name, then by content), and any image they make
// keeps within the gate's bounds.
#include "world/media/GateImages.h"

#include <irrlicht.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace irr;

namespace {

IrrlichtDevice* engine = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SIrrlichtCreationParameters params;
    params.DriverType = video::EDT_NULL;
    params.LoggingLevel = ELL_NONE;
    engine = createDeviceEx(params);
    if (!engine)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxImageFileBytes)
        return 0;
    std::vector<unsigned char> bytes(data, data + size);
    std::string reason;
    if (!checkImageBytes(bytes, reason))
        return 0;
    for (const char* name : {"fuzz.bmp", "fuzz.jpg"}) {
        io::IReadFile* file = engine->getFileSystem()->createMemoryReadFile(
            bytes.data(), static_cast<s32>(bytes.size()), name, false);
        video::IImage* image = engine->getVideoDriver()->createImageFromFile(file);
        file->drop();
        if (!image)
            continue;
        const core::dimension2d<u32> dimension = image->getDimension();
        if (dimension.Width > kMaxTextureSide || dimension.Height > kMaxTextureSide ||
            static_cast<std::uint64_t>(dimension.Width) * dimension.Height > kMaxTexturePixels)
            std::abort();
        image->drop();
    }
    return 0;
}
